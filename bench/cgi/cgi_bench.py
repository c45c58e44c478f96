#!/usr/bin/env python3
"""The cost of a CGI request: one small page served by lighttpd in three forms, and webrun's
start-up measured on its own. A benchmark, not a test: it prints figures and judges nothing
but that the three pages agree.

    cgi_bench.py [--bin-dir DIR] [--requests N] [--direct-runs N] [--no-callgrind]

The page (a parameter written by html_call/1, then a short template) is served as a consulted
webrun program, as the same program with its predicates in a byte-code module compiled by
orvelpc, and, when swipl is installed, as a minimal SWI-Prolog CGI script. lighttpd runs on
127.0.0.1 at a free port with a generated configuration (the test suite's harness) and is
stopped on every path. Each form gets N requests from one client, then N from four clients at
once: requests per second, median and 95th-percentile latency. webrun run directly
(REQUEST_METHOD=GET, a program whose top_call is true) gives the start-up every request pays:
the median wall time of many runs, and callgrind's instruction count.
"""
import argparse
import http.client
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "cgi"))
import server_suite  # noqa: E402  (the harness: free port, server start and wait)

SCRIPT_LINE = "#!/usr/local/bin/webrun\n"
# The page's predicates: consulted as they stand, or compiled by orvelpc into a module.
PAGE_PREDICATES = """page :- write('Content-Type: text/html'), nl, nl,
    get_param(name, Name), assert(tmp_name(name, Name)),
    html_call(['<p>', Name, '</p>']), html_tmplate('page.tmpl').
"""
TEMPLATE = "<h1>Hello <TMPL_VAR NAME=name></h1>\n"
SWI_PAGE = """:- initialization(main, main).
main :- getenv('QUERY_STRING', Q), atomic_list_concat([_, Name], '=', Q),
    format("Content-Type: text/html~n~n<p>~w</p>~n<h1>Hello ~w</h1>~n", [Name, Name]).
"""
TRIVIAL = SCRIPT_LINE + "top_call(true).\n"
QUERY = "/{}?name=World"
EXPECTED = b"<p>World</p>\n<h1>Hello World</h1>\n"
CLIENTS = 4


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def make_tree(root, bin_dir, port, swipl):
    www = os.path.join(root, "www")
    os.mkdir(www)
    write(os.path.join(www, "page.tmpl"), TEMPLATE)
    write(os.path.join(www, "prolog.def"), server_suite.PROLOG_DEF)
    write(os.path.join(www, "consulted.plc"), SCRIPT_LINE + PAGE_PREDICATES + "top_call(page).\n")
    source = os.path.join(root, "page.pl")
    write(source, PAGE_PREDICATES)
    subprocess.run([os.path.join(bin_dir, "orvelpc"), "-p", "/byte", "/no_module", "/NOM", source],
                   check=True, capture_output=True)
    with open(os.path.join(root, "page.b")) as f:
        module = f.read()
    write(os.path.join(www, "bytecode.plc"), SCRIPT_LINE + "#bytecode.\n" + module + "top_call(page).\n")
    assign = f'".plc" => "{os.path.join(bin_dir, "webrun")}"'
    if swipl:
        write(os.path.join(www, "swi.pl"), SWI_PAGE)
        assign += f', ".pl" => "{swipl}"'
    conf = os.path.join(root, "lighttpd.conf")
    write(conf, f'''server.document-root = "{www}"
server.bind = "127.0.0.1"
server.port = {port}
server.modules = ("mod_cgi")
server.errorlog = "{root}/error.log"
server.breakagelog = "{root}/breakage.log"
cgi.assign = ({assign})
''')
    return conf


def fetch(port, path):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        conn.request("GET", path)
        r = conn.getresponse()
        return r.status, r.read()
    finally:
        conn.close()


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def load(port, path, requests, clients):
    """requests spread over the clients; (requests per second, median ms, p95 ms)."""
    latencies = []
    lock = threading.Lock()
    failures = []

    def client(n):
        mine = []
        for _ in range(n):
            t = time.perf_counter()
            status, body = fetch(port, path)
            mine.append(time.perf_counter() - t)
            if status != 200 or body != EXPECTED:
                failures.append((status, body[:100]))
        with lock:
            latencies.extend(mine)

    share = [requests // clients + (1 if i < requests % clients else 0) for i in range(clients)]
    threads = [threading.Thread(target=client, args=(n,)) for n in share]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.perf_counter() - start
    if failures:
        raise RuntimeError(f"{path}: {len(failures)} bad answers, first {failures[0]!r}")
    return (requests / elapsed, statistics.median(latencies) * 1000,
            percentile(latencies, 95) * 1000)


def direct_startup(bin_dir, runs, callgrind):
    """webrun on a program whose top_call is true: median wall ms, instruction count or None."""
    work = tempfile.mkdtemp(prefix="orvel-cgi-start-")
    try:
        write(os.path.join(work, "t.plc"), TRIVIAL)
        write(os.path.join(work, "prolog.def"), server_suite.PROLOG_DEF)
        env = dict(os.environ, REQUEST_METHOD="GET", QUERY_STRING="", SCRIPT_FILENAME="t.plc")
        webrun = os.path.join(bin_dir, "webrun")
        times = []
        for _ in range(runs):
            t = time.perf_counter()
            r = subprocess.run([webrun, "t.plc"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                               capture_output=True)
            times.append(time.perf_counter() - t)
            if r.returncode != 0:
                raise RuntimeError(f"webrun t.plc exited with {r.returncode}")
        count = None
        if callgrind and shutil.which("valgrind"):
            r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                webrun, "t.plc"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                               capture_output=True, text=True)
            for line in r.stderr.splitlines():
                if "Collected :" in line:
                    count = int(line.split(":")[-1])
        return statistics.median(times) * 1000, count
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin-dir", default=os.path.join(ROOT, "build", "release", "bin"))
    ap.add_argument("--requests", type=int, default=400)
    ap.add_argument("--direct-runs", type=int, default=200)
    ap.add_argument("--no-callgrind", action="store_true")
    args = ap.parse_args()
    bin_dir = os.path.abspath(args.bin_dir)
    if not shutil.which("lighttpd"):
        print("lighttpd is not installed: run tools/install-deps.sh")
        return 1
    swipl = shutil.which("swipl")
    root = tempfile.mkdtemp(prefix="orvel-cgi-bench-")
    server = None
    rows = []
    try:
        port = server_suite.free_port()
        conf = make_tree(root, bin_dir, port, swipl)
        server = subprocess.Popen(["lighttpd", "-D", "-f", conf], stdin=subprocess.DEVNULL,
                                  start_new_session=True, preexec_fn=server_suite.die_with_parent)
        server_suite.wait_for_port(port, server)
        forms = [("webrun, consulted", "consulted.plc"), ("webrun, byte code", "bytecode.plc")]
        if swipl:
            forms.append(("SWI-Prolog script", "swi.pl"))
        for label, name in forms:
            status, body = fetch(port, QUERY.format(name))
            if status != 200 or body != EXPECTED:
                print(f"{label}: status {status}, body {body[:200]!r}, expected {EXPECTED!r}")
                return 1
        for label, name in forms:
            for clients in (1, CLIENTS):
                rows.append((label, clients) + load(port, QUERY.format(name), args.requests, clients))
    finally:
        if server is not None:
            server.terminate()
            try:
                server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        shutil.rmtree(root, ignore_errors=True)
    print(f"One page through lighttpd, {args.requests} requests per row; the three bodies agree.")
    print()
    print("| page | clients | requests/s | median ms | p95 ms |")
    print("|---|---|---|---|---|")
    for label, clients, rate, median, p95 in rows:
        print(f"| {label} | {clients} | {rate:.0f} | {median:.1f} | {p95:.1f} |")
    if not swipl:
        print("(swipl not installed: no SWI-Prolog row)")
    wall, count = direct_startup(bin_dir, args.direct_runs, not args.no_callgrind)
    print()
    print(f"webrun start-up (top_call(true), run directly, median of {args.direct_runs}): "
          f"{wall:.2f} ms against the 10 ms target"
          + (f"; callgrind: {count:,} instructions" if count else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
