#!/usr/bin/env python3
"""Restoring a saved state against consulting the program's source.

Writes a program of 100,000 facts (integers, a list, a structure, a float and an atom in
each, as a fact table a user would keep), then measures whole-process wall times:

  conrun consult   conrun -nologo -h 8192, consulting the source, then halting
  conrun restore   conrun -nologo -h 8192 -r STATE (saved once beforehand), then halting
  conrun startup   conrun -nologo -h 8192, halting at once (the part both include)
  swipl consult    swipl consulting the same source (comparison point)
  gprolog consult  gprolog consulting the same source (comparison point; its compiler needs
                   a global stack of 1 GiB and a trail of 512 MiB for a file this long)

    python3 bench/restore_bench.py [--runs N] [--clauses N] [--conrun PATH]

Each figure is the median of the runs: wall time, and the processor time (user and system) the
process used, which a busy machine disturbs less. Systems that are not installed are left out.
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def write_program(path, clauses):
    with open(path, "w") as f:
        for n in range(1, clauses + 1):
            f.write("item(%d, [%d, %d], pair(%d, k%d), %d.5, red).\n" % (n, n, n + 1, n, n % 100, n % 7))


def cpu_of_children():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def timed(argv, stdin_text, cwd):
    cpu = cpu_of_children()
    start = time.perf_counter()
    r = subprocess.run(argv, input=stdin_text.encode(), cwd=cwd, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    return elapsed, cpu_of_children() - cpu, r


def median_time(argv, stdin_text, cwd, runs, check):
    walls, cpus = [], []
    for _ in range(runs):
        t, c, r = timed(argv, stdin_text, cwd)
        if not check(r):
            sys.exit("restore_bench: %s did not give the expected answer:\n%s%s" %
                     (" ".join(argv), r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")))
        walls.append(t)
        cpus.append(c)
    return statistics.median(walls), statistics.median(cpus)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--clauses", type=int, default=100000)
    ap.add_argument("--conrun", default=os.path.join(ROOT, "build-rel", "bin", "conrun"))
    a = ap.parse_args()
    conrun = [a.conrun, "-nologo", "-h", "8192"]
    probe = ":- item(%d, _, _, _, C), write(C), nl.\n:- halt.\n" % a.clauses
    ok = lambda r: r.returncode == 0 and b"red" in r.stdout
    rows = []
    with tempfile.TemporaryDirectory() as d:
        write_program(os.path.join(d, "items.pl"), a.clauses)
        _, _, r = timed(conrun, ":- consult('items.pl'), save(items_state).\n:- halt.\n", d)
        if r.returncode != 0 or not os.path.exists(os.path.join(d, "items_state")):
            sys.exit("restore_bench: the state could not be saved:\n" + r.stdout.decode(errors="replace"))
        size = os.path.getsize(os.path.join(d, "items_state"))
        startup = median_time(conrun, ":- halt.\n", d, a.runs, lambda r: r.returncode == 0)
        consult = median_time(conrun, ":- consult('items.pl').\n" + probe, d, a.runs, ok)
        restore = median_time(conrun + ["-r", "items_state"], probe, d, a.runs, ok)
        rows += [("conrun startup", startup), ("conrun consult", consult), ("conrun restore", restore)]
        if shutil.which("swipl"):
            goal = "consult('items.pl'), item(%d, _, _, _, C), write(C), nl, halt" % a.clauses
            rows.append(("swipl consult", median_time(["swipl", "-q", "-g", goal], "", d, a.runs, ok)))
        if shutil.which("gprolog"):
            rows.append(("gprolog consult", median_time(
                ["env", "GLOBALSZ=1048576", "TRAILSZ=524288", "gprolog", "--consult-file", "items.pl", "--query-goal",
                 "item(%d, _, _, _, C), write(C), nl, halt" % a.clauses], "", d, a.runs, ok)))
    print("%d clauses, state file %d bytes, median of %d runs" % (a.clauses, size, a.runs))
    print("| run | wall time | processor time |")
    print("|---|---|---|")
    for name, (t, c) in rows:
        print("| %s | %.3f s | %.3f s |" % (name, t, c))
    for i, what in ((0, "wall"), (1, "processor")):
        load_consult, load_restore = consult[i] - startup[i], restore[i] - startup[i]
        print("restore / consult, %s time, start-up taken off both: %.3f" %
              (what, load_restore / load_consult if load_consult > 0 else 0))


if __name__ == "__main__":
    main()
