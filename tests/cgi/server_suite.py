#!/usr/bin/env python3
"""The CGI programs behind a real web server: lighttpd runs each program file per request.

    server_suite.py --bin-dir DIR PROGRAM...

For each PROGRAM (webrun, weblang) found in DIR: a temporary tree holds a lighttpd
configuration (bound to 127.0.0.1 on a free port, mod_cgi with cgi.assign of ".plc" to the
program, its error and breakage logs, a request-size limit above the program's own cap),
the program files and a prolog.def. The server's URL normalisation is off, so that the
program gets the query as the client sent it (lighttpd otherwise writes %-escapes in upper
case). The configuration is checked with `lighttpd -tt`, the
server runs as a child in a session of its own (no controlling terminal) that dies with this
process, and a fixed set of requests goes to it with http.client. The server is stopped
whatever happens.
"""
import argparse
import ctypes
import http.client
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

TIMEOUT = 10  # seconds for every request

# Atoms, heap, local and global in units of 1024: the defaults, written out so that the cap
# below does not depend on them. The cap is min(heap, global) cells / 8 bytes.
PROLOG_DEF = "32 384 64 384\n"
BODY_CAP = 384 * 1024 // 8

ECHO = ("#!/usr/local/bin/webrun\n"
        "top_call :- write('Content-Type: text/plain'), nl, nl,\n"
        "    param_assoc_list(L), writeq(L), nl.\n")
MECAB = ("#!/usr/local/bin/webrun\n"
         "top_call :- write('Content-Type: text/plain'), nl, nl,\n"
         "    ( current_pred(mecab_new, 2) -> write(yes) ; write(no) ), nl.\n")

PR_SET_PDEATHSIG = 1


def die_with_parent():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_tree(root, program, port):
    www = os.path.join(root, "www")
    os.mkdir(www)
    for name, text in (("echo.plc", ECHO), ("mecab.plc", MECAB), ("prolog.def", PROLOG_DEF)):
        with open(os.path.join(www, name), "w") as f:
            f.write(text)
    conf = os.path.join(root, "lighttpd.conf")
    with open(conf, "w") as f:
        f.write(f'''server.document-root = "{www}"
server.bind = "127.0.0.1"
server.port = {port}
server.modules = ("mod_cgi")
server.errorlog = "{root}/error.log"
server.breakagelog = "{root}/breakage.log"
server.upload-dirs = ("{root}")
server.max-request-size = 1024
server.http-parseopts = ("url-normalize" => "disable")
cgi.assign = (".plc" => "{program}")
''')
    return conf


def wait_for_port(port, server, limit=5.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if server.poll() is not None:
            raise RuntimeError(f"lighttpd ended with {server.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"lighttpd does not answer on port {port}")


def request(port, method, path, body=None, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        r = conn.getresponse()
        return r.status, r.read()
    finally:
        conn.close()


def page(items):
    return items.encode() + b"\n"


FORM = {"Content-Type": "application/x-www-form-urlencoded"}


def cases(glue):
    """(label, method, path, body, headers, status, expected page or None)."""
    long_value = "b" * 300
    long_page = "[x,[" + ",".join(["98"] * 300) + "]]"
    under_cap = b"x=" + b"c" * (BODY_CAP - 2)
    return [
        ("empty value, lone name", "GET", "/echo.plc?a=&b", None, {}, 200, page("[a,'',b]")),
        ("number through name/2", "GET", "/echo.plc?n=007", None, {}, 200, page("[n,7]")),
        ("300 characters stay a code list", "GET", "/echo.plc?x=" + long_value, None, {}, 200,
         page(long_page)),
        ("lower-case escape fails", "GET", "/echo.plc?x=%e3%81%82", None, {}, 500, None),
        ("other methods fail", "PUT", "/echo.plc", b"x=1", FORM, 500, None),
        ("url-encoded body", "POST", "/echo.plc", b"x=1&y=%41", FORM, 200, page("[x,1,y,'A']")),
        ("raw CR LF in the body", "POST", "/echo.plc", b"a=1\r\n\r\nb=2", FORM, 200,
         page("[a,'1\n\nb',2]")),
        ("body above the cap", "POST", "/echo.plc", b"x=" + b"c" * (BODY_CAP - 1), FORM, 413,
         f"The request body is larger than {BODY_CAP} bytes.\n".encode()),
        ("body at the cap", "POST", "/echo.plc", under_cap, FORM, 200, None),
        ("language glue", "GET", "/mecab.plc", None, {}, 200, b"yes\n" if glue else b"no\n"),
    ]


def run_suite(program, glue):
    failures = []
    root = tempfile.mkdtemp(prefix="orvel-cgi-")
    server = None
    try:
        port = free_port()
        conf = write_tree(root, program, port)
        check = subprocess.run(["lighttpd", "-tt", "-f", conf], capture_output=True, text=True)
        if check.returncode != 0:
            return [f"lighttpd -tt: {check.stdout}{check.stderr}"]
        server = subprocess.Popen(["lighttpd", "-D", "-f", conf], stdin=subprocess.DEVNULL,
                                  start_new_session=True, preexec_fn=die_with_parent)
        wait_for_port(port, server)
        for label, method, path, body, headers, status, expected in cases(glue):
            try:
                got_status, got = request(port, method, path, body, headers)
            except (OSError, http.client.HTTPException) as e:
                failures.append(f"{label}: {e!r}")
                continue
            if got_status != status:
                failures.append(f"{label}: status {got_status}, expected {status}: {got[:200]!r}")
            elif expected is not None and got != expected:
                failures.append(f"{label}: page {got[:200]!r}, expected {expected[:200]!r}")
        with open(os.path.join(root, "breakage.log"), "rb") as f:
            log = f.read()
        # The programs' standard error: the refusal's line and nothing else.
        if log != f"The request body is larger than {BODY_CAP} bytes.\n".encode():
            failures.append(f"the breakage log is not the refusal alone: {log[-600:]!r}")
    finally:
        if server is not None:
            server.terminate()
            try:
                server.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        shutil.rmtree(root, ignore_errors=True)
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin-dir", required=True)
    ap.add_argument("programs", nargs="+")
    args = ap.parse_args()
    if not shutil.which("lighttpd"):
        print("lighttpd is not installed: run tools/install-deps.sh")
        return 1
    failed = False
    for name in args.programs:
        program = os.path.abspath(os.path.join(args.bin_dir, name))
        failures = run_suite(program, glue=name.endswith("lang"))
        for f in failures:
            print(f"FAIL {name}: {f}")
        print(f"{name}: {'failed' if failures else 'passed'}")
        failed = failed or bool(failures)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
