#!/usr/bin/env python3
"""The interrupt dialogue over pipes: conrun runs with its standard input and output on pipes;
the driver waits for a marker in the output, sends SIGINT, then writes the answers. Nothing
waits a fixed time: every step waits for the text it needs (with a timeout that fails the
test), and SIGINT is sent only once the loop is known to run.

    interrupt_pipes.py --bin-dir BUILD/bin
"""
import argparse
import fcntl
import os
import signal
import subprocess
import sys
import tempfile
import termios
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

    def taken(self):
        """Waits until the program has read every byte written to its standard input."""
        end = time.monotonic() + TIMEOUT
        while True:
            left = fcntl.ioctl(self.p.stdin.fileno(), termios.FIONREAD, b"\0\0\0\0")
            if int.from_bytes(left, sys.byteorder) == 0:
                return
            if time.monotonic() > end:
                raise AssertionError("standard input not read:\n%s" % self.out.decode("latin-1"))
            time.sleep(0.01)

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
    s.taken()  # an interrupt before that would be the answer to the dialogue's question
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


def read_in_progress(conrun, d):
    """An interrupt during read/1 opens the dialogue; a break level opened there runs a goal
    that asks for a collection (the collectors are held off: it does nothing), and after
    unbreak the read takes its term."""
    s = Session([conrun, "-nologo"], d)
    s.send(b"?- write(ready), nl, s_flush, read(X), write(got(X)), nl.\n")
    s.wait_for(b"ready\n|: ")  # read's prompt: the read is about to block
    s.interrupt()
    s.wait_for(b" INTERRUPT\n" + PROMPT)
    s.send(b"b\n?- s_greclaim, s_reclaim, write(inner), nl.\n?- unbreak.\n")
    s.wait_for(b"inner\nyes\n")
    s.send(b"foo.\n")
    s.wait_for(b"got(foo)\n")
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


def child_broken_source(conrun, d):
    """Under -child an interrupt while the next request is awaited from a FIFO that a request
    saw aborts that read (status(read,255)) and leaves the FIFO broken: it is closed, and the
    requests come from standard input again, instead of each read of it answering error 2 for
    ever. The test holds the FIFO open as its writer and writes nothing."""
    fifo = os.path.join(d, "requests")
    os.mkfifo(fifo)
    s = Session([conrun, "-child"], d)
    s.send(b"see(requests).\n")
    writer = os.open(fifo, os.O_WRONLY)  # the see waits for a writer
    try:
        s.wait_for(b"status(exec,succ).\n")
        s.interrupt()  # before or during the wait for the next request: the read answers it
        s.wait_for(b"status(read,255).\n")
        s.send(b"[X = 1, f(X)].\n")
        try:
            s.wait_for(b"f(1).\n")
        except AssertionError:
            s.p.kill()  # a child reading the FIFO for ever: its replies, cut short
            raise AssertionError("no f(1) in output:\n%s..." % s.out[:300].decode("latin-1"))
        assert b"status(read,2)" not in s.out, s.out[:300]
    finally:
        os.close(writer)
    code = s.finish()
    assert code == 0, code


# clock_nanosleep and nanosleep on x86-64, as /proc/PID/task/TID/syscall shows them.
SLEEP_CALLS = (b"230", b"35")


def wait_for_sleeping_thread(pid):
    """Waits until a thread of pid other than its first sleeps in the system."""
    end = time.monotonic() + TIMEOUT
    while True:
        for tid in os.listdir("/proc/%d/task" % pid):
            if int(tid) == pid:
                continue
            try:
                with open("/proc/%d/task/%s/syscall" % (pid, tid), "rb") as f:
                    if f.read().split(b" ", 1)[0] in SLEEP_CALLS:
                        return
            except OSError:
                pass  # the thread ended, or its state cannot be read yet
        if time.monotonic() > end:
            raise AssertionError("no thread of %d sleeps" % pid)
        time.sleep(0.01)


def api_call_in_progress(conrun, d):
    """An interrupt while the API worker sleeps in a called function (2 s): the engine keeps
    waiting for the reply and the call ends with kind 0 and its result; then the dialogue
    opens as for any interrupt, and c lets the query finish."""
    library = os.path.join(os.path.dirname(conrun), "libapitest.so")
    with open(os.path.join(d, "api_sleep.pl"), "w") as f:
        f.write("sleep_call :- winLoadLibrary('%s', H),\n"
                "   winGetProcAddress(H, apitest_sleep_ms, A),\n"
                "   winCallApi(A, [2000], K, V, _, _, _), write(slept(K, V)), nl.\n" % library)
    s = Session([conrun, "-nologo"], d)
    s.send(b"?- ['api_sleep.pl'].\n?- sleep_call.\n")
    wait_for_sleeping_thread(s.p.pid)
    s.interrupt()
    s.wait_for(b" INTERRUPT\n" + PROMPT)
    assert b"slept" not in s.out, s.out
    s.send(b"c\n")
    s.wait_for(b"slept(0,2000)\nyes\n")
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
        for case in (normal_family, debug_family, read_in_progress, child,
                     child_broken_source, api_call_in_progress):
            try:
                case(conrun, d)
                print("PASS", case.__name__)
            except (AssertionError, subprocess.TimeoutExpired) as e:
                failed += 1
                print("FAIL", case.__name__, e)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
