#!/usr/bin/env python3
"""Runs each program consulted, then compiled by orvelpc and loaded with b_load/1, and compares
the two outputs byte for byte.

    differential.py --bin-dir BUILD/bin [--stress] [NAME ...]

The programs are the benchmark programs of bench/programs, run with small counts (their
directives dropped, goals chosen here), and the small programs beside this script in
programs/, whose goals are their lines beginning with "%? ". A line "%load: A | B ..." lists
ways of loading the compiled file, each compared with the consulted run: "b_load" (the
default), "b_load b_load" (loaded twice) or "b_load_add". Error messages are off in both runs
(their backtraces show interpreter frames); goals that raise are run under errorset/2 and
print its status.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
BENCH = os.path.join(ROOT, "bench", "programs")
OWN = os.path.join(HERE, "programs")

# Benchmark programs: the goals that stand for main/0 with small counts.
BENCH_GOALS = {
    "nrev": ["work(R), write(R), nl", "run(2, 3), write(done), nl"],
    "qsort": ["work(R), write(R), nl", "run(2, 2), write(done), nl"],
    "queens_perm": ["perm([1,2,3,4,5], P), safe(P), write(P), nl, fail ; true",
                    "assertz(sols(0)), count_sols_small, retract(sols(N)), write(N), nl"],
    "queens_inc": ["assertz(sols(0)), count_sols(6), retract(sols(N)), write(N), nl"],
    "deriv": ["work(S), write(S), nl", "ops8(E), write(E), nl", "run(1, 2), write(done), nl"],
    "tak": ["tak(12, 8, 4, A), write(A), nl", "count(1, 3, X), write(X), nl, fail ; true"],
    "zebra": ["work(H), owner(H, zebra, Z), mem(h(_,W,_,water,_), H), write(Z-W), nl"],
    "sieve": ["range(2, 300, L), sieve(L, Ps), count_list(Ps, 0, N), last_of(Ps, X), write(N-X), nl"],
    "assert_churn": ["assertz(fact(0, f(0))), add_facts(30), take_facts(0, S), write(S), nl",
                     "run(2, 2), write(done), nl"],
    "crypt": ["work(L), write(L), nl"],
    "poly": ["test_poly(P), poly_exp(3, P, R), value(R, V), write(V), nl"],
    "lists": ["build(300, [], L), app(L, [0], L2), sum(L2, 0, S), len(L2, 0, N), write(S-N), nl"],
    "long_loop": ["mk(500, L), walk(L, 0, S), write(S), nl", "rounds(0, 7, S), write(S), nl"],
    "sieve_loop": ["loop(2), primes(100, Ps), write(Ps), nl", "remove(3, [1, 2, 3, 4, 5, 6], L), write(L), nl"],
    "len_walk": ["numbers(300, L), len(0, L, N), write(N), nl", "loop(2, 0, S), write(S), nl"],
    "scan_counts": ["text(300, T), loop(3, T, none, R), write(R), nl"],
    "tak_guarded": ["tak(12, 8, 4, A), write(A), nl", "\\+ \\+ tak(13, 8, 4, _), write(done), nl"],
    "deriv_family": ["loop(ops8, 3), loop(divide10, 3), loop(log10, 3), loop(times10, 3), "
                     "d(((x*x)*x)/x, x, E), write(E), nl"],
    "nrev_app": ["loop(3), list30(L), nrev(L, R), write(R), nl"],
    "sieve_db": ["primes(60, C), write(C), nl", "primes(40, C), write(C), nl"],
    "meta_qsort": ["loop(3), data(L), interpret(qsort(L, R, [])), write(R), nl"],
}
# Loads tried for a benchmark program beyond b_load/1 once.
BENCH_LOADS = {"assert_churn": ["b_load", "b_load b_load", "b_load_add"]}
# A predicate some goals above need that the program does not have.
BENCH_EXTRA = {
    "queens_perm": "count_sols_small :- perm([1,2,3,4,5], Qs), safe(Qs), retract(sols(N)), "
                   "N1 is N + 1, assertz(sols(N1)), fail.\ncount_sols_small.\n",
}


def bench_program(name):
    with open(os.path.join(BENCH, name + ".pl")) as f:
        text = f.read()
    # The programs end by running main/0 and halting; here the goals above run instead.
    text = re.sub(r"^:- (main|halt\(0\))\.\n", "", text, flags=re.M)
    return text + BENCH_EXTRA.get(name, ""), BENCH_GOALS[name], BENCH_LOADS.get(name, ["b_load"])


def own_program(path):
    with open(path) as f:
        text = f.read()
    goals = [line[3:].rstrip().rstrip(".") for line in text.splitlines() if line.startswith("%? ")]
    loads = ["b_load"]
    for line in text.splitlines():
        if line.startswith("%load:"):
            loads = [l.strip() for l in line[6:].split("|")]
    return text, goals, loads


def programs():
    out = {}
    for name in sorted(BENCH_GOALS):
        out["bench/" + name] = lambda n=name: bench_program(n)
    for file in sorted(os.listdir(OWN)):
        if file.endswith(".pl"):
            out[file[:-3]] = lambda p=os.path.join(OWN, file): own_program(p)
    return out


def run_conrun(bin_dir, workdir, load_lines, goals, stress):
    driver = [":- errormode(_, 0)."] + load_lines + [":- " + g + "." for g in goals] + [":- halt."]
    path = os.path.join(workdir, "driver.pl")
    with open(path, "w") as f:
        f.write("\n".join(driver) + "\n")
    args = [os.path.join(bin_dir, "conrun"), "-nologo", "-s", path]
    p = subprocess.run(args, cwd=workdir, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=600 if stress else 120)
    return p.returncode, p.stdout


def check(name, make, bin_dir, stress):
    text, goals, loads = make()
    faults = []
    with tempfile.TemporaryDirectory() as workdir:
        with open(os.path.join(workdir, "prog.pl"), "w") as f:
            f.write(text)
        expected = run_conrun(bin_dir, workdir, [":- consult('prog.pl')."], goals, stress)
        p = subprocess.run([os.path.join(bin_dir, "orvelpc"), "-p", "/byte", "/no_module", "/NOM",
                            "prog.pl"], cwd=workdir, stdin=subprocess.DEVNULL, capture_output=True)
        if p.returncode != 0 or p.stdout:
            return ["orvelpc exit %d, stdout %r, stderr %r" % (p.returncode, p.stdout, p.stderr)]
        for load in loads:
            lines = [":- %s(prog)." % step for step in load.split()]
            got = run_conrun(bin_dir, workdir, lines, goals, stress)
            if got != expected:
                faults.append("loaded by %s:\n--- consulted (exit %d)\n%s\n--- compiled (exit %d)\n%s"
                              % (load, expected[0], expected[1].decode("latin-1"), got[0],
                                 got[1].decode("latin-1")))
    return faults


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin-dir", required=True)
    ap.add_argument("--stress", action="store_true", help="longer timeouts")
    ap.add_argument("names", nargs="*")
    args = ap.parse_args()
    args.bin_dir = os.path.abspath(args.bin_dir)
    known = programs()
    unknown = [n for n in args.names if n not in known]
    if unknown:
        # A sample naming a program that was renamed or removed would quietly run less.
        print("no such program: " + ", ".join(unknown))
        return 1
    failed = 0
    for name, make in known.items():
        if args.names and name not in args.names:
            continue
        faults = check(name, make, args.bin_dir, args.stress)
        print(("FAIL " if faults else "PASS ") + name)
        for f in faults:
            print(f)
        failed += bool(faults)
    print("%d failed" % failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
