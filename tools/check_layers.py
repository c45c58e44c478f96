#!/usr/bin/env python3
"""Checks that the code's layers use one another in one direction only.

    check_layers.py SOURCE_ROOT [BUILD_DIR]

The layers, lowest first: platform, engine, builtins, library, session, then the programs
(front ends, the compiler, editor, Windows layer, 64-bit programs), which sit together at the top. A
source file may include a project header of its own layer or of a lower one only. With a
build directory, the static libraries are checked the same way: every symbol a layer's
library leaves undefined is defined by that layer or a lower one (or by no project library at
all: the C and C++ runtimes). A layer that does not exist yet is skipped.
"""
import os
import re
import subprocess
import sys

LAYERS = ["platform", "engine", "builtins", "library", "session"]
PROGRAM_FOLDERS = ["frontends/console", "frontends/cgi", "frontends/gui", "compiler", "editor", "windows", "programs64"]
TOP = len(LAYERS)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def rank_of(folder):
    return LAYERS.index(folder) if folder in LAYERS else TOP


def folders(root):
    return [f for f in LAYERS + PROGRAM_FOLDERS if os.path.isdir(os.path.join(root, f))]


def header_owners(root):
    """Header file name -> the folder that holds it."""
    owners = {}
    for folder in folders(root):
        for name in os.listdir(os.path.join(root, folder)):
            if name.endswith((".h", ".def")):
                owners.setdefault(name, folder)
    return owners


def check_includes(root):
    owners = header_owners(root)
    faults = []
    for folder in folders(root):
        for name in sorted(os.listdir(os.path.join(root, folder))):
            if not name.endswith((".h", ".cpp", ".def")):
                continue
            with open(os.path.join(root, folder, name), errors="replace") as f:
                text = f.read()
            for header in INCLUDE.findall(text):
                owner = owners.get(os.path.basename(header))
                if owner is None or owner == folder:
                    continue
                if rank_of(owner) > rank_of(folder):
                    faults.append(f"{folder}/{name} includes {owner}/{header}")
    return faults


def symbols(archive, defined):
    flag = "--defined-only" if defined else "--undefined-only"
    out = subprocess.run(["gcc-nm", flag, archive], capture_output=True, text=True, check=True)
    names = set()
    for line in out.stdout.splitlines():
        parts = line.split()
        if len(parts) >= 2 and not line.endswith(":"):
            names.add(parts[-1])
    return names


def check_links(build):
    faults = []
    for width in ("32", "64"):
        libs = {}
        for folder in LAYERS:
            base = os.path.basename(folder)
            path = os.path.join(build, folder, f"liborvel_{base}{width}.a")
            if os.path.exists(path):
                libs[folder] = path
        defined = {folder: symbols(path, True) for folder, path in libs.items()}
        for folder, path in libs.items():
            for sym in sorted(symbols(path, False)):
                owners = [f for f, names in defined.items() if sym in names]
                if owners and all(rank_of(o) > rank_of(folder) for o in owners):
                    faults.append(f"liborvel_{folder}{width}.a uses {sym} from {owners[0]}")
    return faults


def main():
    root = sys.argv[1]
    faults = check_includes(root)
    if len(sys.argv) > 2:
        faults += check_links(sys.argv[2])
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} uses against the layer order")
        return 1
    print("layers:", " < ".join(f for f in LAYERS if f in folders(root)), "< programs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
