#!/usr/bin/env python3
"""qsplit | qsolve against an oracle: for N = 1 to 10 the pipe given [1,...,N] must print
exactly the N-queens placements the oracle finds, in its order, and both programs must end
with 0. N = 10 runs once more with a prolog.def that gives both programs the smallest global
stack there is (1024 cells): the output must not change. The search gives its cells back as
it backtracks, so its peak stays under that and the collector has no need to run; in the
stress build, which collects at every allocation, it runs all through the search.

    oracle.py --bin-dir BUILD/bin

The oracle is a plain row-by-row backtracking search over a board, its own code: the first
queen goes in each column in turn; each later queen tries the free columns from the left,
refused when an earlier queen attacks it along a diagonal. A placement is printed as qsolve
prints it, the columns from the last queen back to the first.
"""
import argparse
import os
import subprocess
import sys
import tempfile

COUNTS = {1: 1, 2: 0, 3: 0, 4: 2, 5: 10, 6: 4, 7: 40, 8: 92, 9: 352, 10: 724}
SMALL_GLOBAL_DEF = b"32 384 64 1\n"  # atoms, heap, local, global in units of 1024 cells


def placements(n):
    rows = []  # rows[i]: the column of the queen in row i

    def attacked(col):
        r = len(rows)
        return any(abs(col - c) == r - i for i, c in enumerate(rows))

    def place():
        if len(rows) == n:
            yield list(rows)
            return
        for col in range(1, n + 1):
            if col in rows or attacked(col):
                continue
            rows.append(col)
            yield from place()
            rows.pop()

    yield from place()


def expected(n):
    return "".join("[%s]\n" % ",".join(map(str, reversed(p))) for p in placements(n)).encode()


def run_pipe(bin_dir, n, cwd):
    problem = ("[%s].\n" % ",".join(str(i) for i in range(1, n + 1))).encode()
    split = subprocess.Popen([os.path.join(bin_dir, "qsplit")], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd)
    solve = subprocess.Popen([os.path.join(bin_dir, "qsolve")], stdin=split.stdout,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd)
    split.stdout.close()
    split.stdin.write(problem)
    split.stdin.close()
    out, solve_err = solve.communicate(timeout=120)
    split_err = split.stderr.read()
    split.wait(timeout=120)
    faults = []
    if split.returncode != 0 or split_err:
        faults.append("qsplit: exit %d, stderr %r" % (split.returncode, split_err))
    if solve.returncode != 0 or solve_err:
        faults.append("qsolve: exit %d, stderr %r" % (solve.returncode, solve_err))
    return out, faults


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin-dir", required=True)
    bin_dir = os.path.abspath(ap.parse_args().bin_dir)
    failed = 0
    with tempfile.TemporaryDirectory() as plain, tempfile.TemporaryDirectory() as small:
        with open(os.path.join(small, "prolog.def"), "wb") as f:
            f.write(SMALL_GLOBAL_DEF)
        runs = [(n, plain, "") for n in range(1, 11)] + [(10, small, ", small global stack")]
        for n, cwd, note in runs:
            want = expected(n)
            assert want.count(b"\n") == COUNTS[n], "the oracle itself is wrong for N = %d" % n
            got, faults = run_pipe(bin_dir, n, cwd)
            if got != want:
                faults.append("output differs: %d lines, %d expected; first difference at line %d"
                              % (got.count(b"\n"), COUNTS[n], first_difference(got, want)))
            print("N = %d%s: %s" % (n, note, "; ".join(faults) or "%d placements" % COUNTS[n]))
            failed += bool(faults)
    return 1 if failed else 0


def first_difference(a, b):
    la, lb = a.split(b"\n"), b.split(b"\n")
    for i, (x, y) in enumerate(zip(la, lb)):
        if x != y:
            return i + 1
    return min(len(la), len(lb)) + 1


if __name__ == "__main__":
    sys.exit(main())
