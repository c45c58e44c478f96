#!/usr/bin/env python3
"""qsplit | qsolve against SWI-Prolog and GNU Prolog: all N-queens placements for N = 10, 11
and 12, output to a file.

The pair runs as the pipe it is meant for, [1,...,N] fed to qsplit on standard input. The
other systems run bench/queens/queens.pl, the same select-and-safe predicates in one process:
SWI-Prolog consulting it (`swipl -q`, and `swipl -O` with its arithmetic optimisation) and GNU
Prolog compiled to a native program by gplc (as qsplit and qsolve are compiled); a system that
is not installed is left out. Every output must be byte-identical to the pair's. The table
gives the median wall time of the runs and the peak resident memory (for the pair, qsolve's and
qsplit's together: both live for the whole run), and is written into bench/README.md between
the QUEENS markers.

    python3 bench/queens_pipe_bench.py [--bin-dir build/release/bin] [--runs N] [--no-readme]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PROGRAM = os.path.join(HERE, "queens", "queens.pl")
README = os.path.join(HERE, "README.md")
BEGIN, END = "<!-- QUEENS BEGIN -->", "<!-- QUEENS END -->"
SIZES = (10, 11, 12)


def timed(argv, stdin_path, stdout_path, cwd):
    """Wall seconds and peak KB of one run of argv (through /usr/bin/time, so that this
    script's own pages do not count); fails on a non-zero status."""
    mem = os.path.join(cwd, "mem")
    with open(stdin_path, "rb") as i, open(stdout_path, "wb") as o:
        start = time.perf_counter()
        r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", mem] + argv, stdin=i, stdout=o,
                           stderr=subprocess.PIPE, cwd=cwd)
        wall = time.perf_counter() - start
    if r.returncode != 0:
        raise SystemExit("%s: exit %d: %s" % (argv[0], r.returncode, r.stderr.decode()[-300:]))
    with open(mem) as f:
        return wall, int(f.read().split()[-1])


def timed_pipe(bin_dir, stdin_path, stdout_path, cwd):
    """The pair as a shell pipe, each program under /usr/bin/time: wall seconds and the two
    peaks added."""
    script = ('/usr/bin/time -f %%M -o split_mem "%s/qsplit" < "%s" | '
              '/usr/bin/time -f %%M -o solve_mem "%s/qsolve" > "%s"; '
              'exit $?' % (bin_dir, stdin_path, bin_dir, stdout_path))
    start = time.perf_counter()
    r = subprocess.run(["/bin/sh", "-c", script], cwd=cwd, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if r.returncode != 0:
        raise SystemExit("qsplit | qsolve: exit %d: %s" % (r.returncode, r.stderr.decode()[-300:]))
    kb = 0
    for name in ("split_mem", "solve_mem"):
        with open(os.path.join(cwd, name)) as f:
            kb += int(f.read().split()[-1])
    return wall, kb


def systems(bin_dir, work):
    """Name -> function(stdin path, stdout path) -> (wall, kb), for what is installed."""
    found = {"qsplit, qsolve": lambda i, o: timed_pipe(bin_dir, i, o, work)}
    if shutil.which("swipl"):
        found["swipl"] = lambda i, o: timed(["swipl", "-q", "-g", "main", "-t", "halt", PROGRAM],
                                            i, o, work)
        found["swipl -O"] = lambda i, o: timed(["swipl", "-O", "-q", "-g", "main", "-t", "halt",
                                                PROGRAM], i, o, work)
    if shutil.which("gplc"):
        src = os.path.join(work, "queens_gp.pl")
        with open(PROGRAM) as f, open(src, "w") as g:
            g.write(f.read() + "\n:- initialization(main).\n")
        exe = os.path.join(work, "queens_gp")
        r = subprocess.run(["gplc", "--no-top-level", "-o", exe, src], capture_output=True)
        if r.returncode == 0:
            found["gprolog (gplc)"] = lambda i, o: timed([exe], i, o, work)
        else:
            print("gplc failed: %s" % r.stderr.decode()[-300:], file=sys.stderr)
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin-dir", default=os.path.join(ROOT, "build", "release", "bin"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--no-readme", action="store_true")
    args = ap.parse_args()
    bin_dir = os.path.abspath(args.bin_dir)
    rows = []
    with tempfile.TemporaryDirectory() as work:
        runners = systems(bin_dir, work)
        names = list(runners)
        for n in SIZES:
            stdin_path = os.path.join(work, "in%d" % n)
            with open(stdin_path, "w") as f:
                f.write("[%s].\n" % ",".join(str(i) for i in range(1, n + 1)))
            outputs, walls, peaks = {}, {}, {}
            for name in names:
                out = os.path.join(work, "out")
                samples = []
                for _ in range(args.runs):
                    samples.append(runners[name](stdin_path, out))
                with open(out, "rb") as f:
                    outputs[name] = f.read()
                walls[name] = statistics.median(s[0] for s in samples)
                peaks[name] = max(s[1] for s in samples)
            reference = outputs[names[0]]
            for name in names[1:]:
                if outputs[name] != reference:
                    raise SystemExit("N = %d: %s's output differs from the pair's" % (n, name))
            lines = reference.count(b"\n")
            rows.append((n, lines, names, walls, peaks))
            print("N = %d (%d placements): " % (n, lines) + ", ".join(
                "%s %.3f s %d KB" % (s, walls[s], peaks[s]) for s in names), flush=True)
    table = render(rows, args.runs)
    print(table)
    if not args.no_readme:
        with open(README) as f:
            text = f.read()
        if BEGIN in text and END in text:
            head, rest = text.split(BEGIN, 1)
            text = head + BEGIN + "\n" + table + END + rest.split(END, 1)[1]
            with open(README, "w") as f:
                f.write(text)


def render(rows, runs):
    names = rows[0][2]
    swi = [s for s in names if s.startswith("swipl")]
    out = ["| N | placements | " + " | ".join(names) + (" | pair / fastest SWI-Prolog |" if swi else " |"),
           "|---|---|" + "---|" * len(names) + ("---|" if swi else "")]
    for n, lines, _, walls, peaks in rows:
        cells = ["%.3f s, %.1f MB" % (walls[s], peaks[s] / 1024) for s in names]
        ratio = ""
        if swi:
            ratio = " %.2f |" % (walls[names[0]] / min(walls[s] for s in swi))
        out.append("| %d | %d | " % (n, lines) + " | ".join(cells) + " |" + ratio)
    return "\n".join(out) + "\n\nMedian wall time of %d runs, peak resident memory.\n" % runs


if __name__ == "__main__":
    main()
