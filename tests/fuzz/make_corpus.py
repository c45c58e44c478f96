#!/usr/bin/env python3
"""Writes the byte-code loader fuzz harness's seed corpus: what the built orvelpc makes of
every program of bench/programs, of the compiler's differential test and of each `%! file:`
Prolog source in the end-to-end cases that compiles.

    make_corpus.py ORVELPC SOURCE_ROOT OUT_DIR

OUT_DIR is emptied of .b files first and ends with one .b per source that compiled, named
after where its source came from (the file name is the module name, so no two collide), and
a file `stamp` listing them. Sources that do not compile are left out: some cases hold
sources that are wrong on purpose."""

from __future__ import annotations

import concurrent.futures
import os
import re
import subprocess
import sys
from pathlib import Path

DIRECTIVE_RE = re.compile(rb"%!\s*([A-Za-z_-]+)\s*(?::(.*))?$")
KEYWORDS = {b"stdin", b"stdout", b"stderr", b"file", b"program", b"args", b"exit", b"env", b"cwd",
            b"timeout", b"extra-args", b"stress"}


def module_name(prefix: str, path: str) -> str:
    return prefix + re.sub(r"[^a-z0-9]+", "_", path.lower()).strip("_")


def case_sources(case: Path):
    """(file name, bytes) of each `%! file:` section of a case."""
    name, body = None, []
    for line in case.read_bytes().splitlines(keepends=True):
        m = DIRECTIVE_RE.match(line.rstrip(b"\r\n"))
        if m and m.group(1) in KEYWORDS:
            if name is not None:
                yield name, b"".join(body)
            name, body = None, []
            if m.group(1) == b"file" and m.group(2):
                name = m.group(2).strip().decode("latin-1")
            continue
        if name is not None:
            body.append(line)
    if name is not None:
        yield name, b"".join(body)


def main() -> int:
    orvelpc, root, out = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])
    out.mkdir(parents=True, exist_ok=True)
    for old in out.glob("*.b"):
        old.unlink()
    sources: dict[str, bytes] = {}
    for p in sorted((root / "bench" / "programs").glob("*.pl")):
        sources[module_name("b_", p.stem)] = p.read_bytes()
    for p in sorted((root / "tests" / "e2e" / "orvelpc" / "programs").glob("*.pl")):
        sources[module_name("o_", p.stem)] = p.read_bytes()
    e2e = root / "tests" / "e2e"
    for case in sorted(e2e.rglob("*.case")):
        for name, text in case_sources(case):
            if name.endswith((".pl", ".plc")):
                rel = str(case.relative_to(e2e).with_suffix("")) + "_" + name.rsplit(".", 1)[0]
                sources[module_name("e_", rel)] = text

    def compile_one(stem: str) -> str | None:
        src = out / (stem + ".pl")
        src.write_bytes(sources[stem])
        r = subprocess.run([orvelpc, "-p", "/byte", "/no_module", "/NOM", src.name], cwd=out,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        src.unlink()
        return stem if r.returncode == 0 and (out / (stem + ".b")).exists() else None

    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        made = sorted(s for s in pool.map(compile_one, sorted(sources)) if s)
    (out / "stamp").write_text("".join(s + ".b\n" for s in made))
    print(f"make_corpus: {len(made)} of {len(sources)} sources compiled")
    return 0


if __name__ == "__main__":
    sys.exit(main())
