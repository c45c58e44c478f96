#!/usr/bin/env python3
"""Builds the HTML manual from doc/manual.txt: OUT/index.html and OUT/orvel000.html to
OUT/orvel330.html, one page per "@ NNN name/arity ..." block, UTF-8 with the charset declared.

    mkmanual.py SOURCE OUTDIR

The source must give every page from 000 to the last exactly once, in order; anything else
stops the build with a message naming the line.
"""
import html
import os
import sys

PAGE_COUNT = 331


def fail(path, lineno, text):
    sys.exit(f"{path}:{lineno}: {text}")


def read_pages(path):
    pages = []
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            if line.startswith("@ "):
                parts = line[2:].split()
                if len(parts) < 2 or not parts[0].isdigit() or len(parts[0]) != 3:
                    fail(path, lineno, "a page line is '@ NNN name/arity ...'")
                if int(parts[0]) != len(pages):
                    fail(path, lineno, f"page {len(pages):03d} expected")
                for entry in parts[1:]:
                    name, _, arity = entry.rpartition("/")
                    if not name or not arity.isdigit():
                        fail(path, lineno, f"'{entry}' is not name/arity")
                pages.append({"entries": parts[1:], "text": [], "notes": []})
            elif not pages:
                fail(path, lineno, "text before the first page")
            elif line.startswith("! "):
                pages[-1]["notes"].append(line[2:])
            else:
                pages[-1]["text"].append(line)
    if len(pages) != PAGE_COUNT:
        sys.exit(f"{path}: {len(pages)} pages, {PAGE_COUNT} expected")
    for number, page in enumerate(pages):
        if not page["text"]:
            sys.exit(f"{path}: page {number:03d} has no text")
    return pages


def page_file(number):
    return f"orvel{number:03d}.html"


def document(title, body):
    return ("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            f"<title>{html.escape(title)}</title>\n</head>\n<body>\n{body}</body>\n</html>\n")


def write(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, out = sys.argv[1], sys.argv[2]
    pages = read_pages(source)
    os.makedirs(out, exist_ok=True)
    index_rows = []
    for number, page in enumerate(pages):
        names = ", ".join(page["entries"])
        body = [f"<h1>{html.escape(names)}</h1>\n"]
        body += [f"<p>{html.escape(t)}</p>\n" for t in page["text"]]
        body += [f"<p><strong>Note:</strong> {html.escape(t)}</p>\n" for t in page["notes"]]
        nav = ['<a href="index.html">Index</a>']
        if number > 0:
            nav.append(f'<a href="{page_file(number - 1)}">Previous</a>')
        if number + 1 < len(pages):
            nav.append(f'<a href="{page_file(number + 1)}">Next</a>')
        body.append(f"<p>{' | '.join(nav)}</p>\n")
        write(os.path.join(out, page_file(number)),
              document(f"Orvel-Prolog manual: {names}", "".join(body)))
        index_rows.append(f'<li><a href="{page_file(number)}">{html.escape(names)}</a></li>\n')
    body = ("<h1>Orvel-Prolog manual</h1>\n"
            "<p>One page per predicate or topic. At the top level, <code>manual Name.</code> "
            "or <code>manual(Name/Arity).</code> opens the pages of a predicate.</p>\n"
            "<ul>\n" + "".join(index_rows) + "</ul>\n")
    write(os.path.join(out, "index.html"), document("Orvel-Prolog manual", body))


if __name__ == "__main__":
    main()
