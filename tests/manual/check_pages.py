#!/usr/bin/env python3
"""Checks the built HTML manual against the topic index manual/1 uses: all 331 numbered pages
and index.html exist, every link of index.html names an existing page and every page is
linked, each page declares its charset, and each page names every Name/Arity the index
points at it.

    check_pages.py DOC_DIR MANUAL_INDEX_DEF
"""
import html
import os
import re
import sys


def main():
    doc_dir, index_def = sys.argv[1], sys.argv[2]
    problems = []
    entries = {}
    with open(index_def, encoding="utf-8") as f:
        for m in re.finditer(r'^MANUAL_CLAUSE\("((?:[^"\\]|\\.)*)", (\d+), (\d+)\)$', f.read(), re.M):
            name = m.group(1).replace('\\"', '"').replace("\\\\", "\\")
            entries.setdefault(int(m.group(3)), set()).add(f"{name}/{m.group(2)}")
    if sum(len(v) for v in entries.values()) == 0 or sorted(entries) != list(range(331)):
        problems.append("the index does not point at pages 0 to 330")
    with open(os.path.join(doc_dir, "index.html"), encoding="utf-8") as f:
        index = f.read()
    links = re.findall(r'href="([^"]*)"', index)
    for link in links:
        if not os.path.isfile(os.path.join(doc_dir, link)):
            problems.append(f"index.html links {link}, which does not exist")
    for number in range(331):
        page = f"orvel{number:03d}.html"
        if page not in links:
            problems.append(f"index.html does not link {page}")
        path = os.path.join(doc_dir, page)
        if not os.path.isfile(path):
            problems.append(f"{page} is missing")
            continue
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if '<meta charset="utf-8">' not in text:
            problems.append(f"{page} does not declare its charset")
        for entry in sorted(entries.get(number, ())):
            if html.escape(entry) not in text:
                problems.append(f"{page} does not name {entry}")
    extra = [n for n in os.listdir(doc_dir) if re.fullmatch(r"orvel\d+\.html", n)
             and not 0 <= int(n[5:-5]) <= 330]
    problems += [f"{n} is not a page of the index" for n in extra]
    for p in problems:
        print(p)
    print(f"{len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
