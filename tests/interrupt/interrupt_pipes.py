#!/usr/bin/env python3
"""The interrupt dialogue over pipes: conrun runs with its standard input and output on pipes;
the driver waits for a marker in the output, sends SIGINT, then writes the answers. Nothing
waits a fixed time: every step waits for the text it needs (with a timeout that fails the
test), and SIGINT is sent only once the loop is known to run.

    interrupt_pipes.py --bin-dir BUILD/bin
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

TIMEOUT = 20.0


class Session:
    def __init__(self, argv, cwd):
        self.p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, cwd=cwd)
        os.set_blocking(self.p.stdout.fileno(), False)
        self.out = b""
        self.seen = 0  # what wait_for has consumed

    def send(self, text):
        self.p.stdin.write(text)
        self.p.stdin.flush()

    def interrupt(self):
        self.p.send_signal(signal.SIGINT)

    def wait_for(self, text):
        """Waits until text appears after what earlier waits consumed."""
        end = time.monotonic() + TIMEOUT
        while True:
            try:
                chunk = self.p.stdout.read()
            except BlockingIOError:
                chunk = None
            if chunk:
                self.out += chunk
            i = self.out.find(text, self.seen)
            if i >= 0:
                self.seen = i + len(text)
                return
            if time.monotonic() > end or (chunk == b"" and self.p.poll() is not None):
                raise AssertionError("no %r in output:\n%s" % (text, self.out.decode("latin-1")))
            time.sleep(0.01)

    def finish(self):
        self.p.stdin.close()
        self.p.wait(timeout=TIMEOUT)
        os.set_blocking(self.p.stdout.fileno(), True)
        self.out += self.p.stdout.read()
        return self.p.returncode


PROMPT = b"Interrupting A(bort),B(reak),C(ontinue) or O(s level) ?"
DEBUG_PROMPT = b"Interrupting A(bort),B(reak),C(ontinue),T(race) or O(s level) ?"


def normal_family(conrun, d):
    """c lets the loop go on; t is invalid outside the debug family; a ends the query and the
    next one runs."""
    s = Session([conrun, "-nologo"], d)
    s.send(b"?- ['loop.pl'].\n?- write(go), nl, s_flush, loop.\n")
    s.wait_for(b"go\n")
    s.interrupt()
    s.wait_for(b" INTERRUPT\n" + PROMPT)
    s.send(b"c\n")  # the loop goes on until the next interrupt
    s.interrupt()
    s.wait_for(b" INTERRUPT\n" + PROMPT)
    s.send(b"t\n")
    s.wait_for(b"Invalid command\n" + PROMPT)
    s.send(b"a\n?- write(next), nl.\n")
    s.wait_for(b"next\nyes\n")
    code = s.finish()
    assert code == 0, code


def debug_family(conrun, d):
    """After debug/0 the prompt offers T(race); t switches tracing on and the next call stops
    at its Try port."""
    s = Session([conrun, "-nologo"], d)
    s.send(b"?- ['loop.pl'].\n?- debug.\n?- write(go), nl, s_flush, loop.\n")
    s.wait_for(b"go\n")
    s.interrupt()
    s.wait_for(b" INTERRUPT\n" + DEBUG_PROMPT)
    s.send(b"t\n")
    s.wait_for(b" [1] 0 Try   : loop ? ")
    s.send(b"a\n?- write(next), nl.\n")  # still tracing: l leaps on
    s.wait_for(b" [1] 0 Try   : write(next),nl ? ")
    s.send(b"l\n")
    s.wait_for(b"next\n")
    code = s.finish()
    assert code == 0, code


def child(conrun, d):
    """Under -child an interrupt aborts the running request (status(exec,255)); an idle child
    ignores it and answers the next request."""
    s = Session([conrun, "-child"], d)
    s.send(b"[assertz((loop :- loop)), ok].\n")
    s.wait_for(b"ok.\n")
    s.send(b"[(write(go), nl, s_flush, loop), x].\n")
    s.wait_for(b"go\n")  # the loop runs
    s.interrupt()
    s.wait_for(b"status(exec,255).\n")
    s.interrupt()  # idle
    s.send(b"[X = 1, f(X)].\n")
    s.wait_for(b"f(1).\n")
    code = s.finish()
    assert code == 0, code


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin-dir", required=True)
    args = ap.parse_args()
    conrun = os.path.abspath(os.path.join(args.bin_dir, "conrun"))
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "loop.pl"), "w") as f:
            f.write("loop :- loop.\n")
        failed = 0
        for case in (normal_family, debug_family, child):
            try:
                case(conrun, d)
                print("PASS", case.__name__)
            except (AssertionError, subprocess.TimeoutExpired) as e:
                failed += 1
                print("FAIL", case.__name__, e)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
