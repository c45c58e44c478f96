#!/usr/bin/env python3
"""Builds the help file prolog.hlp from doc/help.txt.

    mkhelp.py SOURCE OUTPUT [--builtins builtin_table.def]

Lines starting with "#" are dropped; the rest is copied as it is, after these checks: plain
ASCII without tabs or other control bytes, text lines of at most 78 columns, the first line
a topic marker "@topic contents ...", no keyword on two markers. With --builtins, every d_
and e_ predicate of the kernel builtin table must be the keyword Name/Arity of a topic.
"""
import argparse
import re
import sys

MARKER = "@topic"
WIDTH = 78


def fail(message):
    sys.exit("mkhelp: " + message)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("source")
    ap.add_argument("output")
    ap.add_argument("--builtins")
    args = ap.parse_args()
    with open(args.source, "rb") as f:
        data = f.read()
    lines = [l for l in data.split(b"\n") if not l.startswith(b"#")]
    if lines and lines[-1] == b"":
        lines.pop()
    keywords = {}
    for number, line in enumerate(lines, 1):
        if any(b < 32 or b > 126 for b in line):
            fail("line %d: only printable ASCII is allowed" % number)
        text = line.decode("ascii")
        if text == MARKER or text.startswith(MARKER + " "):
            words = text.split()[1:]
            if not words:
                fail("line %d: a topic without a keyword" % number)
            for w in words:
                if w in keywords:
                    fail("line %d: keyword %s is already on line %d" % (number, w, keywords[w]))
                keywords[w] = number
        elif number == 1:
            fail("the file must start with the contents' topic marker")
        elif len(text) > WIDTH:
            fail("line %d is wider than %d columns" % (number, WIDTH))
    if not lines or "contents" not in lines[0].decode("ascii").split():
        fail("the first topic must carry the keyword contents")
    if args.builtins:
        with open(args.builtins) as f:
            rows = re.findall(r'^(?:BUILTIN|ABOVE)\(\d+, "([de]_[a-z0-9_]*)", (\d+),', f.read(), re.M)
        missing = ["%s/%s" % r for r in rows if "%s/%s" % r not in keywords]
        if missing:
            fail("no topic for " + " ".join(missing))
    with open(args.output, "wb") as f:
        f.write(b"".join(l + b"\n" for l in lines))


if __name__ == "__main__":
    main()
