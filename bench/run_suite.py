#!/usr/bin/env python3
"""Runs the benchmark programs under conrun, SWI-Prolog and GNU Prolog side by side.

Every program prints a result; the script checks that all systems printed the same one,
then writes a table of median wall times, ratios to SWI-Prolog and peak memory into
bench/README.md (between the RESULTS markers), plus callgrind instruction counts for conrun.

    python3 bench/run_suite.py [--runs N] [--no-callgrind] [--only name,name] [--conrun PATH]

Systems that are not installed are left out of the table (their columns read "-").
"""
import argparse
import concurrent.futures
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PROGRAMS = os.path.join(HERE, "programs")
README = os.path.join(HERE, "README.md")
BEGIN, END = "<!-- RESULTS BEGIN -->", "<!-- RESULTS END -->"


def program_setting(path, key):
    """The words of a comment line `% KEY: WORDS` in the program, or []."""
    try:
        with open(path) as f:
            for line in f:
                if line.startswith("% " + key + ":"):
                    return line.split(":", 1)[1].split()
    except OSError:
        pass
    return []


def conrun_options(path):
    """Work-area options the program asks for (`% conrun: OPTIONS`): conrun's areas are fixed
    at start-up, while SWI-Prolog grows its stacks."""
    return program_setting(path, "conrun")


def gprolog_env(path):
    """Environment settings the program asks for (`% gprolog: NAME=VALUE ...`): GNU Prolog's
    stacks are fixed too, and its global stack is never collected."""
    words = program_setting(path, "gprolog")
    return ["env"] + words if words else []


def commands(conrun):
    """System name -> function(program path) -> argv. Each program ends in `:- main.` and
    `:- halt(0).`; GNU Prolog ignores directives in consulted files, so it gets them as
    entry goals instead."""
    return {
        "conrun": lambda p: [conrun, "-nologo"] + conrun_options(p) + ["-s", p],
        "swipl": lambda p: ["swipl", "-q", p],
        "gprolog": lambda p: gprolog_env(p) + ["gprolog", "--consult-file", p, "--entry-goal",
                                               "main", "--entry-goal", "halt(0)"],
    }


def clean_output(system, text):
    lines = text.splitlines()
    if system == "gprolog":  # drop the banner and the compiler's messages
        idx = [i for i, l in enumerate(lines) if " compiled, " in l]
        lines = lines[idx[-1] + 1:] if idx else lines
    return "\n".join(l.rstrip() for l in lines).strip()


def run_once(argv):
    """Wall seconds, peak RSS in KB, stdout and status of one run."""
    # The peak comes from /usr/bin/time: a child forked from this script would count the
    # script's own pages in its maximum resident size.
    with tempfile.NamedTemporaryFile("r") as mem:
        start = time.perf_counter()
        r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", mem.name] + argv,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, cwd=tempfile.gettempdir())
        wall = time.perf_counter() - start
        kb = int(mem.read().split()[-1])
    return wall, kb, r.stdout.decode("latin-1"), r.returncode


def median(xs):
    xs = sorted(xs)
    n = len(xs)
    return xs[n // 2] if n % 2 else (xs[n // 2 - 1] + xs[n // 2]) / 2


def callgrind_count(conrun, program):
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "cg.out")
        r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                            conrun, "-nologo"] + conrun_options(program) + ["-s", program],
                           stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, errors="replace")
        m = re.search(r"Collected : (\d+)", r.stderr)
        return int(m.group(1)) if m else None


def geomean(xs):
    xs = [x for x in xs if x]
    return math.exp(sum(math.log(x) for x in xs) / len(xs)) if xs else None


def fmt(x, spec):
    return "-" if x is None else format(x, spec)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--no-callgrind", action="store_true")
    ap.add_argument("--only", default="")
    ap.add_argument("--conrun", default=os.path.join(ROOT, "build/release/bin/conrun"))
    ap.add_argument("--no-readme", action="store_true", help="print the table only")
    args = ap.parse_args()

    cmds = commands(os.path.abspath(args.conrun))
    systems = [s for s in cmds if s == "conrun" or shutil.which(s)]
    # A program only conrun can run (`% suite: off`) is measured by hand: see the README.
    names = sorted(f[:-3] for f in os.listdir(PROGRAMS) if f.endswith(".pl")
                   and program_setting(os.path.join(PROGRAMS, f), "suite") != ["off"])
    if args.only:
        names = [n for n in names if n in args.only.split(",")]

    times, mems, outs, bad = {}, {}, {}, []
    for name in names:
        path = os.path.join(PROGRAMS, name + ".pl")
        # Rounds interleave the systems, so that a burst of load from elsewhere on the
        # machine falls on all of them alike rather than on one system's runs.
        samples = {s: [] for s in systems}
        for _ in range(args.runs):
            for s in systems:
                samples[s].append(run_once(cmds[s](path)))
        for s in systems:
            times[name, s] = median([t for t, _, _, _ in samples[s]])
            mems[name, s] = max(m for _, m, _, _ in samples[s])
            outs[name, s] = clean_output(s, samples[s][0][2])
        results = {outs[name, s] for s in systems}
        ok = len(results) == 1 and "" not in results
        if not ok:
            bad.append(name)
        print(f"{name:14s} " + "  ".join(f"{s} {times[name, s]:.3f}s" for s in systems) +
              ("" if ok else "   RESULTS DIFFER: " + repr({s: outs[name, s] for s in systems})),
              flush=True)

    counts = {}
    if not args.no_callgrind and shutil.which("valgrind"):
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            futs = {n: pool.submit(callgrind_count, cmds["conrun"]("x")[0],
                                   os.path.join(PROGRAMS, n + ".pl")) for n in names}
            counts = {n: f.result() for n, f in futs.items()}

    table = render(names, systems, times, mems, outs, counts, bad, args.runs)
    print(table)
    if not args.no_readme:
        text = open(README).read()
        if BEGIN in text:
            text = text[:text.index(BEGIN)] + BEGIN + "\n" + table + END + text[text.index(END) + len(END):]
        else:
            text += "\n" + BEGIN + "\n" + table + END + "\n"
        open(README, "w").write(text)
    return 1 if bad else 0


def render(names, systems, times, mems, outs, counts, bad, runs):
    has = lambda s: s in systems
    rows = ["| program | result | conrun s | SWI s | GNU s | conrun/SWI | GNU/SWI | "
            "conrun KB | SWI KB | GNU KB | conrun Ir (callgrind) |",
            "|---|---|---|---|---|---|---|---|---|---|---|"]
    ratios_c, ratios_g, mem_c, mem_s = [], [], [], []
    for n in names:
        t = {s: times.get((n, s)) for s in ("conrun", "swipl", "gprolog")}
        m = {s: mems.get((n, s)) for s in ("conrun", "swipl", "gprolog")}
        rc = t["conrun"] / t["swipl"] if t["swipl"] else None
        rg = t["gprolog"] / t["swipl"] if t["swipl"] and t["gprolog"] else None
        if not n.startswith("_"):  # start-up alone stays out of the means
            ratios_c.append(rc)
            ratios_g.append(rg)
            mem_c.append(m["conrun"])
            mem_s.append(m["swipl"])
        res = outs[n, "conrun"].replace("\n", " ")
        res = (res[:24] + "...") if len(res) > 27 else res
        if n in bad:
            res = "DIFFERS: " + res
        ir = counts.get(n)
        rows.append(f"| {n} | `{res}` | {fmt(t['conrun'], '.3f')} | {fmt(t['swipl'], '.3f')} | "
                    f"{fmt(t['gprolog'], '.3f')} | {fmt(rc, '.2f')} | {fmt(rg, '.2f')} | "
                    f"{fmt(m['conrun'], 'd')} | {fmt(m['swipl'], 'd')} | {fmt(m['gprolog'], 'd')} | "
                    f"{'-' if ir is None else format(ir, ',')} |")
    rows.append(f"| **geometric mean** | | | | | **{fmt(geomean(ratios_c), '.2f')}** | "
                f"**{fmt(geomean(ratios_g), '.2f')}** | {fmt(geomean(mem_c), '.0f')} | "
                f"{fmt(geomean(mem_s), '.0f')} | | |")
    head = (f"Median wall time of {runs} runs (whole process: start-up, loading and the run), "
            f"peak resident memory (largest of the runs, KB, `/usr/bin/time -f %M`). "
            f"Generated by `bench/run_suite.py` on {time.strftime('%Y-%m-%d')}, "
            f"{os.cpu_count()} CPUs.\n\n")
    return head + "\n".join(rows) + "\n"


if __name__ == "__main__":
    sys.exit(main())
