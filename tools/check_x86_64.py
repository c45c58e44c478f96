#!/usr/bin/env python3
"""Checks that every program in a build's bin/ folder is an x86-64 ELF executable.

Many kernels run without IA-32 emulation and refuse i386 programs, so none may slip back into
the build. Usage: check_x86_64.py BIN_DIR [PROGRAM ...]: the named programs must be there,
and every ELF file found must be x86-64.
"""
import os
import struct
import sys

EM_X86_64 = 62


def elf_kind(path):
    """(class, machine) of an ELF file, or None for any other file."""
    with open(path, "rb") as f:
        head = f.read(20)
    if len(head) < 20 or head[:4] != b"\x7fELF":
        return None
    ei_class, ei_data = head[4], head[5]
    order = "<" if ei_data == 1 else ">"
    (machine,) = struct.unpack(order + "H", head[18:20])
    return ei_class, machine


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    bin_dir, required = argv[1], argv[2:]
    bad, seen = [], set()
    for name in sorted(os.listdir(bin_dir)):
        path = os.path.join(bin_dir, name)
        if not os.path.isfile(path):
            continue
        kind = elf_kind(path)
        if kind is None:
            continue
        seen.add(name)
        if kind != (2, EM_X86_64):
            bad.append(f"{name}: ELF class {kind[0]}, machine {kind[1]}")
    missing = [p for p in required if p not in seen]
    for m in missing:
        print(f"missing program: {m}")
    for b in bad:
        print(f"not an x86-64 executable: {b}")
    if not missing and not bad:
        print(f"{len(seen)} programs, all x86-64: {' '.join(sorted(seen))}")
    return 1 if bad or missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
