#!/usr/bin/env python3
"""orvellint on large modules: the lint compiled into the 64-bit program, and the same lint
interpreted by conrun (`conrun -nologo -s programs64/lint/interpreted.pl -p FILE`) for
comparison.

The inputs:

  lint sources   programs64/lint/*.pl, one module per file, on one command line: the largest
                 real program at hand (the benchmark programs of bench/programs are a few KB
                 each)
  chain N        a generated module of N predicates that call one another along one chain,
                 stage1 -> stage2 -> ... -> stageN, each calling the next as the last goal of
                 its last clause; only stageN is nondeterministic, so the determinism of every
                 other one is settled only once the whole chain has been followed back. The
                 predicates are written as a user writes them: guard clauses with cuts, list
                 walks, arithmetic, if-then-else, a fact table looked up before a cut. N is
                 250, 500 and 1000, each written twice: "end last" defines stage1 first and
                 the nondeterministic stageN last, "end first" the reverse, since the
                 settling of the conditional predicates walks its facts in definition order.

Whole-process wall times, the best and the median of the runs; every run must exit 0 and
both programs must write the same bytes, with the counts of "Deterministic" and "NonDet"
lines the generator expects (the numbers of the variables that "Ignore Command" messages
write apart: they come from where each program keeps the term).

    python3 bench/lint_bench.py [--bin-dir build/release/bin] [--runs N] [--sizes 250,500,1000]
                                [--no-interpreted] [--keep DIR]

--keep writes the generated modules into DIR (for perf or callgrind) and keeps them.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
LINT = os.path.join(ROOT, "programs64", "lint")


def link(i, n):
    """The text of stage i of a chain of n (with its fact table, when it has one) and the
    number of predicates it defines that are nondeterministic. Each stage has arity 2 or 3
    and calls stage i+1 last."""
    def call(j, a, b):
        return "stage%d(%s, %s)" % (j, a, b) if arity(j) == 2 else "stage%d([%s], 0, %s)" % (j, a, b)

    def arity(j):
        return 3 if j % 5 == 3 else 2

    head = "stage%d(X, Y)" % i if arity(i) == 2 else "stage%d(X, Acc, Y)" % i
    nxt = i + 1
    if i == n:
        small = "stage%d(X, small)" % i if arity(i) == 2 else "stage%d(X, _, small)" % i
        large = "stage%d(_, large)." % i if arity(i) == 2 else "stage%d(_, _, large)." % i
        # Two clauses, no cut: an answer is left behind whenever X is small.
        return "%s :-\n    X < 10.\n%s\n" % (small, large), 1
    shape = i % 6
    if arity(i) == 3:
        # A list walk that hands its sum on: the self call follows a cut, the last clause calls on.
        return ("stage%d([X|Xs], Acc0, Y) :- !,\n    Acc is Acc0 + X,\n    stage%d(Xs, Acc, Y).\n"
                "stage%d([], Acc, Y) :-\n    %s.\n" % (i, i, i, call(nxt, "Acc", "Y"))), 0
    if shape == 0:
        return ("%s :-\n    X1 is X * 3 + %d,\n    %s.\n" % (head, i, call(nxt, "X1", "Y"))), 0
    if shape == 1:
        return ("%s :-\n    X < 0, !,\n    Y = negative.\n"
                "stage%d(0, zero) :- !.\n"
                "%s :-\n    X2 is X // 2,\n    %s.\n" % (head, i, head, call(nxt, "X2", "Y"))), 0
    if shape == 2:
        # A table of three facts: nondeterministic itself, looked up before a cut.
        return ("colour%d(1, red).\ncolour%d(2, green).\ncolour%d(3, blue).\n"
                "%s :-\n    colour%d(X, C), !,\n    functor(C, _, A),\n    %s.\n"
                "%s :-\n    %s.\n" % (i, i, i, head, i, call(nxt, "A", "Y"), head, call(nxt, "X", "Y"))), 1
    if shape == 4:
        return ("%s :-\n    (   X > 100\n    ->  Z is X - 100\n    ;   Z = X\n    ),\n    %s.\n"
                % (head, call(nxt, "Z", "Y"))), 0
    if shape == 5:
        return ("%s :-\n    atom(X), !,\n    %s.\n%s :-\n    %s.\n"
                % (head, call(nxt, "0", "Y"), head, call(nxt, "X", "Y"))), 0
    return ("%s :-\n    %s.\n" % (head, call(nxt, "X", "Y"))), 0


def chain_module(n, end_first):
    """The module text and the numbers of Deterministic and NonDet lines the lint must write."""
    parts, nondet = [], 0
    order = range(n, 0, -1) if end_first else range(1, n + 1)
    for i in order:
        text, k = link(i, n)
        parts.append(text)
        nondet += k
    nondet += n - 1  # every stage before the end follows it
    # Predicates: n stages, a fact table per shape-2 stage, an if-then-else auxiliary per
    # shape-4 stage.
    tables = sum(1 for i in range(1, n) if i % 5 != 3 and i % 6 == 2)
    auxiliaries = sum(1 for i in range(1, n) if i % 5 != 3 and i % 6 == 4)
    total = n + tables + auxiliaries
    header = "%% A pipeline of %d stages.\n:- public stage1/2.\n\n" % n
    return header + "\n".join(parts), total - nondet, nondet


def count_lines(out, prefix):
    return sum(1 for line in out.splitlines() if line.startswith(prefix))


def run_once(argv, cwd):
    start = time.perf_counter()
    r = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    wall = time.perf_counter() - start
    if r.returncode != 0:
        sys.exit("lint_bench: %s: exit %d:\n%s" % (" ".join(argv), r.returncode,
                                                   r.stdout.decode("latin-1")[-600:]))
    return wall, r.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin-dir", default=os.path.join(ROOT, "build", "release", "bin"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--sizes", default="250,500,1000")
    ap.add_argument("--no-interpreted", action="store_true")
    ap.add_argument("--keep", help="write the generated modules here and keep them")
    args = ap.parse_args()
    bin_dir = os.path.abspath(args.bin_dir)
    programs = {"orvellint": [os.path.join(bin_dir, "orvellint")]}
    if not args.no_interpreted:
        programs["conrun, interpreted"] = [os.path.join(bin_dir, "conrun"), "-nologo", "-s",
                                           os.path.join(LINT, "interpreted.pl")]
    work = args.keep or tempfile.mkdtemp()
    os.makedirs(work, exist_ok=True)
    inputs = []  # (label, parameters, expected counts or None)
    sources = sorted(f for f in os.listdir(LINT) if f.endswith(".pl"))
    for f in sources:
        shutil.copyfile(os.path.join(LINT, f), os.path.join(work, f))
    size = sum(os.path.getsize(os.path.join(LINT, f)) for f in sources)
    inputs.append(("lint sources (%d files, %d KB)" % (len(sources), size // 1024), sources, None))
    for n in [int(s) for s in args.sizes.split(",")]:
        for end_first in (False, True):
            name = "chain%d_%s.pl" % (n, "endfirst" if end_first else "endlast")
            text, det, nondet = chain_module(n, end_first)
            with open(os.path.join(work, name), "w") as f:
                f.write(text)
            label = "chain %d, end %s (%d KB)" % (n, "first" if end_first else "last", len(text) // 1024)
            inputs.append((label, [name], (det, nondet)))
    rows = []
    try:
        for label, files, expected in inputs:
            outputs, cells = {}, []
            for name, argv in programs.items():
                walls = []
                for _ in range(args.runs):
                    wall, out = run_once(argv + ["-p"] + files, work)
                    walls.append(wall)
                outputs[name] = out
                cells.append((min(walls), statistics.median(walls)))
            # A variable written in a message ("Ignore Command :: s_mode(_745,on)") is numbered
            # by where it lies in memory, which differs between the two programs.
            texts = [re.sub(r"_[0-9]+\b", "_", out.decode("latin-1")) for out in outputs.values()]
            for name, other in zip(outputs, texts):
                if other != texts[0]:
                    sys.exit("lint_bench: %s: %s writes another report" % (label, name))
            text = texts[0]
            if expected is not None:
                got = (count_lines(text, "Deterministic : "), count_lines(text, "NonDet : "))
                if got != expected:
                    sys.exit("lint_bench: %s: %d Deterministic and %d NonDet lines, expected %d and %d"
                             % ((label,) + got + expected))
            rows.append((label, cells))
            print("%s: " % label + ", ".join("%s %.3f / %.3f s" % (name, c[0], c[1])
                                             for name, c in zip(programs, cells)), flush=True)
    finally:
        if not args.keep:
            shutil.rmtree(work)
    print()
    print("| input | " + " | ".join(programs) + " |")
    print("|---|" + "---|" * len(programs))
    for label, cells in rows:
        print("| %s | " % label + " | ".join("%.3f / %.3f s" % c for c in cells) + " |")
    print("\nBest / median wall time of %d runs." % args.runs)


if __name__ == "__main__":
    main()
