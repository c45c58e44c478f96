#!/usr/bin/env python3
"""The lint's determinism report on generated modules of many predicates, where the generator
knows the answer.

    generated.py --bin-dir BUILD/bin [--small] [--keep DIR]

Every module is one file (the module is named after it), and all of them are linted in one run
of orvellint and one of the lint interpreted by conrun: both must exit 0 and write the same
bytes. Each module's report must then hold exactly the Deterministic and NonDet lines the
generator expects, in the order the lint promises (Deterministic first for the predicates
settled while the module is walked in definition order, then for those the fixpoint keeps, in
definition order; NonDet in definition order), the Not Using Static lines of the predicates
nothing else calls, and no call left to the interpreter.

The modules:
  chain       stage1 -> stage2 -> ... -> stageN, each calling the next as the last goal of its
              last clause (or as its only goal), in the shapes users write: guard clauses with
              cuts, list walks, arithmetic, if-then-else, fact tables looked up before a cut;
              the end nondeterministic (so is every stage) or deterministic (so is every
              stage), written first in the file or last
  middle      a deterministic chain whose stage M looks up a table of two facts (no cut)
              before it calls on: stages 1..M are NonDet, the rest Deterministic
  cycles      mutually recursive cycles of 1 to 13 predicates in groups of four, each
              cycle's entry also calling the next cycle's in its group; one cycle in three
              reaches a nondeterministic table, which makes it and the cycles before it in
              its group NonDet

--small scales the largest modules down, for the sanitizer and collector stress trees.
--keep writes the modules and both reports into DIR.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
INTERPRETED = os.path.join(ROOT, "programs64", "lint", "interpreted.pl")

# The builtins the generated clauses call; any other "Using Builtin Pred" line is a fault.
BUILTINS = {"is/2", "</2", ">/2", "=/2", "functor/3", "atom/1"}


class Pred:
    """A predicate of a module: deps are the module's predicates it leaves the last choice
    to (called where no clause is left to try), open a choice of its own (a clause that can
    succeed with clauses after it), calls every module predicate it calls but itself."""

    def __init__(self, name, arity, deps=(), open_=False, calls=None):
        self.name, self.arity, self.deps, self.open = name, arity, list(deps), open_
        self.calls = list(deps) if calls is None else list(calls)

    def key(self):
        return "%s/%d" % (self.name, self.arity)


class Module:
    """Units of text, each defining some predicates, realised in a chosen order: an
    if-then-else's auxiliary predicate is numbered per module in the order the lint reads
    them, so its name is known only once the order is."""

    def __init__(self, name):
        self.name, self.units, self.public = name, [], []

    def realise(self, reverse):
        text = [":- public %s.\n" % ", ".join(self.public)] if self.public else []
        preds, aux = [], [0]

        def new_aux(owner):
            aux[0] += 1
            return "%d%s" % (aux[0] - 1, owner)

        for unit in (reversed(self.units) if reverse else self.units):
            t, ps = unit(new_aux)
            text.append(t)
            preds += ps
        return "\n".join(text), preds


def call(name, arity, arg, out):
    """A goal calling a chain predicate of arity 2 (Arg, Out) or 3 (a list walk from [Arg])."""
    return "%s(%s, %s)" % (name, arg, out) if arity == 2 else "%s([%s], 0, %s)" % (name, arg, out)


def head(name, arity):
    return "%s(X, Y)" % name if arity == 2 else "%s(X, Acc, Y)" % name


def link(name, arity, shape, nxt, extra=None):
    """A unit for predicate name/arity calling nxt = (name, arity) last. shape picks how it is
    written; extra = (name, arity) of a module predicate it also calls, as a dependency (a
    guard clause's goal after its cut)."""
    n2, a2 = nxt
    target = "%s/%d" % nxt
    h = head(name, arity)

    def unit(new_aux):
        deps = [target]
        before, preds, looked_up = "", [], None  # looked_up: a table called before a cut
        guard = ""
        if extra:  # (cycles only, whose predicates have arity 2)
            guard = "%s :-\n    X > 1000, !,\n    %s.\n" % (h, call(extra[0], extra[1], "X", "Y"))
            deps.append("%s/%d" % extra)
        if shape == "pick":
            # Two facts looked up after the last cut: the choice they leave is this one's too.
            table = "pick_" + name
            before = "%s(1, one).\n%s(2, two).\n" % (table, table)
            preds.append(Pred(table, 2, open_=True))
            body = "%s%s :-\n    %s(X, Z),\n    %s.\n" % (guard, h, table, call(n2, a2, "Z", "Y"))
            deps.append(table + "/2")
        elif arity == 3:
            body = ("%s%s([X|Xs], Acc0, Y) :- !,\n    Acc is Acc0 + X,\n    %s(Xs, Acc, Y).\n"
                    "%s([], Acc, Y) :-\n    %s.\n" % (guard, name, name, name, call(n2, a2, "Acc", "Y")))
        elif shape == "arith":
            body = "%s%s :-\n    X1 is X * 3 + 1,\n    %s.\n" % (guard, h, call(n2, a2, "X1", "Y"))
        elif shape == "guards":
            body = ("%s :-\n    X < 0, !,\n    Y = negative.\n%s%s(0, zero) :- !.\n"
                    "%s :-\n    X2 is X // 2,\n    %s.\n" % (h, guard, name, h, call(n2, a2, "X2", "Y")))
        elif shape == "table":
            # Three facts and no cut: the table is nondeterministic, looked up before a cut.
            table = "colour_" + name
            before = "%s(1, red).\n%s(2, green).\n%s(3, blue).\n" % (table, table, table)
            preds.append(Pred(table, 2, open_=True))
            body = ("%s%s :-\n    %s(X, C), !,\n    functor(C, _, A),\n    %s.\n%s :-\n    %s.\n"
                    % (guard, h, table, call(n2, a2, "A", "Y"), h, call(n2, a2, "X", "Y")))
            looked_up = table + "/2"
        elif shape == "limit":
            # One fact: deterministic, and defined before its caller.
            table = "limit_" + name
            before = "%s(100).\n" % table
            preds.append(Pred(table, 1))
            body = ("%s%s :-\n    %s(L),\n    X < L, !,\n    %s.\n%s :-\n    %s.\n"
                    % (guard, h, table, call(n2, a2, "X", "Y"), h, call(n2, a2, "0", "Y")))
            looked_up = table + "/1"
        elif shape == "ite":
            aux = new_aux(name)
            # The auxiliary predicate is stored before the clause that holds the construct:
            # it is defined first, over the construct's variables X and Z.
            preds.append(Pred(aux, 2))
            body = ("%s%s :-\n    (   X > 100\n    ->  Z is X - 100\n    ;   Z = X\n    ),\n    %s.\n"
                    % (guard, h, call(n2, a2, "Z", "Y")))
            deps.append(aux + "/2")
        elif shape == "typed":
            body = "%s%s :-\n    atom(X), !,\n    %s.\n%s :-\n    %s.\n" % (
                guard, h, call(n2, a2, "0", "Y"), h, call(n2, a2, "X", "Y"))
        else:  # "only": the call is the whole body
            body = "%s%s :-\n    %s.\n" % (guard, h, call(n2, a2, "X", "Y"))
        preds.append(Pred(name, arity, deps, calls=deps + ([looked_up] if looked_up else [])))
        return before + body, preds

    return unit


def end(name, arity, deterministic):
    """The end of a chain: two clauses, the first cut when deterministic."""
    def unit(_):
        small = "%s(X, small)" % name if arity == 2 else "%s(X, _, small)" % name
        large = "%s(_, large)." % name if arity == 2 else "%s(_, _, large)." % name
        cut = ", !" if deterministic else ""
        return "%s :-\n    X < 10%s.\n%s\n" % (small, cut, large), [Pred(name, arity, open_=not deterministic)]
    return unit


SHAPES = ["arith", "guards", "table", "only", "ite", "typed", "limit"]


def chain_arity(i):
    return 3 if i % 5 == 3 else 2


def chain(name, n, deterministic_end, middle=None):
    """stage1 .. stageN; stage `middle` written as a "pick" that calls a nondeterministic table."""
    m = Module(name)
    m.public.append("stage1/%d" % chain_arity(1))
    for i in range(1, n):
        shape = "pick" if i == middle else SHAPES[i % len(SHAPES)]
        m.units.append(link("stage%d" % i, chain_arity(i), shape, ("stage%d" % (i + 1), chain_arity(i + 1))))
    m.units.append(end("stage%d" % n, chain_arity(n), deterministic_end))
    return m


def cycles(name, lengths):
    """Cycle c of lengths[c] predicates cC_1 -> cC_2 -> ... -> cC_1; cC_1 also calls the next
    cycle's entry from a guard clause, but for every fourth cycle. Cycles c % 3 == 1 reach a
    table of two facts."""
    m = Module(name)
    m.public.append("c0_1/2")
    for c, length in enumerate(lengths):
        for j in range(1, length + 1):
            nxt = ("c%d_%d" % (c, j % length + 1), 2)
            extra = ("c%d_1" % (c + 1), 2) if j == 1 and c % 4 != 3 and c + 1 < len(lengths) else None
            if c % 3 == 1 and j == (length + 1) // 2:
                shape = "pick"
            else:
                shape = SHAPES[(c + j) % len(SHAPES)]
            m.units.append(link("c%d_%d" % (c, j), 2, shape, nxt, extra))
    return m


def expected_report(preds, public):
    """Deterministic lines in the order the lint settles them, NonDet and Not Using Static
    lines in definition order."""
    by_key = {p.key(): p for p in preds}
    for p in preds:
        for d in p.deps + p.calls:
            assert d in by_key or d == p.key(), "generator: %s calls undefined %s" % (p.key(), d)
    det, order, conditional = set(), [], []
    for p in preds:  # the walk in definition order
        if p.open:
            continue
        waiting = [d for d in p.deps if d not in det and d != p.key()]
        if waiting:
            conditional.append((p.key(), waiting))
        else:
            det.add(p.key())
            order.append(p.key())
    standing = {k for k, _ in conditional}
    changed = True
    while changed:  # what depends on a nondeterministic predicate goes, until nothing does
        changed = False
        for k, waiting in conditional:
            if k in standing and any(d not in det and d not in standing for d in waiting):
                standing.discard(k)
                changed = True
    order += [k for k, _ in conditional if k in standing]
    det |= standing
    called = {d for p in preds for d in p.calls if d != p.key()}
    return (["Deterministic : " + k for k in order] +
            ["NonDet : " + p.key() for p in preds if p.key() not in det],
            ["Not Using Static : " + p.key() for p in preds
             if p.key() not in called and p.key() not in public])


def modules(small):
    big = 60 if small else 400
    out = []
    for n in (1, 2, 3, 9, big):
        for det in (False, True):
            out.append(chain("chain%d_%s" % (n, "det" if det else "nondet"), n, det))
    for m in (1, 3, big // 2, big - 1):
        out.append(chain("middle%d_%d" % (big, m), big, True, middle=m))
    lengths = [1, 2, 3, 5, 1, 8, 13, 2, 4, 3, 6, 7] * (1 if small else 4)
    out.append(cycles("cycles%d" % len(lengths), lengths))
    out.append(cycles("cycles_short", [3, 1, 4]))  # c1 reaches a table: c0 and c1 NonDet, c2 not
    return out


def split_report(text):
    """Module name -> its report lines, from a run over several files."""
    sections, current = {}, None
    for line in text.splitlines():
        m = re.match(r"    Module = (.*)$", line)
        if m:
            current = sections.setdefault(m.group(1), [])
        elif current is not None and not line.startswith("File = "):
            current.append(line)
    return sections


def check_module(name, lines, expected, unused):
    faults = []
    kinds = [line.split(" : ")[0] for line in lines]
    order = ["Deterministic", "NonDet", "Using Builtin Pred", "Not Using Static"]
    strange = [line for line, k in zip(lines, kinds) if k not in order]
    if strange:
        faults.append("unexpected lines: %s" % strange[:5])
    elif kinds != sorted(kinds, key=order.index):
        faults.append("the report's parts are out of order")
    got = [line for line in lines if line.startswith(("Deterministic : ", "NonDet : "))]
    if got != expected:
        first = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
        faults.append("determinism lines differ at line %d of %d/%d: got %r, expected %r" % (
            first, len(got), len(expected), got[first:first + 3], expected[first:first + 3]))
    got_unused = [line for line in lines if line.startswith("Not Using Static : ")]
    if got_unused != unused:
        faults.append("Not Using Static: got %s, expected %s" % (got_unused[:5], unused[:5]))
    builtins = {line.split(" : ", 1)[1].replace(" ", "") for line in lines
                if line.startswith("Using Builtin Pred : ")}
    if not builtins <= BUILTINS:
        faults.append("builtins not called: %s" % sorted(builtins - BUILTINS))
    return ["%s: %s" % (name, f) for f in faults]


def run(argv, cwd):
    p = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=600)
    return p.returncode, p.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin-dir", required=True)
    ap.add_argument("--small", action="store_true", help="smaller modules (slow builds)")
    ap.add_argument("--keep", help="write the modules and reports into this folder")
    args = ap.parse_args()
    bin_dir = os.path.abspath(args.bin_dir)
    work = os.path.abspath(args.keep) if args.keep else tempfile.mkdtemp()
    os.makedirs(work, exist_ok=True)
    faults, files, expect = [], [], {}
    try:
        for module in modules(args.small):
            for reverse in (False, True):
                name = module.name + ("_endfirst" if reverse else "_endlast")
                text, preds = module.realise(reverse)
                with open(os.path.join(work, name + ".pl"), "w") as f:
                    f.write(text)
                files.append(name + ".pl")
                expect[name] = expected_report(preds, set(module.public))
        compiled = run([os.path.join(bin_dir, "orvellint"), "-p"] + files, work)
        interpreted = run([os.path.join(bin_dir, "conrun"), "-nologo", "-s", INTERPRETED, "-p"] + files, work)
        if args.keep:
            for tag, (_, out) in (("orvellint", compiled), ("interpreted", interpreted)):
                with open(os.path.join(work, "report." + tag), "wb") as f:
                    f.write(out)
        for tag, (status, _) in (("orvellint", compiled), ("interpreted lint", interpreted)):
            if status != 0:
                faults.append("%s: exit %d" % (tag, status))
        if compiled[1] != interpreted[1]:
            a, b = compiled[1].decode("latin-1").splitlines(), interpreted[1].decode("latin-1").splitlines()
            i = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
            faults.append("orvellint and the interpreted lint differ at line %d: %r against %r"
                          % (i + 1, a[i:i + 2], b[i:i + 2]))
        sections = split_report(compiled[1].decode("latin-1"))
        for name in expect:
            if name not in sections:
                faults.append("%s: no report" % name)
                continue
            faults += check_module(name, sections[name], *expect[name])
    finally:
        if not args.keep:
            shutil.rmtree(work)
    for f in faults:
        print("FAIL " + f)
    print("%d modules, %d faults" % (len(files), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
