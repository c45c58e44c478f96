#!/usr/bin/env python3
"""Runs the benchmark programs under conrun (consulted, and compiled by orvelpc), SWI-Prolog
and GNU Prolog side by side.

Every program prints a result; the script checks that all systems printed the same one,
then writes a table of median wall times, ratios to SWI-Prolog and peak memory into
bench/README.md (between the RESULTS markers), plus callgrind instruction counts for conrun.

The compiled column: each program is compiled once by orvelpc (beside conrun, not timed; its
`:- main.` and `:- halt(0).` directives are left out of the ".b"), then run by conrun from a
small driver that loads the ".b" with b_load/1 and runs main, with the program's conrun options.

A run that ends by running out of a work area (a full stack) is reported as "out of space" in
its column rather than failing the comparison; the other systems must still agree.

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


def commands(conrun, drivers):
    """System name -> function(program path) -> argv. Each program ends in `:- main.` and
    `:- halt(0).`; GNU Prolog ignores directives in consulted files, so it gets them as
    entry goals instead. drivers: program path -> the driver of its compiled form."""
    return {
        "conrun": lambda p: [conrun, "-nologo"] + conrun_options(p) + ["-s", p],
        "compiled": lambda p: [conrun, "-nologo"] + conrun_options(p) + ["-s", drivers[p]],
        "swipl": lambda p: ["swipl", "-q", p],
        "gprolog": lambda p: gprolog_env(p) + ["gprolog", "--consult-file", p, "--entry-goal",
                                               "main", "--entry-goal", "halt(0)"],
    }


def compile_programs(orvelpc, paths, workdir):
    """Compiles each program into workdir; answers program path -> driver path for those that
    compiled."""
    drivers = {}
    for p in paths:
        name = os.path.splitext(os.path.basename(p))[0]
        src = os.path.join(workdir, name + ".pl")
        shutil.copyfile(p, src)
        r = subprocess.run([orvelpc, "-p", "/byte", "/no_module", "/NOM", src], cwd=workdir,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace")
        bfile = os.path.join(workdir, name + ".b")
        if r.returncode != 0 or not os.path.exists(bfile):
            print(f"{name}: orvelpc failed: {r.stderr.strip()[:300]}", flush=True)
            continue
        driver = os.path.join(workdir, name + "_driver.pl")
        with open(driver, "w") as f:
            f.write(f":- b_load('{bfile}'), main.\n:- halt(0).\n")
        drivers[p] = driver
    return drivers


# What the systems write when a work area is exhausted.
# conrun writes "ERROR NO.18" / "ERROR NO.19" (global, local overflow) when it finds no message
# file beside it.
OUT_OF_SPACE = re.compile(r"stack is full|is full\.|stack overflow|[Oo]ut of (global|local|trail)|"
                          r"ERROR NO\.1[89]\b", re.I)


def out_of_space(stdout, stderr):
    return bool(OUT_OF_SPACE.search(stdout) or OUT_OF_SPACE.search(stderr))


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
                           stderr=subprocess.PIPE, cwd=tempfile.gettempdir())
        wall = time.perf_counter() - start
        kb = int(mem.read().split()[-1])
    out, err = r.stdout.decode("latin-1"), r.stderr.decode("latin-1")
    # A segmentation fault is a native stack run out (GNU Prolog compares terms by native
    # recursion, so == on a million-element list ends that way): counted as out of space.
    return wall, kb, out, r.returncode, out_of_space(out, err) or r.returncode == 128 + 11


def median(xs):
    xs = sorted(xs)
    n = len(xs)
    return xs[n // 2] if n % 2 else (xs[n // 2 - 1] + xs[n // 2]) / 2


def callgrind_count(argv):
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "cg.out")
        # In a folder of its own, as run_once runs in the temporary folder: a program may write
        # files where it runs (atom_intern writes the facts it consults).
        r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + argv,
                           stdin=subprocess.DEVNULL, cwd=d,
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

    conrun = os.path.abspath(args.conrun)
    orvelpc = os.path.join(os.path.dirname(conrun), "orvelpc")
    # A program only conrun can run (`% suite: off`) is measured by hand: see the README.
    names = sorted(f[:-3] for f in os.listdir(PROGRAMS) if f.endswith(".pl")
                   and program_setting(os.path.join(PROGRAMS, f), "suite") != ["off"])
    if args.only:
        names = [n for n in names if n in args.only.split(",")]
    workdir = tempfile.mkdtemp(prefix="orvel_bench_")
    drivers = {}
    if os.path.exists(orvelpc):
        drivers = compile_programs(orvelpc, [os.path.join(PROGRAMS, n + ".pl") for n in names], workdir)
    cmds = commands(conrun, drivers)
    systems = [s for s in cmds if s == "conrun" or (s == "compiled" and drivers) or shutil.which(s)]

    times, mems, outs, spent, bad = {}, {}, {}, {}, []
    for name in names:
        path = os.path.join(PROGRAMS, name + ".pl")
        here = [s for s in systems if s != "compiled" or path in drivers]
        # Rounds interleave the systems, so that a burst of load from elsewhere on the
        # machine falls on all of them alike rather than on one system's runs.
        samples = {s: [] for s in here}
        for _ in range(args.runs):
            for s in here:
                samples[s].append(run_once(cmds[s](path)))
        for s in here:
            times[name, s] = median([t for t, _, _, _, _ in samples[s]])
            mems[name, s] = max(m for _, m, _, _, _ in samples[s])
            outs[name, s] = clean_output(s, samples[s][0][2])
            spent[name, s] = any(full for _, _, _, _, full in samples[s])
        finished = [s for s in here if not spent[name, s]]
        results = {outs[name, s] for s in finished}
        ok = len(results) == 1 and "" not in results
        if not ok:
            bad.append(name)
        print(f"{name:14s} " + "  ".join(f"{s} " + ("out of space" if spent[name, s] else f"{times[name, s]:.3f}s")
                                         for s in here) +
              ("" if ok else "   RESULTS DIFFER: " + repr({s: outs[name, s] for s in here})),
              flush=True)

    counts = {}
    if not args.no_callgrind and shutil.which("valgrind"):
        jobs = {}
        for n in names:
            path = os.path.join(PROGRAMS, n + ".pl")
            for s in ("conrun", "compiled"):
                if s in systems and (n, s) in times and not spent[n, s]:
                    jobs[n, s] = cmds[s](path)
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            futs = {k: pool.submit(callgrind_count, argv) for k, argv in jobs.items()}
            counts = {k: f.result() for k, f in futs.items()}
    shutil.rmtree(workdir, ignore_errors=True)

    table = render(names, systems, times, mems, outs, spent, counts, bad, args.runs)
    print(table)
    if not args.no_readme:
        text = open(README).read()
        if BEGIN in text:
            text = text[:text.index(BEGIN)] + BEGIN + "\n" + table + END + text[text.index(END) + len(END):]
        else:
            text += "\n" + BEGIN + "\n" + table + END + "\n"
        open(README, "w").write(text)
    return 1 if bad else 0


def render(names, systems, times, mems, outs, spent, counts, bad, runs):
    keys = ("conrun", "compiled", "swipl", "gprolog")
    rows = ["| program | result | conrun s | compiled s | SWI s | GNU s | conrun/SWI | compiled/SWI | "
            "GNU/SWI | conrun KB | compiled KB | SWI KB | GNU KB | conrun Ir | compiled Ir |",
            "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    ratios = {s: [] for s in keys}
    mem = {s: [] for s in keys}
    worst = None
    for n in names:
        done = {s: (n, s) in times and not spent[n, s] for s in keys}
        t = {s: times[n, s] if done[s] else None for s in keys}
        m = {s: mems.get((n, s)) for s in keys}
        r = {s: t[s] / t["swipl"] if t[s] and t["swipl"] else None for s in keys}
        if not n.startswith("_"):  # start-up alone stays out of the means
            for s in keys:
                ratios[s].append(r[s])
                mem[s].append(m[s] if done[s] else None)
            if r["compiled"] and n != "assert_churn" and (worst is None or r["compiled"] > worst[1]):
                worst = (n, r["compiled"])
        shown = [s for s in keys if done[s]]
        res = outs[n, shown[0]].replace("\n", " ") if shown else ""
        res = (res[:24] + "...") if len(res) > 27 else res
        if n in bad:
            res = "DIFFERS: " + res

        def when(s, spec_):
            if (n, s) in times and spent[n, s]:
                return "out of space"
            return fmt(t[s], spec_)

        def ir(s):
            c = counts.get((n, s))
            return "-" if c is None else format(c, ",")
        rows.append(f"| {n} | `{res}` | {when('conrun', '.3f')} | {when('compiled', '.3f')} | "
                    f"{when('swipl', '.3f')} | {when('gprolog', '.3f')} | {fmt(r['conrun'], '.2f')} | "
                    f"{fmt(r['compiled'], '.2f')} | {fmt(r['gprolog'], '.2f')} | "
                    f"{fmt(m['conrun'], 'd')} | {fmt(m['compiled'], 'd')} | {fmt(m['swipl'], 'd')} | "
                    f"{fmt(m['gprolog'], 'd')} | {ir('conrun')} | {ir('compiled')} |")
    rows.append(f"| **geometric mean** | | | | | | **{fmt(geomean(ratios['conrun']), '.2f')}** | "
                f"**{fmt(geomean(ratios['compiled']), '.2f')}** | **{fmt(geomean(ratios['gprolog']), '.2f')}** | "
                f"{fmt(geomean(mem['conrun']), '.0f')} | {fmt(geomean(mem['compiled']), '.0f')} | "
                f"{fmt(geomean(mem['swipl']), '.0f')} | | | |")
    head = (f"Median wall time of {runs} runs (whole process: start-up, loading and the run), "
            f"peak resident memory (largest of the runs, KB, `/usr/bin/time -f %M`). "
            f"Generated by `bench/run_suite.py` on {time.strftime('%Y-%m-%d')}, "
            f"{os.cpu_count()} CPUs. The means leave out the start-up programs and the runs "
            f"that ran out of space.\n\n")
    tail = ""
    if worst:
        tail = f"\nHighest compiled/SWI ratio besides assert_churn: {worst[0]} ({worst[1]:.2f}).\n"
    return head + "\n".join(rows) + "\n" + tail


if __name__ == "__main__":
    sys.exit(main())
