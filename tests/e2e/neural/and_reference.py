#!/usr/bin/env python3
"""Trains networks on AND with conrun and, independently, with the training written out here
from its definition, and compares: the line of every epoch, the epoch where an unbounded
training stops, and after three epochs the weights save_neuron writes and the outputs of
inference_neuron/3.

Usage: and_reference.py CONRUN. Prints "agree" when everything matches, else the differences
(exit status 1).
"""
import math
import subprocess
import sys
import tempfile
from pathlib import Path

INPUTS = [[0.0, 0.0], [0.0, 1.0], [1.0, 0.0], [1.0, 1.0]]
# name, hidden units, targets of the four inputs
NETWORKS = [
    ("and1", 2, [[0], [0], [0], [1]]),
    ("and2", 3, [[0, 1], [0, 1], [0, 1], [1, 0]]),  # AND and NAND side by side
]
SEED = 7  # s_randomize(7, 0)


class Generator:
    """The engine's generator: a 32-bit linear congruence, bits 16-30 of each new state."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self):
        self.state = (self.state * 1103515245 + 12345) & 0xFFFFFFFF
        return (self.state >> 16) & 0x7FFF


def sigmoid(s):
    return 1.0 / (1.0 + math.exp(-s))


class Network:
    def __init__(self, n_in, n_hidden, n_out):
        self.I, self.H, self.O = n_in, n_hidden, n_out
        self.ih = [[0.0] * (n_hidden + 1) for _ in range(n_in + 1)]
        self.ho = [[0.0] * n_out for _ in range(n_hidden + 1)]
        self.ih_prev = [row[:] for row in self.ih]
        self.ho_prev = [row[:] for row in self.ho]

    def randomise(self, gen):
        for row in self.ih:
            for j in range(len(row)):
                row[j] = gen.next() / 2**30 / 20
        for row in self.ho:
            for k in range(len(row)):
                row[k] = gen.next() / 2**30 / 20
        self.ih_prev = [row[:] for row in self.ih]
        self.ho_prev = [row[:] for row in self.ho]

    def forward(self, x):
        x = list(x) + [1.0]
        h = []
        for j in range(self.H):
            s = 0.0
            for i in range(self.I + 1):
                s += x[i] * self.ih[i][j]
            h.append(sigmoid(s))
        h.append(1.0)
        y = []
        for k in range(self.O):
            s = 0.0
            for j in range(self.H + 1):
                s += h[j] * self.ho[j][k]
            y.append(sigmoid(s))
        return x, h, y

    def learn(self, x, t):
        x, h, y = self.forward(x)
        d = [(t[k] - y[k]) * y[k] * (1.0 - y[k]) for k in range(self.O)]
        ho_new = [[self.ho[j][k] + 0.7 * d[k] * h[j] + 0.7 * (self.ho[j][k] - self.ho_prev[j][k])
                   for k in range(self.O)] for j in range(self.H + 1)]
        g = []
        for j in range(self.H + 1):
            s = 0.0
            for k in range(self.O):
                s += d[k] * self.ho[j][k]
            g.append(h[j] * (1.0 - h[j]) * s)
        ih_new = [[self.ih[i][j] + 0.7 * g[j] * x[i] + 0.7 * (self.ih[i][j] - self.ih_prev[i][j])
                   for j in range(self.H + 1)] for i in range(self.I + 1)]
        self.ho_prev, self.ho = self.ho, ho_new
        self.ih_prev, self.ih = self.ih, ih_new
        return y

    def train(self, examples, limit, lines):
        """limit None: until fewer than 5 % are wrong (answers the epoch); else limit epochs."""
        self.randomise(Generator(SEED))
        outputs = [[0.0] * self.O for _ in examples]
        e = 1
        while limit is None or e <= limit:
            wrong = sum(1 for (x, t), y in zip(examples, outputs)
                        if any((t[k] == 1 and y[k] < 0.9) or (t[k] == 0 and y[k] >= 0.9)
                               for k in range(self.O)))
            rate = wrong / len(examples)
            lines.append("epsilon = %f learn_count = %d" % (rate, e))
            if limit is None and rate < 0.05:
                return e
            for p, (x, t) in enumerate(examples):
                outputs[p] = self.learn(x, t)
            e += 1
        return None

    def file_text(self):
        text = "%d %d %d " % (self.I, self.H, self.O)
        for i in range(self.I + 1):
            for j in range(self.H + 1):
                text += "%g %g " % (self.ih[i][j], self.ih_prev[i][j])
        for j in range(self.H + 1):
            for k in range(self.O):
                text += "%g %g " % (self.ho[j][k], self.ho_prev[j][k])
        return text


def prolog_list(items, fmt):
    return "[" + ",".join(fmt(v) for v in items) + "]"


def program():
    text = ""
    for name, _, targets in NETWORKS:
        for x, t in zip(INPUTS, targets):
            text += "%s(%s, %s).\n" % (name, prolog_list(x, repr), prolog_list(t, str))
    text += (
        "infer(N, X) :- inference_neuron(N, X, Y), write(Y), nl.\n"
        "run(Name, H, O, File) :-\n"
        "    s_randomize(7, 0), create_neuron(2, H, O, N),\n"
        "    learn_neuron(N, Name, 2, 1, 2, E), write(stop(E)), nl,\n"
        "    s_randomize(7, 0), create_neuron(2, H, O, M),\n"
        "    ( learn_neuron(M, Name, 2, 1, 2, 3) -> write(unexpected) ; write(failed) ), nl,\n"
        "    save_neuron(M, File),\n"
        "    infer(M, [0.0, 0.0]), infer(M, [0.0, 1.0]), infer(M, [1.0, 0.0]),\n"
        "    infer(M, [1.0, 1.0]).\n")
    for name, hidden, targets in NETWORKS:
        text += ":- run(%s, %d, %d, '%s.net').\n" % (name, hidden, len(targets[0]), name)
    return text + ":- halt.\n"


def expected():
    lines, files = [], {}
    for name, hidden, targets in NETWORKS:
        examples = list(zip(INPUTS, targets))
        net = Network(2, hidden, len(targets[0]))
        stop = net.train(examples, None, lines)
        lines.append("stop(%d)" % stop)
        net = Network(2, hidden, len(targets[0]))
        net.train(examples, 3, lines)
        lines.append("failed")
        files[name + ".net"] = net.file_text()
        for x in INPUTS:
            lines.append(prolog_list(net.forward(x)[2], lambda v: "%#.15g" % v))
    return "".join(line + "\n" for line in lines), files


def main():
    conrun = str(Path(sys.argv[1]).resolve())
    want_out, want_files = expected()
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        Path(tmp, "main.pl").write_text(program())
        run = subprocess.run([conrun, "-nologo", "-s", "main.pl"], cwd=tmp,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        got_out = run.stdout.decode("latin-1")
        if run.returncode != 0 or run.stderr:
            problems.append("exit %d, stderr %r" % (run.returncode, run.stderr))
        if got_out != want_out:
            got, want = got_out.splitlines(), want_out.splitlines()
            for n in range(max(len(got), len(want))):
                g = got[n] if n < len(got) else "<none>"
                w = want[n] if n < len(want) else "<none>"
                if g != w:
                    problems.append("line %d: conrun %r, reference %r" % (n + 1, g, w))
                    break
            problems.append("conrun wrote %d lines, the reference %d" % (len(got), len(want)))
        for name, text in want_files.items():
            path = Path(tmp, name)
            got_text = path.read_text() if path.exists() else "<missing>"
            if got_text != text:
                problems.append("%s: conrun %r\n  reference %r" % (name, got_text, text))
    if problems:
        print("\n".join(problems))
        return 1
    print("agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
