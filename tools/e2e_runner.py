#!/usr/bin/env python3
"""End-to-end test runner: runs built programs against `.case` files.

Usage:
    e2e_runner.py --bin-dir DIR [--timeout SECS] [--extra-args ARGS] CASE_FILE...
    e2e_runner.py --self-test

Everything a case holds and everything a program prints is handled as bytes.
Prolog text in this project may be Shift JIS, whose bytes are not valid UTF-8
and whose second bytes can collide with ASCII; decoding anything would either
crash or silently rewrite the data under test.  Where text tools need a str
(shlex, error messages) we go through latin-1, which maps every byte to one
code point and back without loss.

The case format is described in tests/e2e/README.md.
"""

from __future__ import annotations

import argparse
import difflib
import os
import re
import resource
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

DEFAULT_TIMEOUT = 30.0

# Once a timed-out process group has been killed, how long we still wait for
# its pipes to close.  Only a process that left the group (setsid) could hold
# them longer; we then abandon the output rather than hang the run.
DRAIN_GRACE = 5.0

# Directives that open a section of verbatim content lines.
SECTION_KEYWORDS = {"stdin", "stdout", "stderr", "file"}
# Directives that carry a value on their own line.
VALUE_KEYWORDS = {"program", "args", "exit", "env", "cwd", "timeout", "extra-args", "stress", "root"}

DIRECTIVE_RE = re.compile(rb"%!\s*([A-Za-z_-]+)\s*(?::(.*))?$")

# The only flexible parts of expected output.  Every other byte is literal.
PATTERNS = {
    b"ADDR": rb"(?:0x)?[0-9a-fA-F]+",
    b"VAR": rb"_[0-9A-Za-z]*",
    b"INT": rb"-?[0-9]+",
    b"ANY": rb".*",
}
PATTERN_TOKEN_RE = re.compile(rb"\{(" + b"|".join(PATTERNS) + rb")\}")

# LeakSanitizer checks for leaks as a process exits, from a tracer that stops the process's
# threads and reads their registers. A parent that kills a sanitizer-built child (mlt_kill/1,
# halt/0: the child's input is closed, which starts its exit, then it is killed at once) may
# kill it during that check; the tracer, a process of its own, outlives it for a moment and
# writes this line, one per thread, to the standard error it shares with the case's program.
# The line reports no fault, only a check cut short, and whether it comes is a matter of
# timing, so it is taken out of standard error before the comparison. It is written whole in
# one write, wherever in another process's unfinished line it lands. Any report of a fault
# (an ERROR or SUMMARY of a sanitizer, a leak list, a runtime error) is kept and compared.
LEAK_CHECK_CUT_SHORT_RE = re.compile(rb"==[0-9]+==Unable to get registers from thread [0-9]+\.\n")


class CaseError(Exception):
    """The case file itself is malformed; reported as a failure of that case."""


def _text(b: bytes) -> str:
    return b.decode("latin-1")


def _bytes(s: str) -> bytes:
    return s.encode("latin-1")


# --------------------------------------------------------------------------
# Parsing


@dataclass
class Case:
    path: Path
    name: str
    program: bytes | None = None
    args: list[bytes] = field(default_factory=list)
    exit_code: int = 0
    env: list[tuple[bytes, bytes]] = field(default_factory=list)
    cwd: bytes | None = None
    timeout: float | None = None
    stdin: bytes | None = None
    stdout: bytes | None = None
    stderr: bytes | None = None
    files: list[tuple[bytes, bytes]] = field(default_factory=list)
    extra_args: bool = True  # False: the runner's --extra-args are not given to this case
    stress: bool = True  # False: skipped in the collector stress build (--stress)
    root: bool = True  # False: skipped when the runner is root, who may write anywhere


def parse_case(path: Path, data: bytes) -> Case:
    """Parse case bytes.

    A line is a directive when it starts with `%!` followed by a known
    keyword; any directive closes the open section, so value directives may
    also follow sections.  Lines inside a section are kept verbatim (with
    their LF).  Lines outside any section that are not directives are free
    commentary.  A `%!` line with an unknown keyword is an error rather than
    content, so that a misspelt section name cannot silently turn into
    expected output.
    """
    case = Case(path=path, name=path.name.removesuffix(".case"))
    seen_sections: set[str] = set()
    seen_values: set[str] = set()
    file_paths: set[bytes] = set()
    current: list[bytes] | None = None
    sink = None  # callable storing the finished section

    def close():
        nonlocal current, sink
        if sink is not None:
            sink(b"".join(current))
        current, sink = None, None

    for lineno, line in enumerate(data.splitlines(keepends=True), 1):
        if not line.startswith(b"%!"):
            if current is not None:
                current.append(line)
            continue
        m = DIRECTIVE_RE.match(line.rstrip(b"\r\n \t"))
        if not m:
            raise CaseError(f"line {lineno}: malformed directive {_text(line.rstrip())!r}")
        keyword = _text(m.group(1)).lower()
        value = m.group(2)
        value = value.strip() if value is not None else None
        close()

        if keyword in SECTION_KEYWORDS:
            if keyword == "file":
                if not value:
                    raise CaseError(f"line {lineno}: '%! file:' needs a relative path")
                rel = _check_relpath(value, lineno)
                if rel in file_paths:
                    raise CaseError(f"line {lineno}: file {_text(rel)!r} given twice")
                file_paths.add(rel)
                sink = lambda content, rel=rel: case.files.append((rel, content))
            else:
                if value is not None:
                    raise CaseError(f"line {lineno}: '%! {keyword}' takes no value")
                if keyword in seen_sections:
                    raise CaseError(f"line {lineno}: section '{keyword}' given twice")
                seen_sections.add(keyword)
                sink = lambda content, k=keyword: setattr(case, k, content)
            current = []
            continue

        if keyword not in VALUE_KEYWORDS:
            raise CaseError(f"line {lineno}: unknown directive '%! {keyword}'")
        if value is None:
            raise CaseError(f"line {lineno}: '%! {keyword}:' needs a value")
        if keyword != "env":
            if keyword in seen_values:
                raise CaseError(f"line {lineno}: '%! {keyword}:' given twice")
            seen_values.add(keyword)

        if keyword == "program":
            if not value:
                raise CaseError(f"line {lineno}: empty program name")
            case.program = value
        elif keyword == "args":
            try:
                case.args = [_bytes(t) for t in shlex.split(_text(value))]
            except ValueError as e:
                raise CaseError(f"line {lineno}: cannot split args: {e}") from None
        elif keyword == "exit":
            try:
                case.exit_code = int(value)
            except ValueError:
                raise CaseError(f"line {lineno}: exit code must be an integer") from None
        elif keyword == "timeout":
            try:
                case.timeout = float(value)
            except ValueError:
                raise CaseError(f"line {lineno}: timeout must be a number") from None
            if case.timeout <= 0:
                raise CaseError(f"line {lineno}: timeout must be positive")
        elif keyword == "env":
            name, eq, val = value.partition(b"=")
            if not eq or not name or b"\0" in value:
                raise CaseError(f"line {lineno}: env needs NAME=VALUE")
            case.env.append((name, val))
        elif keyword == "cwd":
            case.cwd = value
        elif keyword == "extra-args":
            if value not in (b"on", b"off"):
                raise CaseError(f"line {lineno}: extra-args is 'on' or 'off'")
            case.extra_args = value == b"on"
        elif keyword == "stress":
            if value not in (b"on", b"off"):
                raise CaseError(f"line {lineno}: stress is 'on' or 'off'")
            case.stress = value == b"on"
        elif keyword == "root":
            if value not in (b"on", b"off"):
                raise CaseError(f"line {lineno}: root is 'on' or 'off'")
            case.root = value == b"on"
    close()

    if case.program is None:
        raise CaseError("missing '%! program:'")
    return case


def _check_relpath(value: bytes, lineno: int) -> bytes:
    # Fixtures live under the per-case temporary directory; refuse anything
    # that would write outside it.
    parts = value.split(b"/")
    if value.startswith(b"/") or b".." in parts or b"\0" in value:
        raise CaseError(f"line {lineno}: fixture path must stay inside {{TMP}}: {_text(value)!r}")
    return value


# --------------------------------------------------------------------------
# Output comparison


def _split_lines(data: bytes) -> list[tuple[bytes, bool]]:
    """(body, ends_with_lf) per line, so a missing final LF is a difference."""
    # Only LF ends a line: bytes.splitlines() would also split on CR, VT,
    # FF and 0x1C-0x1E, all of which may legitimately appear inside output.
    lines = []
    start = 0
    while start < len(data):
        end = data.find(b"\n", start)
        if end < 0:
            lines.append((data[start:], False))
            break
        lines.append((data[start:end], True))
        start = end + 1
    return lines


def _line_matcher(expected_body: bytes):
    pieces = PATTERN_TOKEN_RE.split(expected_body)
    if len(pieces) == 1:
        return lambda actual: actual == expected_body
    # split() alternates literal text and captured pattern names.
    regex = b"".join(
        PATTERNS[p] if i % 2 else re.escape(p) for i, p in enumerate(pieces)
    )
    compiled = re.compile(regex, re.DOTALL)
    return lambda actual: compiled.fullmatch(actual) is not None


def compare_output(expected: bytes, actual: bytes) -> tuple[bool, bytes]:
    """Return (matches, unified diff bytes)."""
    exp = _split_lines(expected)
    act = _split_lines(actual)
    ok = len(exp) == len(act)
    # For the diff, an expected line whose pattern matched the actual line at
    # the same position is shown as that actual line: the diff then points
    # only at real differences instead of at every pattern.
    shown = []
    for i, (body, nl) in enumerate(exp):
        if i < len(act) and act[i][1] == nl and _line_matcher(body)(act[i][0]):
            shown.append(act[i])
        else:
            ok = False
            shown.append((body, nl))
    if ok:
        return True, b""

    def render(lines):
        return [b if nl else b + b"\n\\ No newline at end of file" for b, nl in lines]

    diff = difflib.diff_bytes(
        difflib.unified_diff,
        render(shown),
        render(act),
        b"expected",
        b"actual",
        lineterm=b"",
    )
    return False, b"".join(d + b"\n" for d in diff)


# --------------------------------------------------------------------------
# Running


@dataclass
class Result:
    name: str
    passed: bool
    reasons: list[str]
    details: bytes = b""
    skipped: bool = False

    def report(self) -> bytes:
        if self.skipped:
            return _bytes(f"SKIP {self.name}: {'; '.join(self.reasons)}\n")
        if self.passed:
            return _bytes(f"PASS {self.name}\n")
        head = _bytes(f"FAIL {self.name}: {'; '.join(self.reasons)}\n")
        return head + self.details


def resolve_program(program: bytes, bin_dir: Path | None) -> bytes | None:
    if program.startswith(b"/"):
        return program if os.access(program, os.X_OK) else None
    if bin_dir is not None:
        # With a bin dir the program must be the one just built there; a
        # same-named program elsewhere on PATH would test the wrong thing.
        candidate = os.path.join(os.fsencode(bin_dir), program)
        return candidate if os.access(candidate, os.X_OK) else None
    found = shutil.which(_text(program))
    return os.fsencode(found) if found else None


def _substitute(value: bytes, casedir: bytes, tmp: bytes, bindir: bytes = b"") -> bytes:
    return value.replace(b"{CASEDIR}", casedir).replace(b"{TMP}", tmp).replace(b"{BIN}", bindir)


_BIN_DIR = b""  # the absolute --bin-dir, what {BIN} becomes

def _child_env(case: Case, casedir: bytes, tmp: bytes) -> dict[bytes, bytes]:
    env = dict(os.environb)
    # The system reads its own settings from variables whose names start with
    # the project name; a developer's shell must not leak them into a case.
    for name in list(env):
        if name.lower().startswith(b"orvel"):
            del env[name]
    for name, val in case.env:
        env[name] = _substitute(val, casedir, tmp, _BIN_DIR)
    return env


def run_case(path: Path, bin_dir: Path | None, default_timeout: float,
             extra_args: list[bytes] | None = None, stress: bool = False) -> Result:
    name = path.name.removesuffix(".case")
    try:
        case = parse_case(path, path.read_bytes())
    except (CaseError, OSError) as e:
        return Result(name, False, [f"bad case file: {e}"])
    if stress and not case.stress:
        return Result(name, True, ["left out of the collector stress build"], skipped=True)
    if not case.root and os.geteuid() == 0:
        return Result(name, True, ["left out when run as root (root writes anywhere)"], skipped=True)

    exe = resolve_program(case.program, bin_dir)
    if exe is None:
        where = f" in {bin_dir}" if bin_dir and not case.program.startswith(b"/") else ""
        return Result(name, False, [f"program not found{where}: {_text(case.program)}"])

    casedir = os.fsencode(path.resolve().parent)
    with tempfile.TemporaryDirectory(prefix="orvel-e2e-") as tmp_str:
        tmp = os.fsencode(tmp_str)
        for rel, content in case.files:
            target = os.path.join(tmp, rel)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(content)

        bindir = _BIN_DIR
        cwd = tmp if case.cwd is None else os.path.join(tmp, _substitute(case.cwd, casedir, tmp, bindir))
        # Extra arguments go first, and only to a program built in --bin-dir.
        extra = extra_args if extra_args and case.extra_args and not case.program.startswith(b"/") else []
        argv = [exe] + list(extra) + [_substitute(a, casedir, tmp, bindir) for a in case.args]
        timeout = case.timeout if case.timeout is not None else default_timeout
        return _execute(name, case, argv, cwd, _child_env(case, casedir, tmp), timeout)


def _execute(name, case, argv, cwd, env, timeout) -> Result:
    reasons: list[str] = []
    try:
        # A new session makes the program a process-group leader, so a
        # timeout can kill everything it spawned, not just the direct child.
        proc = subprocess.Popen(
            argv,
            cwd=cwd,
            env=env,
            stdin=subprocess.PIPE if case.stdin is not None else subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            start_new_session=True,
        )
    except OSError as e:
        return Result(name, False, [f"cannot start program: {e}"])

    timed_out = False
    try:
        out, err = proc.communicate(case.stdin, timeout=timeout)
    except subprocess.TimeoutExpired:
        timed_out = True
        # The leader has not been reaped yet, so its pid still names the
        # group and cannot have been reused by an unrelated process.
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            out, err = proc.communicate(timeout=DRAIN_GRACE)
        except subprocess.TimeoutExpired:
            proc.kill()
            for pipe in (proc.stdout, proc.stderr):
                if pipe:
                    pipe.close()
            proc.wait()
            out, err = b"", b""
            reasons.append("output pipes held open by an escaped process")

    rc = proc.returncode
    if timed_out:
        reasons.insert(0, f"timed out after {timeout:g}s")
    elif rc < 0:
        # A crash is never an expected outcome, whatever the case says.
        try:
            signame = signal.Signals(-rc).name
        except ValueError:
            signame = f"signal {-rc}"
        reasons.append(f"killed by {signame}")
    elif rc != case.exit_code:
        reasons.append(f"exit status {rc}, expected {case.exit_code}")

    details = b""
    for label, expected, actual in (
        ("stdout", case.stdout, out),
        ("stderr", case.stderr, LEAK_CHECK_CUT_SHORT_RE.sub(b"", err)),
    ):
        if expected is None:
            continue
        ok, diff = compare_output(expected, actual)
        if not ok:
            reasons.append(f"{label} differs")
            details += _bytes(f"--- {label} diff ---\n") + diff
    if reasons and case.stderr is None and err:
        # Not compared, but usually the best clue to why the case failed.
        tail = err[-4000:]
        details += b"--- stderr (not compared) ---\n" + tail
        if not tail.endswith(b"\n"):
            details += b"\n"
    return Result(name, not reasons, reasons, details)


# --------------------------------------------------------------------------
# Self-test
#
# Each entry: (name, case text, extra files beside the case, should pass,
# byte strings that must appear in the report).  Case text is written through
# latin-1 so "\x82" in these literals is the single byte 0x82.

SH = "%! program: /bin/sh\n"


def _self_test_table():
    runner = sys.executable + " " + shlex.quote(os.path.abspath(__file__))
    return [
        ("match", SH + "%! args: -c 'printf \"hello\\n\"'\n%! stdout\nhello\n", {}, True, []),
        ("mismatch-shows-diff",
         SH + "%! args: -c 'printf \"hello\\nsame\\n\"'\n%! stdout\ngoodbye\nsame\n",
         {}, False, [b"stdout differs", b"-goodbye", b"+hello", b" same"]),
        ("missing-final-newline",
         SH + "%! args: -c 'printf x'\n%! stdout\nx\n", {}, False, [b"stdout differs"]),
        ("extra-line",
         SH + "%! args: -c 'printf \"a\\nb\\n\"'\n%! stdout\na\n", {}, False, [b"+b"]),
        ("patterns-match",
         SH + "%! args: -c 'printf \"at 0x7ffe12 and 4096 var _G45 _123 _ n -42 rest: a{b} [c]\\n\"'\n"
         "%! stdout\nat {ADDR} and {ADDR} var {VAR} {VAR} {VAR} n {INT} rest: {ANY}\n",
         {}, True, []),
        ("pattern-line-hidden-from-diff",
         SH + "%! args: -c 'printf \"id 77\\nwrong\\n\"'\n%! stdout\nid {INT}\nright\n",
         {}, False, [b" id 77", b"-right", b"+wrong"]),
        ("int-rejects-trailing-text",
         SH + "%! args: -c 'printf \"12a\\n\"'\n%! stdout\n{INT}\n", {}, False, []),
        ("var-rejects-uppercase-name",
         SH + "%! args: -c 'printf \"X\\n\"'\n%! stdout\n{VAR}\n", {}, False, []),
        ("any-stays-within-line",
         SH + "%! args: -c 'printf \"a\\nb\\n\"'\n%! stdout\n{ANY}\n", {}, False, []),
        # Each line below holds a pattern, so it goes through the regex path.
        ("regex-chars-literal-ok",
         SH + "%! args: -c 'printf \"%s\\n\" \"a.b*c[d](e)+?^$|\\\\ 7\"'\n%! stdout\na.b*c[d](e)+?^$|\\ {INT}\n",
         {}, True, []),
        ("regex-dot-is-not-wildcard",
         SH + "%! args: -c 'printf \"axb 1\\n\"'\n%! stdout\na.b {INT}\n", {}, False, []),
        ("regex-star-is-not-repeat",
         SH + "%! args: -c 'printf \"aaa 1\\n\"'\n%! stdout\na* {INT}\n", {}, False, []),
        ("sigsegv-with-matching-output",
         SH + "%! args: -c 'kill -SEGV $$'\n%! stdout\n%! stderr\n", {}, False, [b"SIGSEGV"]),
        ("sigsegv-despite-exit-directive",
         SH + "%! args: -c 'kill -SEGV $$'\n%! exit: -11\n%! stdout\n", {}, False, [b"SIGSEGV"]),
        ("unexpected-exit-code",
         SH + "%! args: -c 'echo why >&2; exit 3'\n%! stdout\n", {}, False,
         [b"exit status 3, expected 0", b"why"]),
        ("expected-exit-code",
         SH + "%! args: -c 'exit 3'\n%! exit: 3\n", {}, True, []),
        ("timeout-kills-hanging-program",
         "%! program: sleep\n%! args: 100\n%! timeout: 1\n", {}, False, [b": timed out after 1s\n"]),
        # The grandchild keeps stdout open; only killing the whole process
        # group lets the runner finish instead of hanging on the pipe.
        ("timeout-kills-process-group",
         SH + "%! args: -c 'sleep 100 & sleep 100'\n%! timeout: 1\n", {}, False, [b": timed out after 1s\n"]),
        ("stderr-compared",
         SH + "%! args: -c 'echo oops >&2'\n%! stderr\noops\n", {}, True, []),
        ("stderr-mismatch",
         SH + "%! args: -c 'echo oops >&2'\n%! stderr\nfine\n", {}, False, [b"stderr differs"]),
        # The leak checker's note of a check cut short by a kill is no fault (see
        # LEAK_CHECK_CUT_SHORT_RE), even inside another line; a sanitizer's report still is.
        ("leak-check-cut-short-ignored",
         SH + "%! args: -c 'printf \"==41==Unable to get registers from thread 42.\\n"
         "one ==41==Unable to get registers from thread 43.\\ntwo\\n\" >&2'\n"
         "%! stderr\none two\n", {}, True, []),
        ("sanitizer-report-still-fails",
         SH + "%! args: -c 'printf \"==41==Unable to get registers from thread 42.\\n"
         "==41==ERROR: LeakSanitizer: detected memory leaks\\n\" >&2'\n%! stderr\n",
         {}, False, [b"stderr differs", b"+==41==ERROR: LeakSanitizer: detected memory leaks"]),
        ("lookalike-line-still-fails",
         SH + "%! args: -c 'printf \"==41==Unable to get registers from thread 42\\n\" >&2'\n"
         "%! stderr\n", {}, False, [b"stderr differs"]),
        ("unlisted-streams-not-compared",
         SH + "%! args: -c 'echo junk; echo junk >&2'\n", {}, True, []),
        ("args-quoting",
         SH + "%! args: -c 'printf \"%s|\" \"$@\"; echo' sh 'a b' \"c d\" e\n%! stdout\na b|c d|e|\n",
         {}, True, []),
        ("env-name-with-hyphen",
         "%! program: printenv\n%! args: Orvel-Prolog\n%! env: Orvel-Prolog=on=yes\n"
         "%! stdout\non=yes\n", {}, True, []),
        ("inherited-orvel-env-dropped",
         "%! program: printenv\n%! args: Orvel-Self-Test-Leak\n%! exit: 1\n%! stdout\n", {}, True, []),
        ("file-fixture-and-tmp",
         SH + "%! args: -c 'cat \"$1\"; cat sub/in.pl; cat \"$IN\"' sh {TMP}/sub/in.pl\n"
         "%! env: IN={TMP}/sub/in.pl\n%! file: sub/in.pl\nfoo(\x82\xa0).\n"
         "%! stdout\nfoo(\x82\xa0).\nfoo(\x82\xa0).\nfoo(\x82\xa0).\n",
         {}, True, []),
        ("cwd-directive",
         SH + "%! args: -c 'cat in.pl'\n%! cwd: {TMP}/d\n%! file: d/in.pl\nx.\n%! stdout\nx.\n",
         {}, True, []),
        ("casedir-substitution",
         SH + "%! args: -c 'cat \"$1/beside.txt\"' sh {CASEDIR}\n%! stdout\nnext to me\n",
         {"beside.txt": "next to me\n"}, True, []),
        ("stdin-bytes-unchanged",
         "%! program: cat\n%! stdin\n\x82\xa0\x1f\x95\\\r\n\xff\n%! stdout\n\x82\xa0\x1f\x95\\\r\n\xff\n",
         {}, True, []),
        ("binary-mismatch-detected",
         "%! program: cat\n%! stdin\n\x82\xa0\n%! stdout\n\x82\xa1\n", {}, False, [b"-\x82\xa1"]),
        ("cr-is-not-ignored",
         SH + "%! args: -c 'printf \"a\\r\\n\"'\n%! stdout\na\n", {}, False, []),
        ("no-stdin-means-devnull",
         "%! program: cat\n%! stdout\n", {}, True, []),
        ("program-not-found",
         "%! program: orvel-no-such-program\n", {}, False, [b"program not found"]),
        ("missing-program-directive",
         "%! args: x\n", {}, False, [b"bad case file"]),
        ("misspelt-section",
         SH + "%! stdot\nx\n", {}, False, [b"unknown directive"]),
        ("root-needs-on-off",
         SH + "%! root: maybe\n", {}, False, [b"root is 'on' or 'off'"]),
        ("fixture-outside-tmp",
         SH + "%! file: ../escape\nx\n", {}, False, [b"bad case file"]),
        # The command-line path: per-case lines, closing count, exit status.
        ("cli-summary-and-status",
         SH + f"%! args: -c '{runner} \"$1/ok.case\" \"$1/bad.case\" > out; "
         "echo rc=$?; grep -c \"^PASS ok$\" out; grep -c \"^FAIL bad: \" out; tail -n 1 out' sh {CASEDIR}\n"
         "%! stdout\nrc=1\n1\n1\n1 passed, 1 failed\n",
         {"ok.case": SH + "%! args: -c 'echo y'\n%! stdout\ny\n",
          "bad.case": SH + "%! args: -c 'echo y'\n%! stdout\nn\n"},
         True, []),
    ]


def self_test() -> int:
    # Must not reach the programs: see _child_env.
    os.environb[b"Orvel-Self-Test-Leak"] = b"leaked"
    # The table crashes programs on purpose; do not leave core files behind.
    resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))
    out = sys.stdout.buffer
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="orvel-e2e-self-") as root:
        for name, text, extra, should_pass, needles in _self_test_table():
            casedir = Path(root) / name
            casedir.mkdir()
            path = casedir / f"{name}.case"
            path.write_bytes(_bytes(text))
            for fname, content in extra.items():
                (casedir / fname).write_bytes(_bytes(content))
            result = run_case(path, None, DEFAULT_TIMEOUT)
            report = result.report()
            problems = []
            if result.passed != should_pass:
                problems.append("passed" if result.passed else "failed")
            problems += [f"report lacks {n!r}" for n in needles if n not in report]
            if problems:
                failed += 1
                out.write(_bytes(f"FAIL {name}: {', '.join(problems)}\n"))
                out.writelines(b"    | " + line + b"\n" for line in report.splitlines())
            else:
                passed += 1
                out.write(_bytes(f"PASS {name}\n"))
            out.flush()
    out.write(_bytes(f"{passed} passed, {failed} failed\n"))
    out.flush()
    return 0 if failed == 0 else 1


# --------------------------------------------------------------------------


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description="Run end-to-end .case files.")
    ap.add_argument("--bin-dir", type=Path, help="directory holding the built programs")
    ap.add_argument("--timeout", type=float, default=DEFAULT_TIMEOUT,
                    help=f"seconds per case unless the case sets its own (default {DEFAULT_TIMEOUT:g})")
    ap.add_argument("--self-test", action="store_true", help="check the runner itself")
    ap.add_argument("--extra-args", default="",
                    help="arguments put before each case's own, for programs from --bin-dir "
                         "(a case opts out with '%%! extra-args: off')")
    ap.add_argument("--stress", action="store_true",
                    help="the programs collect at every allocation: leave out the cases "
                         "marked '%%! stress: off'")
    ap.add_argument("cases", nargs="*", type=Path, metavar="CASE_FILE")
    args = ap.parse_args(argv)

    if args.self_test:
        if args.cases:
            ap.error("--self-test takes no case files")
        return self_test()
    if not args.cases:
        ap.error("no case files given")
    if args.timeout <= 0:
        ap.error("--timeout must be positive")

    global _BIN_DIR
    if args.bin_dir is not None:
        # Absolute: each case runs in its own directory.
        args.bin_dir = args.bin_dir.resolve()
        _BIN_DIR = os.fsencode(args.bin_dir)
    extra = [_bytes(t) for t in shlex.split(args.extra_args)]
    out = sys.stdout.buffer
    passed = failed = 0
    for path in args.cases:
        result = run_case(path, args.bin_dir, args.timeout, extra, args.stress)
        out.write(result.report())
        out.flush()
        passed += result.passed
        failed += not result.passed
    out.write(_bytes(f"{passed} passed, {failed} failed\n"))
    out.flush()
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
