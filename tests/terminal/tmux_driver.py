#!/usr/bin/env python3
"""Runs conrun on a real terminal: a private tmux server (its own socket in a temporary
directory) with a window of fixed size. The driver types keys, sends Ctrl-C, and waits for
text on the screen (its history included) with a timeout; it never sleeps a fixed time.

    tmux_driver.py --bin-dir BUILD/bin
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

TIMEOUT = 20.0
WIDTH, HEIGHT = 100, 40


class Terminal:
    def __init__(self, argv, cwd):
        self.socket = os.path.join(cwd, "tmux.sock")
        env = dict(os.environ, TERM="xterm", SHELL="/bin/sh", PS1="shell> ")
        self.env = env
        self.tmux("-f", "/dev/null", "new-session", "-d", "-x", str(WIDTH), "-y", str(HEIGHT),
                  "-c", cwd, *argv)
        self.tmux("set-option", "-g", "history-limit", "10000")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], env=self.env, check=True,
                              stdout=subprocess.PIPE, timeout=TIMEOUT).stdout.decode("latin-1")

    def screen(self):
        return self.tmux("capture-pane", "-p", "-J", "-S", "-")

    def type(self, text):
        self.tmux("send-keys", "-l", text)

    def enter(self):
        self.tmux("send-keys", "Enter")

    def line(self, text):
        self.type(text)
        self.enter()

    def ctrl_c(self):
        self.tmux("send-keys", "C-c")

    def wait_for(self, text, count=1):
        """Waits until text is on the screen at least count times."""
        end = time.monotonic() + TIMEOUT
        while True:
            shown = self.screen()
            if shown.count(text) >= count:
                return
            if time.monotonic() > end:
                raise AssertionError("no %r (x%d) on the screen:\n%s" % (text, count, shown))
            time.sleep(0.02)

    def wait_foreground(self, name):
        """Waits until the terminal's foreground process is the program called name."""
        end = time.monotonic() + TIMEOUT
        while True:
            shown = self.tmux("display-message", "-p", "#{pane_current_command}").strip()
            if shown == name:
                return
            if time.monotonic() > end:
                raise AssertionError("the foreground is %r, not %r" % (shown, name))
            time.sleep(0.02)

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


DIALOGUE = "Interrupting A(bort),B(reak),C(ontinue) or O(s level) ?"

# Ctrl-C makes the terminal drop the input not yet read, so it is sent only once the program
# is known to have taken every line typed: each step waits for text the program (not the
# terminal's echo) writes, or for the foreground process it runs.
LOOP_PL = """loop :- loop.
wait_go :- go, !.
wait_go :- wait_go.
go :- fail.
p :- q.
q.
"""


def long_query(t):
    """Ctrl-C during a long query: b opens a nested level, and after unbreak the interrupted
    query goes on (it ends once the level has asserted go); o starts a shell and exit goes
    back to the loop; a ends the query."""
    t.line("?- ['loop.pl'].")
    t.wait_for("yes")
    t.line("?- write(wait), write(ing), nl, wait_go, write(res), write(umed), nl.")
    t.wait_for("waiting")
    t.ctrl_c()
    t.wait_for(DIALOGUE)
    t.line("b")  # the answer is read as a line on this terminal
    t.wait_for("[1]")
    t.line("?- assertz(go), write(in_), write(level), nl.")  # no variables: no answer asked
    t.wait_for("in_level")
    t.line("?- unbreak.")
    t.wait_for("resumed")
    t.line("?- write(lo), write(oping), nl, loop.")
    t.wait_for("looping")
    t.ctrl_c()
    t.wait_for(DIALOGUE, 2)
    t.line("o")
    t.wait_for("shell> ")
    t.line("echo in_shell_$((40+2))")
    t.wait_for("in_shell_42")
    t.line("exit")
    t.wait_foreground("conrun")  # the shell has ended and given the terminal back
    t.ctrl_c()
    t.wait_for(DIALOGUE, 3)
    t.line("a")
    t.line("?- X = aft, write(X), write(er), nl.")
    t.wait_for("after")


def at_a_port(t):
    """Ctrl-C while the debugger waits at a port: "Invalid Command" and the port again."""
    t.line("?- ['loop.pl'].")
    t.wait_for("yes")
    t.line("?- trace.")
    t.wait_for("debug mode on")
    t.line("?- p.")
    t.wait_for("Try   : p ? ")
    t.ctrl_c()
    t.wait_for("Invalid Command")
    t.wait_for("Try   : p ? ", 2)
    t.line("a")
    t.line("?- X = aft, write(X), write(er), nl.")  # still tracing: l leaps on
    t.wait_for("write(er),nl ? ")
    t.line("l")
    t.wait_for("after")


def while_typing(t):
    """Ctrl-C while a query is typed abandons it."""
    t.wait_for("|")  # the first prompt: from here on an interrupt is caught
    t.type("?- write(never")
    t.wait_for("?- write(never")
    t.ctrl_c()
    t.wait_for(" ABORT")
    t.line("?- X = aft, write(X), write(er), nl.")
    t.wait_for("after")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin-dir", required=True)
    args = ap.parse_args()
    conrun = os.path.abspath(os.path.join(args.bin_dir, "conrun"))
    failed = 0
    for case in (long_query, at_a_port, while_typing):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "loop.pl"), "w") as f:
                f.write(LOOP_PL)
            t = Terminal([conrun, "-nologo"], d)
            try:
                case(t)
                print("PASS", case.__name__)
            except (AssertionError, subprocess.SubprocessError) as e:
                failed += 1
                print("FAIL", case.__name__, e)
            finally:
                t.close()
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
