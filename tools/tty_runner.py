#!/usr/bin/env python3
"""Terminal test runner: runs a built program on a real terminal for each `.tty` file.

Usage:
    tty_runner.py --bin-dir DIR [--timeout SECS] [--stress] CASE_FILE...
    tty_runner.py --self-test

Each case gets a private tmux server (its own socket in the case's temporary directory,
no configuration file) with one window of a fixed size, LANG=C.UTF-8, no escape delay and
the pane kept after its program ends. The program waits behind a FIFO until the raw output
is piped to a file, so nothing it writes is missed. The steps then type keys and wait,
polling until a deadline, for the screen, the cursor, the raw output, files or the exit
status to become what the case says; nothing sleeps a fixed time to synchronise. No step
depends on when it looks: every line that leaves the screen is kept by the runner (tmux's
own history is emptied into it at each look, so none is ever dropped), and the raw output
is known to be complete once the program has ended. A failure prints the screen and the
raw output. The server is always killed.

Case files are bytes, read the way tools/e2e_runner.py reads `.case` files, whose fixtures,
substitutions and patterns they share. The format is described in tests/tty/README.md.
"""

from __future__ import annotations

import argparse
import os
import re
import resource
import shlex
import struct
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_runner  # noqa: E402  (the .case conventions: patterns, fixtures, substitutions)
from e2e_runner import CaseError, _bytes, _text  # noqa: E402

DEFAULT_TIMEOUT = 20.0  # seconds each waiting step may take
POLL = 0.02
TMUX_TIMEOUT = 20.0  # one tmux command
# Starting the pane is the machine's work, not the case's: a short step timeout must not
# fail a case because a loaded machine was slow to start python in the pane.
START_TIMEOUT = 20.0

VALUE_KEYWORDS = {"program", "args", "env", "cwd", "timeout", "size", "stress", "root"}
SECTION_KEYWORDS = {"file", "screen", "compare"}
STEP_KEYWORDS = {"keys", "text", "line", "hex", "wait", "wait-count", "cursor", "cursor-visible",
                 "alternate", "foreground", "output", "no-output", "exit", "keys-read", "touch"}
BARE_STEPS = {"keys-read"}  # steps that take no value
# tmux keeps at most this many lines scrolled off the screen; the runner empties them into its
# own list at every look, so this only has to hold what scrolls between two looks.
HISTORY_LIMIT = 2**31 - 1
# Written by the pane's starter once the program has ended: an operating-system command that
# tmux ignores, after which the program can have written nothing more.
END_MARK = b"\x1b]7373;orvel-tty-end\x07"
DIRECTIVE_RE = re.compile(rb"%!\s*([A-Za-z_-]+)\s*(?::(.*))?$")


@dataclass
class Step:
    lineno: int
    keyword: str
    value: bytes | None
    content: bytes = b""  # for the sections screen and compare


@dataclass
class TtyCase:
    path: Path
    name: str
    program: bytes | None = None
    args: list[bytes] = field(default_factory=list)
    env: list[tuple[bytes, bytes]] = field(default_factory=list)
    cwd: bytes | None = None
    timeout: float = DEFAULT_TIMEOUT
    rows: int = 24
    cols: int = 80
    stress: bool = True
    root: bool = True
    files: list[tuple[bytes, bytes]] = field(default_factory=list)
    steps: list[Step] = field(default_factory=list)


def _on_off(value: bytes, keyword: str, lineno: int) -> bool:
    if value not in (b"on", b"off"):
        raise CaseError(f"line {lineno}: {keyword} is 'on' or 'off'")
    return value == b"on"


def parse_tty(path: Path, data: bytes, default_timeout: float = DEFAULT_TIMEOUT) -> TtyCase:
    """Directives as in a .case file; the steps run in the order written."""
    case = TtyCase(path=path, name=path.name.removesuffix(".tty"), timeout=default_timeout)
    seen: set[str] = set()
    fixtures: set[bytes] = set()
    current: list[bytes] | None = None
    sink = None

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
            if keyword == "screen":
                if value is not None:
                    raise CaseError(f"line {lineno}: '%! screen' takes no value")
                step = Step(lineno, keyword, None)
            else:
                if not value:
                    raise CaseError(f"line {lineno}: '%! {keyword}:' needs a relative path")
                rel = e2e_runner._check_relpath(value, lineno)
                if keyword == "file":
                    if rel in fixtures:
                        raise CaseError(f"line {lineno}: file {_text(rel)!r} given twice")
                    fixtures.add(rel)
                    sink = lambda content, rel=rel: case.files.append((rel, content))
                    current = []
                    continue
                step = Step(lineno, keyword, rel)
            case.steps.append(step)
            sink = lambda content, step=step: setattr(step, "content", content)
            current = []
            continue

        if keyword not in VALUE_KEYWORDS and keyword not in STEP_KEYWORDS:
            raise CaseError(f"line {lineno}: unknown directive '%! {keyword}'")
        if keyword in BARE_STEPS:
            if value is not None:
                raise CaseError(f"line {lineno}: '%! {keyword}' takes no value")
            case.steps.append(Step(lineno, keyword, None))
            continue
        if value is None:
            raise CaseError(f"line {lineno}: '%! {keyword}:' needs a value")
        if keyword in STEP_KEYWORDS:
            case.steps.append(_check_step(Step(lineno, keyword, value)))
            continue
        if keyword != "env":
            if keyword in seen:
                raise CaseError(f"line {lineno}: '%! {keyword}:' given twice")
            seen.add(keyword)
        if keyword == "program":
            case.program = value
        elif keyword == "args":
            try:
                case.args = [_bytes(t) for t in shlex.split(_text(value))]
            except ValueError as e:
                raise CaseError(f"line {lineno}: cannot split args: {e}") from None
        elif keyword == "env":
            name, eq, val = value.partition(b"=")
            if not eq or not name or b"\0" in value:
                raise CaseError(f"line {lineno}: env needs NAME=VALUE")
            case.env.append((name, val))
        elif keyword == "cwd":
            case.cwd = value
        elif keyword == "timeout":
            try:
                case.timeout = float(value)
            except ValueError:
                raise CaseError(f"line {lineno}: timeout must be a number") from None
            if case.timeout <= 0:
                raise CaseError(f"line {lineno}: timeout must be positive")
        elif keyword == "size":
            m = re.fullmatch(rb"([0-9]+)x([0-9]+)", value)
            if not m or not (10 <= int(m.group(1)) <= 500 and 2 <= int(m.group(2)) <= 200):
                raise CaseError(f"line {lineno}: size is COLSxROWS, for instance 80x24")
            case.cols, case.rows = int(m.group(1)), int(m.group(2))
        elif keyword == "stress":
            case.stress = _on_off(value, keyword, lineno)
        elif keyword == "root":
            case.root = _on_off(value, keyword, lineno)
    close()
    if not case.program:
        raise CaseError("missing '%! program:'")
    return case


def _check_step(step: Step) -> Step:
    """Values that can be wrong are refused when the case is read, not halfway through."""
    k, v, n = step.keyword, step.value, step.lineno
    if k == "hex":
        digits = re.sub(rb"\s+", b"", v)
        if not re.fullmatch(rb"(?:[0-9A-Fa-f]{2})+", digits):
            raise CaseError(f"line {n}: hex needs pairs of hex digits")
    elif k == "wait-count":
        if not re.fullmatch(rb"[1-9][0-9]*\s+\S.*", v):
            raise CaseError(f"line {n}: wait-count needs a count and the text")
    elif k == "cursor":
        if not re.fullmatch(rb"[0-9]+\s+[0-9]+", v):
            raise CaseError(f"line {n}: cursor needs the column and the row, from 0")
    elif k in ("cursor-visible", "alternate"):
        _on_off(v, k, n)
    elif k in ("output", "no-output"):
        _unescape(v, n)
    elif k == "exit":
        try:
            int(v)
        except ValueError:
            raise CaseError(f"line {n}: exit status must be an integer") from None
    elif k == "touch":
        step.value = e2e_runner._check_relpath(v, n)
    return step


def _unescape(value: bytes, lineno: int) -> bytes:
    """Text with \\xNN for any byte and \\\\ for a backslash."""
    out = bytearray()
    i = 0
    while i < len(value):
        c = value[i]
        if c != 0x5C:
            out.append(c)
            i += 1
        elif value[i + 1:i + 2] == b"\\":
            out.append(0x5C)
            i += 2
        elif re.fullmatch(rb"x[0-9A-Fa-f]{2}", value[i + 1:i + 4]):
            out.append(int(value[i + 2:i + 4], 16))
            i += 4
        else:
            raise CaseError(f"line {lineno}: a backslash starts \\xNN or \\\\")
    return bytes(out)


def _line_regex(text: bytes) -> re.Pattern:
    """The .case patterns, searched for inside a line."""
    pieces = e2e_runner.PATTERN_TOKEN_RE.split(text)
    return re.compile(b"".join(
        e2e_runner.PATTERNS[p] if i % 2 else re.escape(p) for i, p in enumerate(pieces)))


def _visible(data: bytes) -> bytes:
    """Raw terminal output made readable: control bytes and DEL as \\xNN, LF kept."""
    out = bytearray()
    for b in data:
        if (b < 0x20 and b != 0x0A) or b == 0x7F or b == 0x5C:
            out += b"\\\\" if b == 0x5C else _bytes(f"\\x{b:02x}")
        else:
            out.append(b)
    return bytes(out)


def _trim_screen(data: bytes) -> bytes:
    """A screen without its blank bottom rows, each row ended by LF."""
    rows = data.split(b"\n")
    while rows and rows[-1] == b"":
        rows.pop()
    return b"".join(r + b"\n" for r in rows)


# --------------------------------------------------------------------------
# The terminal


class StepFailed(Exception):
    def __init__(self, reason: str, details: bytes = b""):
        super().__init__(reason)
        self.details = details


class Terminal:
    """A private tmux server holding one pane; the program starts when release() is called."""

    def __init__(self, tmp: bytes, env: dict[bytes, bytes]):
        self.dir = os.path.join(tmp, b".tty")
        os.mkdir(self.dir)
        self.raw_path = os.path.join(self.dir, b"raw")
        self.fifo = os.path.join(self.dir, b"go")
        os.mkfifo(self.fifo)
        self.env = dict(env)
        # The server and its socket live in the case's folder, under a name of their own.
        self.env[b"TMUX_TMPDIR"] = self.dir
        self.env.pop(b"TMUX", None)
        self.base = [b"tmux", b"-L", b"case", b"-f", b"/dev/null"]

    def start(self, rows: int, cols: int, argv: list[bytes], cwd: bytes):
        """The server and its pane, whose program waits behind the FIFO for release()."""
        self.status_path = os.path.join(self.dir, b"status")
        pane = [os.fsencode(sys.executable), os.fsencode(os.path.abspath(__file__)), b"--pane",
                self.fifo, self.status_path, b"--"]
        # The history's size is taken when the pane is made, so it is set before.
        self.tmux(b"start-server",
                  b";", b"set-option", b"-g", b"history-limit", b"%d" % HISTORY_LIMIT,
                  b";", b"new-session", b"-d", b"-s", b"t", b"-x", b"%d" % cols,
                  b"-y", b"%d" % rows, b"-c", cwd, *pane, *argv,
                  b";", b"set-option", b"-g", b"status", b"off",
                  b";", b"set-option", b"-s", b"escape-time", b"0",
                  b";", b"set-option", b"-wg", b"remain-on-exit", b"on",
                  # no "Pane is dead" line: it would scroll the screen the case looks at
                  b";", b"set-option", b"-wg", b"remain-on-exit-format", b"",
                  b";", b"pipe-pane", b"-t", b"t",
                  b"cat > " + _bytes(shlex.quote(_text(self.raw_path))))
        # Lines scrolled off the screen, in order, wrapped rows joined: see lines().
        self.kept: list[bytes] = []
        # The start of a wrapped line whose rest is still at the top of tmux's grid.
        self.pending = b""
        self.cut = b"orvel-tty-cut-%d" % os.getpid()

    def tmux(self, *args: bytes) -> bytes:
        try:
            done = subprocess.run(self.base + list(args), env=self.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=TMUX_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise StepFailed(f"tmux {_text(args[0])} did not answer") from None
        if done.returncode != 0:
            raise StepFailed(f"tmux {_text(args[0])} failed: {_text(done.stderr.strip())}")
        return done.stdout

    def release(self, deadline: float):
        """Lets the program start, once the raw output goes to its file."""
        while not os.path.exists(self.raw_path):
            if time.monotonic() > deadline:
                raise StepFailed("the raw output pipe did not start")
            time.sleep(POLL)
        while True:
            try:
                fd = os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError:  # ENXIO until the pane's starter opens the FIFO
                if time.monotonic() > deadline:
                    raise StepFailed("the pane did not start") from None
                time.sleep(POLL)
        os.write(fd, b"\n")
        os.close(fd)

    def display(self, fmt: bytes) -> bytes:
        return self.tmux(b"display-message", b"-p", b"-t", b"t", fmt).rstrip(b"\n")

    def screen(self) -> bytes:
        return self.tmux(b"capture-pane", b"-p", b"-t", b"t")

    def lines(self) -> list[bytes]:
        """Every line shown so far that has left the screen (self.kept, which only grows) and
        the screen's lines, which are returned; wrapped rows are joined.

        tmux drops the oldest lines of its history once it is full, and a loaded machine
        can look late, after any number of lines. So each look moves the history into
        self.kept and clears it, in one command list: tmux runs a client's commands one
        after another, reading no output from the pane in between, so no line scrolls off
        unseen. A wrapped line cut by the history's end (its last row has no line end) is
        held in self.pending until the rest of it, at the top of the grid, is read."""
        out = self.tmux(b"display-message", b"-p", b"-t", b"t", b"#{history_size}",
                        b";", b"capture-pane", b"-p", b"-J", b"-S", b"-", b"-E", b"-1", b"-t", b"t",
                        b";", b"display-message", b"-p", b"-t", b"t", self.cut,
                        b";", b"capture-pane", b"-p", b"-J", b"-S", b"0", b"-t", b"t",
                        b";", b"clear-history", b"-t", b"t")
        size, _, rest = out.partition(b"\n")
        history, sep, screen = rest.rpartition(self.cut + b"\n")
        if not sep or not size.isdigit():
            raise StepFailed(f"tmux gave no history and screen: {_text(out[:200])!r}")
        if int(size) > 0:
            # Without history, -E -1 names the screen's first row: nothing is taken then.
            rows = (self.pending + history).split(b"\n")
            self.pending = rows.pop()  # b"" unless the last row wraps onto the screen
            self.kept += rows
        shown = screen.split(b"\n")
        if shown and shown[-1] == b"":
            shown.pop()
        if self.pending:
            shown = [self.pending + (shown[0] if shown else b"")] + shown[1:]
        return shown

    def raw(self) -> bytes:
        """What the program wrote, without the starter's END_MARK."""
        data = self.raw_with_mark()
        return data[:-len(END_MARK)] if data.endswith(END_MARK) else data

    def raw_with_mark(self) -> bytes:
        try:
            with open(self.raw_path, "rb") as f:
                return f.read()
        except OSError:
            return b""

    def unread(self) -> int:
        """Bytes typed that the program could read and has not (TIOCINQ on the pane's
        terminal: in canonical mode only whole lines count, as only they can be read)."""
        import fcntl
        import termios
        if not hasattr(self, "tty"):
            self.tty = self.display(b"#{pane_tty}")
        try:
            fd = os.open(self.tty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
            try:
                return struct.unpack("i", fcntl.ioctl(fd, termios.TIOCINQ, b"\0\0\0\0"))[0]
            finally:
                os.close(fd)
        except OSError as e:
            raise StepFailed(f"cannot ask the terminal {_text(self.tty)} what is unread: "
                             f"{e.strerror}") from None

    def status(self) -> bytes | None:
        """"exit N" or "signal N" once the program has ended, else None."""
        try:
            with open(self.status_path, "rb") as f:
                data = f.read()
        except OSError:
            return None
        return data if data.endswith(b"\n") else None

    def kill(self):
        subprocess.run(self.base + [b"kill-server"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=TMUX_TIMEOUT)


def _poll(timeout: float, probe, what: str):
    """Calls probe until it answers (ok, shown) with ok, or fails at the deadline with the
    last thing shown."""
    deadline = time.monotonic() + timeout
    while True:
        ok, shown = probe()
        if ok:
            return
        if time.monotonic() > deadline:
            raise StepFailed(what, shown)
        time.sleep(POLL)


def run_step(t: Terminal, step: Step, case: TtyCase, subst):
    k, v = step.keyword, step.value
    if k == "keys":
        t.tmux(b"send-keys", b"-t", b"t", *v.split())
    elif k in ("text", "line"):
        t.tmux(b"send-keys", b"-t", b"t", b"-l", b"--", v)
        if k == "line":
            t.tmux(b"send-keys", b"-t", b"t", b"Enter")
    elif k == "hex":
        digits = re.sub(rb"\s+", b"", v)
        t.tmux(b"send-keys", b"-t", b"t", b"-H",
               *[digits[i:i + 2] for i in range(0, len(digits), 2)])
    elif k in ("wait", "wait-count"):
        count = 1
        if k == "wait-count":
            n, v = v.split(None, 1)
            count = int(n)
        regex = _line_regex(v)
        # Kept lines never change: each is counted once, the screen at every look.
        seen = [0, 0]  # kept lines counted, matches in them

        def probe():
            shown = t.lines()
            while seen[0] < len(t.kept):
                seen[1] += len(regex.findall(t.kept[seen[0]]))
                seen[0] += 1
            found = seen[1] + sum(len(regex.findall(line)) for line in shown)
            return found >= count, b""
        _poll(case.timeout, probe, f"no {_text(v)!r} (x{count}) on the screen")
    elif k == "screen":
        expected = _trim_screen(step.content)

        def probe():
            ok, diff = e2e_runner.compare_output(expected, _trim_screen(t.screen()))
            return ok, b"--- screen diff ---\n" + diff
        _poll(case.timeout, probe, "the screen differs")
    elif k in ("cursor", "cursor-visible", "alternate", "foreground"):
        fmt, want, what = {
            "cursor": (b"#{cursor_x} #{cursor_y}", b" ".join(v.split()), "cursor (column row)"),
            "cursor-visible": (b"#{cursor_flag}", b"1" if v == b"on" else b"0", "cursor visible"),
            "alternate": (b"#{alternate_on}", b"1" if v == b"on" else b"0", "alternate screen"),
            "foreground": (b"#{pane_current_command}", v, "foreground program"),
        }[k]
        last = [b""]

        def probe():
            last[0] = t.display(fmt)
            return last[0] == want, b""
        try:
            _poll(case.timeout, probe, "")
        except StepFailed:
            raise StepFailed(f"{what} is {_text(last[0])!r}, not {_text(want)!r}") from None
    elif k == "output":
        wanted = _unescape(v, step.lineno)
        _poll(case.timeout, lambda: (wanted in t.raw(), b""),
              f"no {_text(v)!r} in the raw output")
    elif k == "no-output":
        if _unescape(v, step.lineno) in t.raw():
            raise StepFailed(f"{_text(v)!r} is in the raw output")
    elif k == "exit":
        # The status the pane's starter recorded (see pane_main): tmux's own can be lost.
        _poll(case.timeout, lambda: (t.status() is not None, b""), "the program did not end")
        # The starter wrote END_MARK before the status: once it is in the raw output, so is
        # everything the program wrote, and the steps after this one see all of it.
        _poll(case.timeout, lambda: (t.raw_with_mark().endswith(END_MARK), b""),
              "the program's output did not reach the raw output")
        how, n = t.status().split()
        if how == b"signal":
            raise StepFailed(f"the program died from signal {_text(n)}")
        if n != v:
            raise StepFailed(f"exit status {_text(n)}, expected {_text(v)}")
    elif k == "keys-read":
        _poll(case.timeout, lambda: (t.unread() == 0, b""),
              "the program did not read every key sent")
    elif k == "touch":
        path = os.path.join(subst(b"{TMP}"), v)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "ab"):
            pass
    elif k == "compare":
        path = os.path.join(subst(b"{TMP}"), subst(v))

        def probe():
            try:
                with open(path, "rb") as f:
                    actual = f.read()
            except OSError as e:
                return False, _bytes(f"--- {_text(v)}: {e.strerror} ---\n")
            ok, diff = e2e_runner.compare_output(step.content, actual)
            return ok, _bytes(f"--- {_text(v)} diff ---\n") + diff
        _poll(case.timeout, probe, f"file {_text(v)} differs")
    else:  # pragma: no cover - the parser admits no other step
        raise StepFailed(f"unknown step {k}")


# --------------------------------------------------------------------------
# The pane's starter
#
# tmux itself runs this in the pane, in front of the program. It waits for the FIFO, then
# runs the program the way a job-control shell does: in a process group of its own that is
# the terminal's foreground, so Ctrl-C reaches the program alone and tmux names the program
# as the foreground command. It records how the program ended, because tmux's own record
# (#{pane_dead_status}) can be lost: when the pane's terminal closes, tmux runs the utmp
# helper with SIGCHLD at its default for a moment, and a child ending then is never reaped.


def pane_main(fifo: bytes, status_path: bytes, argv: list[bytes]) -> int:
    import signal
    with open(fifo, "rb") as f:
        f.readline()
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # the program's Ctrl-C is not the starter's
    pid = os.fork()
    if pid == 0:
        try:
            os.setpgid(0, 0)
            signal.signal(signal.SIGTTOU, signal.SIG_IGN)
            os.tcsetpgrp(0, os.getpid())
            # What Python ignores would stay ignored in the program.
            for sig in (signal.SIGTTOU, signal.SIGPIPE, signal.SIGXFSZ, signal.SIGINT):
                signal.signal(sig, signal.SIG_DFL)
            os.execv(argv[0], argv)
        except BaseException as e:  # noqa: BLE001 - the child must never return
            os.write(2, _bytes(f"tty_runner: cannot start {_text(argv[0])}: {e}\n"))
        os._exit(127)
    try:
        os.setpgid(pid, pid)
    except OSError:
        pass  # the child has done it, or has already started the program
    _, status = os.waitpid(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    # The mark goes after everything the program wrote. Output the program left stopped
    # (Ctrl-S) is started again, and a write from outside the foreground group is let through.
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    try:
        import termios
        termios.tcflow(1, termios.TCOON)
        os.write(1, END_MARK)
    except OSError:
        pass  # the terminal is gone: the exit step says the output did not end
    tmp = status_path + b".new"
    with open(tmp, "wb") as f:
        f.write(b"signal %d\n" % -code if code < 0 else b"exit %d\n" % code)
    os.rename(tmp, status_path)
    return 128 - code if code < 0 else code


# --------------------------------------------------------------------------
# Running


def _env(case: TtyCase, subst) -> dict[bytes, bytes]:
    env = dict(os.environb)
    for name in list(env):
        # The project's own settings and the developer's locale stay out of the case.
        if name.lower().startswith(b"orvel") or name.startswith(b"LC_") or name == b"LANGUAGE":
            del env[name]
    env[b"LANG"] = b"C.UTF-8"
    env[b"TERM"] = b"xterm"
    for name, val in case.env:
        env[name] = subst(val)
    return env


def run_case(path: Path, bin_dir: Path | None, default_timeout: float,
             stress: bool = False) -> e2e_runner.Result:
    name = path.name.removesuffix(".tty")
    try:
        case = parse_tty(path, path.read_bytes(), default_timeout)
    except (CaseError, OSError) as e:
        return e2e_runner.Result(name, False, [f"bad case file: {e}"])
    if stress and not case.stress:
        return e2e_runner.Result(name, True, ["left out of the collector stress build"],
                                 skipped=True)
    if not case.root and os.geteuid() == 0:
        return e2e_runner.Result(name, True, ["left out when run as root (root writes anywhere)"],
                                 skipped=True)
    exe = e2e_runner.resolve_program(case.program, bin_dir)
    if exe is None:
        where = f" in {bin_dir}" if bin_dir and not case.program.startswith(b"/") else ""
        return e2e_runner.Result(name, False, [f"program not found{where}: {_text(case.program)}"])

    casedir = os.fsencode(path.resolve().parent)
    bindir = os.fsencode(bin_dir) if bin_dir else b""
    with tempfile.TemporaryDirectory(prefix="orvel-tty-") as tmp_str:
        tmp = os.fsencode(tmp_str)

        def subst(value: bytes) -> bytes:
            return e2e_runner._substitute(value, casedir, tmp, bindir)

        for rel, content in case.files:
            target = os.path.join(tmp, rel)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(content)
        cwd = tmp if case.cwd is None else os.path.join(tmp, subst(case.cwd))
        argv = [exe] + [subst(a) for a in case.args]
        t = None
        step = None
        try:
            t = Terminal(tmp, _env(case, subst))
            t.start(case.rows, case.cols, argv, cwd)
            t.release(time.monotonic() + max(case.timeout, START_TIMEOUT))
            for step in case.steps:
                run_step(t, step, case, subst)
            return e2e_runner.Result(name, True, [])
        except StepFailed as e:
            where = f"line {step.lineno} ({step.keyword}): " if step else ""
            details = e.details
            if t is not None:
                try:
                    details += b"--- screen ---\n" + _trim_screen(t.screen())
                except StepFailed:
                    pass
                raw = _visible(t.raw())
                details += b"--- raw output ---\n" + raw + (b"" if raw.endswith(b"\n") else b"\n")
            return e2e_runner.Result(name, False, [where + str(e)], details)
        finally:
            if t is not None:
                t.kill()


# --------------------------------------------------------------------------
# Self-test: (name, case text, should pass, byte strings the report must hold). The cases
# run /bin/sh, so the runner is checked without any program of the project.

SH = "%! program: /bin/sh\n"


def _self_test_table():
    return [
        ("screen-cursor-exit",
         SH + "%! args: -c 'printf \"one\\r\\ntwo 42\"; read x; echo \"got $x\"; exit 4'\n"
         "%! wait: two {INT}\n%! screen\none\ntwo {INT}\n%! cursor: 6 1\n"
         "%! line: abc\n%! wait: got abc\n%! exit: 4\n"
         "%! output: one\\x0d\\x0d\\x0atwo 42\n%! no-output: \\x07\n", True, []),
        ("screen-mismatch-shows-diff-screen-and-raw",
         SH + "%! args: -c 'printf \"left\\a\"; read x'\n%! timeout: 0.5\n%! screen\nright\n",
         False, [b"line 4 (screen): the screen differs", b"-right", b"+left",
                 b"--- screen ---\nleft\n", b"--- raw output ---\nleft\\x07"]),
        ("wait-count-and-hex",
         SH + "%! args: -c 'stty -echo; while read x; do echo \"[$x]\"; done'\n"
         "%! hex: 61 0d\n%! text: a\n%! keys: Enter\n%! wait-count: 2 [a]\n", True, []),
        ("wait-count-not-reached",
         SH + "%! args: -c 'echo once; read x'\n%! timeout: 0.5\n%! wait-count: 2 once\n",
         False, [b"no 'once' (x2) on the screen"]),
        ("exit-status-differs",
         SH + "%! args: -c 'exit 3'\n%! exit: 0\n", False, [b"exit status 3, expected 0"]),
        ("signal-death-fails",
         SH + "%! args: -c 'kill -TERM $$'\n%! exit: 143\n", False, [b"died from signal 15"]),
        ("fixture-compare-tmp-size",
         SH + "%! args: -c 'stty size > size; cat in > out'\n%! size: 40x5\n"
         "%! file: in\nx \x82\xa0\n%! exit: 0\n%! compare: size\n5 40\n"
         "%! compare: out\nx {ANY}\n", True, []),
        # Far more lines than tmux's history holds follow each awaited line (and the wrapped
        # one), and are all counted: a wait does not depend on when the runner looks.
        ("wait-after-long-output",
         SH + "%! args: -c 'echo first; seq 5000; printf \"%0150d\\n\" 7; seq 5000; "
         "echo first; seq 5000; read x'\n"
         "%! wait-count: 2 first\n%! wait: " + "0" * 149 + "7\n%! wait: 4999\n", True, []),
        ("wait-count-after-long-output-not-reached",
         SH + "%! args: -c 'echo first; seq 5000; read x'\n%! timeout: 0.5\n"
         "%! wait: 5000\n%! wait-count: 2 first\n", False, [b"no 'first' (x2) on the screen"]),
        # Once the program has ended, the raw output holds all it wrote.
        ("exit-then-whole-raw-output",
         SH + "%! args: -c 'seq 100000; echo LAST-LINE'\n%! exit: 0\n%! no-output: LAST-LINE\n",
         False, [b"'LAST-LINE' is in the raw output"]),
        ("keys-read-and-touch",
         SH + "%! args: -c 'read x; while [ ! -e d/go ]; do sleep 0.01; done; echo \"[$x]\"'\n"
         "%! line: abc\n%! keys-read\n%! touch: d/go\n%! wait: [abc]\n%! exit: 0\n", True, []),
        ("keys-not-read",
         SH + "%! args: -c 'exec sleep 60'\n%! timeout: 0.5\n%! line: abc\n%! keys-read\n",
         False, [b"did not read every key sent"]),
        ("bad-step-value", SH + "%! hex: 1\n", False, [b"bad case file"]),
        ("bare-step-with-value", SH + "%! keys-read: 1\n", False, [b"takes no value"]),
        ("misspelt-step", SH + "%! wiat: x\n", False, [b"unknown directive"]),
    ]


def self_test() -> int:
    out = sys.stdout.buffer
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="orvel-tty-self-") as root:
        for name, text, should_pass, needles in _self_test_table():
            path = Path(root) / f"{name}.tty"
            path.write_bytes(_bytes(text))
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
    return 0 if failed == 0 else 1


def main(argv=None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if argv[:1] == ["--pane"] and len(argv) >= 5 and argv[3] == "--":
        return pane_main(os.fsencode(argv[1]), os.fsencode(argv[2]),
                         [os.fsencode(a) for a in argv[4:]])
    ap = argparse.ArgumentParser(description="Run terminal .tty cases under tmux.")
    ap.add_argument("--bin-dir", type=Path, help="directory holding the built programs")
    ap.add_argument("--timeout", type=float, default=DEFAULT_TIMEOUT,
                    help=f"seconds each waiting step may take unless the case sets its own "
                         f"(default {DEFAULT_TIMEOUT:g})")
    ap.add_argument("--stress", action="store_true",
                    help="leave out the cases marked '%%! stress: off'")
    ap.add_argument("--self-test", action="store_true", help="check the runner itself")
    ap.add_argument("cases", nargs="*", type=Path, metavar="CASE_FILE")
    args = ap.parse_args(argv)
    # Cases crash programs on purpose: no core files.
    resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))
    if args.self_test:
        return self_test()
    if not args.cases:
        ap.error("no case files given")
    if args.bin_dir is not None:
        args.bin_dir = args.bin_dir.resolve()
    out = sys.stdout.buffer
    passed = failed = 0
    for path in args.cases:
        result = run_case(path, args.bin_dir, args.timeout, args.stress)
        out.write(result.report())
        out.flush()
        passed += result.passed
        failed += not result.passed
    out.write(_bytes(f"{passed} passed, {failed} failed\n"))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
