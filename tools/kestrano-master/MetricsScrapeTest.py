#!/usr/bin/env python3
"""kestrano-master's figures as Prometheus reads them.

Starts the master with --metrics on free ports, crawls its list, sends it
malformed requests and more than its budget allows, reloads the list well
and badly, and scrapes /metrics with a real HTTP client after each step,
parsing it with Prometheus's own text parser. Another master starts on a
list whose reads a preloaded library holds back, for its figures before the
list is whole, and a third is given a list that looks half written. Meanwhile an HTTP client that
never finishes its request holds a connection open: answers must not wait
for it. A fourth is scraped from several connections at once while its
list is reloaded, well and badly, many times: each scrape must be one
moment of the list and its loads. Last, a master runs under a /proc that
shows the process alone, as a service's sandbox mounts it (ProcSubset=pid):
its own figures must still be true, or left out. Arguments: the
kestrano-master program, and the library that
stalls reads of a "*.stall" file until a file of that name and ".go" is there.

Given --running HOST PORT METRICS_PORT instead, it checks a master that runs
already, on another system say: one request is answered and counted, and no
other page than /metrics is served.
"""

import os
import re
import signal
import http.client
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

RUNNING = sys.argv[1] == "--running"
MASTER, READ_STALL = (None, None) if RUNNING else sys.argv[1:3]
SERVERS = 5
# Long enough for a busy machine; every wait ends as soon as its event comes.
DEADLINE_SECONDS = 60
HEADER = b"\xff\xff\xff\xff\x66\x0a"
ENTRY_SIZE = 6


def fail(message):
    sys.exit("metrics test: " + message)


def list_text(count):
    return "".join(f"10.0.0.{n}:{n}\n" for n in range(1, count + 1)).encode()


def replace(path, text):
    """Writes the list beside path and renames it over, as an operator would."""
    with open(path + ".new", "wb") as new:
        new.write(text)
    os.rename(path + ".new", path)


def start(arguments, environment=None):
    return subprocess.Popen([MASTER, *arguments], stderr=subprocess.PIPE, text=True, env=environment)


def wait_for_ports(master):
    """Reads the master's log until it names both its ports."""
    udp = http = None
    while udp is None or http is None:
        line = master.stderr.readline()
        if not line:
            fail(f"the master ended before it served (exit {master.wait()})")
        if found := re.search(r"metrics on http://127\.0\.0\.1:(\d+)/metrics", line):
            http = int(found[1])
        if found := re.search(r"serving .* on 127\.0\.0\.1:(\d+)", line):
            udp = int(found[1])
    return udp, http


def scrape(url):
    with urllib.request.urlopen(url, timeout=DEADLINE_SECONDS) as response:
        kind = response.headers["Content-Type"]
        if not kind.startswith("text/plain; version=0.0.4"):
            fail(f"served as {kind}")
        text = response.read().decode()
    figures = {}
    for family in text_string_to_metric_families(text):
        for sample in family.samples:
            labels = ",".join(f'{key}="{label}"' for key, label in sorted(sample.labels.items()))
            figures[sample.name + (f"{{{labels}}}" if labels else "")] = (sample.value, family.type)
    return figures


def scrape_until(url, done):
    """Scrapes until done(figures) holds: a request the master drops leaves no
    other trace to wait for."""
    end = time.monotonic() + DEADLINE_SECONDS
    while time.monotonic() < end:
        figures = scrape(url)
        if done(figures):
            return figures
        time.sleep(0.05)
    fail(f"never reached what was awaited; last scrape: {figures}")


def value(figures, name):
    return figures["kestrano_master_" + name][0]


def request(seed):
    return b"1\xff" + seed + b"\x00\x00"


def crawl(udp, port):
    """Asks page after page to the end of the list; the servers and bytes received."""
    seed, servers, received = b"0.0.0.0:0", 0, 0
    for _ in range(SERVERS + 1):
        udp.sendto(request(seed), ("127.0.0.1", port))
        reply = udp.recv(2048)
        received += len(reply)
        entries = [reply[i:i + ENTRY_SIZE] for i in range(len(HEADER), len(reply), ENTRY_SIZE)]
        if entries[-1] == bytes(ENTRY_SIZE):
            return servers + len(entries) - 1, received
        servers += len(entries)
        last = entries[-1]
        seed = f"{last[0]}.{last[1]}.{last[2]}.{last[3]}:{int.from_bytes(last[4:], 'big')}".encode()
    fail("the list never ended")


def expect(figures, wanted):
    for name, (number, kind) in wanted.items():
        got = figures.get("kestrano_master_" + name)
        if got != (number, kind):
            fail(f"{name} is {got}, not {(number, kind)}")


def answers_and_refusals(folder):
    path = os.path.join(folder, "servers.txt")
    replace(path, list_text(SERVERS))
    started = time.time()
    # Budget for the crawl's 3 pages and one request that is malformed after a look at its start.
    master = start([path, "--listen", "127.0.0.1:0", "--metrics", "127.0.0.1:0", "--page", "2", "--rate", "4"])
    try:
        check_figures(master, path, started)
    finally:
        if master.poll() is None:
            master.kill()


def check_figures(master, path, started):
    udp_port, http_port = wait_for_ports(master)
    url = f"http://127.0.0.1:{http_port}/metrics"
    stalled = socket.create_connection(("127.0.0.1", http_port))
    stalled.sendall(b"GET /metr")

    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    udp.settimeout(DEADLINE_SECONDS)
    servers, received = crawl(udp, udp_port)
    if servers != SERVERS:
        fail(f"crawled {servers} servers of {SERVERS}")
    # Long enough to pass the filter in the kernel, which drops shorter junk uncounted.
    for junk in (b"1\x03no terminator", b"1\x03\x00?", b"1\xffnot an address\x00\x00"):
        udp.sendto(junk, ("127.0.0.1", udp_port))
    for _ in range(2):
        udp.sendto(request(b"0.0.0.0:0"), ("127.0.0.1", udp_port))
    figures = scrape_until(url, lambda f: value(f, "requests_total") >= 8)
    expect(figures, {
        "requests_total": (8, "counter"), "answers_total": (3, "counter"), "last_pages_total": (1, "counter"),
        "servers_sent_total": (SERVERS, "counter"), "sent_bytes_total": (received, "counter"),
        "send_failures_total": (0, "counter"), "malformed_requests_total": (3, "counter"),
        'refused_requests_total{reason="source"}': (2, "counter"),
        'refused_requests_total{reason="total"}': (0, "counter"), "rate_shared_requests_total": (0, "counter"),
        "servers": (SERVERS, "gauge"), "reloads_total": (0, "counter"), "reload_failures_total": (0, "counter"),
        "last_reload_successful": (1, "gauge"),
    })
    loaded_at = value(figures, "last_reload_success_timestamp_seconds")
    if not started - 1 <= loaded_at <= time.time() + 1:
        fail(f"loaded at {loaded_at}, started at {started}")
    if not 0 <= value(figures, "last_reload_duration_seconds") < DEADLINE_SECONDS:
        fail("a load took no sensible time")
    print(f"scraped after the crawl, the junk and the refusals:\n{urllib.request.urlopen(url).read().decode()}")

    replace(path, list_text(SERVERS + 2))
    master.send_signal(signal.SIGHUP)
    figures = scrape_until(url, lambda f: value(f, "servers") == SERVERS + 2)
    if value(figures, "reloads_total") < 1 or value(figures, "last_reload_success_timestamp_seconds") < loaded_at:
        fail(f"a reload that was taken is not counted: {figures}")
    replace(path, b"not a server\n")
    master.send_signal(signal.SIGHUP)
    figures = scrape_until(url, lambda f: value(f, "reload_failures_total") >= 1)
    expect(figures, {"servers": (SERVERS + 2, "gauge"), "last_reload_successful": (0, "gauge")})

    expect_only_metrics_served("127.0.0.1", http_port)
    end_cleanly(master)
    stalled.close()


def end_cleanly(master):
    """Ends the master as an operator would; it must end with 0."""
    master.terminate()
    if master.wait(DEADLINE_SECONDS) != 0:
        fail("the master did not end cleanly")


def expect_only_metrics_served(host, http_port):
    try:
        urllib.request.urlopen(f"http://{host}:{http_port}/", timeout=DEADLINE_SECONDS)
        fail("served a page other than /metrics")
    except urllib.error.HTTPError as error:
        if error.code != 404:
            fail(f"another page gave {error.code}")


def running_master(host, port, http_port):
    """One request to a master that runs already, answered and then counted:
    the master counts an answer once it is sent."""
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.settimeout(DEADLINE_SECONDS)
    udp.sendto(request(b"0.0.0.0:0"), (host, port))
    udp.recv(2048)
    url = f"http://{host}:{http_port}/metrics"
    figures = scrape_until(url, lambda f: value(f, "answers_total") >= 1)
    expect(figures, {"requests_total": (1, "counter"), "answers_total": (1, "counter")})
    print(f"scraped after one request:\n{urllib.request.urlopen(url).read().decode()}")
    expect_only_metrics_served(host, http_port)


def log_until(master, pattern):
    """Reads the master's log until a line matches; the match, or None when
    the master ended first."""
    while line := master.stderr.readline():
        if found := re.search(pattern, line):
            return found
    return None


def start_on_a_free_port(arguments, environment=None):
    """Starts the master listening on a port found free, and the metrics port
    it logs. Should another program take the port meanwhile, the master
    cannot listen, ends before it serves metrics, and is started again on
    another."""
    for _ in range(5):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            probe.bind(("127.0.0.1", 0))
            udp_port = probe.getsockname()[1]
        master = start([*arguments, "--listen", f"127.0.0.1:{udp_port}", "--metrics", "127.0.0.1:0"], environment)
        if found := log_until(master, r"metrics on http://127\.0\.0\.1:(\d+)/metrics"):
            return master, udp_port, int(found[1])
        master.wait()
    fail("found no free port to listen on")


def preloading(library):
    """The environment, with library preloaded; under AddressSanitizer it
    comes before the sanitizer's runtime, which it allows when told."""
    sanitizer = os.environ.get("ASAN_OPTIONS")
    return dict(os.environ, LD_PRELOAD=library,
                ASAN_OPTIONS=(sanitizer + ":" if sanitizer else "") + "verify_asan_link_order=0")


def before_the_list(folder):
    """The list's reads stall until the test lets them go on: until then the
    master is bound but has loaded nothing."""
    path = os.path.join(folder, "servers.stall")
    with open(path, "wb") as stalled:
        stalled.write(list_text(SERVERS))
    master, udp_port, http_port = start_on_a_free_port([path], preloading(READ_STALL))
    try:
        url = f"http://127.0.0.1:{http_port}/metrics"
        figures = scrape(url)
        expect(figures, {"last_reload_successful": (0, "gauge"), "servers": (0, "gauge"),
                         "last_reload_success_timestamp_seconds": (0, "gauge")})
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for _ in range(2):
            udp.sendto(request(b"0.0.0.0:0"), ("127.0.0.1", udp_port))
        figures = scrape_until(url, lambda f: value(f, "requests_total") >= 2)
        expect(figures, {"requests_total": (2, "counter"), "early_requests_total": (2, "counter"),
                         "answers_total": (0, "counter")})
        with open(path + ".go", "wb"):
            pass
        figures = scrape_until(url, lambda f: value(f, "servers") == SERVERS)
        expect(figures, {"last_reload_successful": (1, "gauge"), "reload_failures_total": (0, "counter")})
        end_cleanly(master)
        if "left 2 unanswered that came before the list was ready" not in master.stderr.read():
            fail("the summary does not count the requests that came before the list")
    finally:
        if master.poll() is None:
            master.kill()


def half_written(folder):
    """A list replaced by one whose last line has no break yet is waited for,
    not failed; once its line ends it is taken."""
    path = os.path.join(folder, "servers.txt")
    replace(path, list_text(SERVERS))
    master = start([path, "--listen", "127.0.0.1:0", "--metrics", "127.0.0.1:0"])
    try:
        url = f"http://127.0.0.1:{wait_for_ports(master)[1]}/metrics"
        replace(path, b"10.0.0.1:1\n10.0.0.2:2")
        if not log_until(master, "the last line has no line break"):
            fail(f"the master ended before it saw the unfinished list (exit {master.wait()})")
        with open(path, "ab") as unfinished:
            unfinished.write(b"\n")
        figures = scrape_until(url, lambda f: value(f, "servers") == 2)
        expect(figures, {"reloads_total": (1, "counter"), "reload_failures_total": (0, "counter"),
                         "last_reload_successful": (1, "gauge")})
        end_cleanly(master)
    finally:
        if master.poll() is None:
            master.kill()


# The figures of the list and its loads, as one scrape shows them.
LOAD_FIGURES = re.compile(r"^kestrano_master_(servers|reloads_total|reload_failures_total|last_reload_successful"
                          r"|last_reload_success_timestamp_seconds) (\S+)$", re.MULTILINE)
RELOAD_ROUNDS = 100


def load_figures(text):
    figures = {name: float(number) for name, number in LOAD_FIGURES.findall(text)}
    if len(figures) != 5:
        fail(f"a scrape without the figures of the list's loads:\n{text}")
    return figures


def torn(before, now):
    """What in two scrapes one after the other no list and its loads could
    show, whatever loads came between them; None if nothing. The list file
    watched may add loads of its own: nothing here counts on how many."""
    went = lambda name: now[name] - before[name]
    if went("reloads_total") < 0 or went("reload_failures_total") < 0:
        return "a count went back"
    if went("servers") != 0 and went("reloads_total") == 0:
        return "the servers changed, reloads_total not"
    if went("last_reload_success_timestamp_seconds") != 0 and went("reloads_total") == 0:
        return "the load time changed, reloads_total not"
    if went("last_reload_successful") != 0 and went("reloads_total") == 0 and went("reload_failures_total") == 0:
        return "last_reload_successful changed without a load counted"
    if went("reload_failures_total") > 0 and went("reloads_total") == 0 and now["last_reload_successful"] != 0:
        return "a failed load counted, last_reload_successful still 1"
    if went("reloads_total") > 0 and went("reload_failures_total") == 0 and now["last_reload_successful"] != 1:
        return "a reload counted, last_reload_successful still 0"
    # The good list of round k holds SERVERS + k servers, and k loads at least were taken for it.
    if now["servers"] - SERVERS > now["reloads_total"]:
        return "the servers of a list whose reload is not counted yet"
    return None


def scrape_all_along(port, source, stop, found):
    """Scrapes over one connection from source until stop is set, and adds
    to found each pair of scrapes that is torn, and the count of scrapes."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=DEADLINE_SECONDS,
                                            source_address=(source, 0))
    before, scrapes = None, 0
    while not stop.is_set():
        try:
            connection.request("GET", "/metrics")
            now = load_figures(connection.getresponse().read().decode())
        except (http.client.HTTPException, ConnectionError):
            connection.close()  # closed by the server: another connection, and the scrapes go on
            continue
        scrapes += 1
        if before is not None and (why := torn(before, now)):
            found.append(f"{why}: {before} then {now}")
        before = now
    connection.close()
    found.append(scrapes)


def scrapes_during_reloads(folder):
    """Reloads the list well and badly, RELOAD_ROUNDS times each, each time
    waiting for the log to say the load is over, while three clients scrape
    all along; no scrape may show the list of one moment with the loads of
    another."""
    path = os.path.join(folder, "servers.txt")
    replace(path, list_text(SERVERS))
    master = start([path, "--listen", "127.0.0.1:0", "--metrics", "127.0.0.1:0"])
    stop = threading.Event()
    found = []
    scrapers = []
    try:
        port = wait_for_ports(master)[1]
        # From addresses of their own, within the connections one address may hold.
        scrapers = [threading.Thread(target=scrape_all_along, args=(port, f"127.0.0.{n}", stop, found))
                    for n in (2, 3, 4)]
        for scraper in scrapers:
            scraper.start()
        for round in range(1, RELOAD_ROUNDS + 1):
            size = SERVERS + round
            replace(path, list_text(size))
            master.send_signal(signal.SIGHUP)
            if not log_until(master, rf"loaded {size} servers from "):
                fail(f"the master ended before it loaded round {round}'s list")
            replace(path, b"not a server\n")
            master.send_signal(signal.SIGHUP)
            if not log_until(master, rf"still serving the {size} servers loaded before"):
                fail(f"the master ended before it refused round {round}'s bad list")
    finally:
        stop.set()
        for scraper in scrapers:
            scraper.join()
        if master.poll() is None:
            master.kill()
    tears = [tear for tear in found if isinstance(tear, str)]
    if tears:
        fail(f"{len(tears)} torn scrapes during the reloads, the first: {tears[0]}")
    print(f"{sum(count for count in found if isinstance(count, int))} scrapes during "
          f"{2 * RELOAD_ROUNDS} reloads, none torn")


def port_taken(folder):
    path = os.path.join(folder, "servers.txt")
    replace(path, list_text(1))
    with socket.create_server(("127.0.0.1", 0)) as taken:
        master = start([path, "--listen", "127.0.0.1:0", "--metrics", f"127.0.0.1:{taken.getsockname()[1]}"])
        try:
            _, errors = master.communicate(timeout=DEADLINE_SECONDS)
        finally:
            if master.poll() is None:
                master.kill()
    if master.returncode != 1 or "cannot serve metrics on 127.0.0.1" not in errors:
        fail(f"a metrics port in use gave exit {master.returncode}: {errors}")


# Mounts a /proc of the process alone (no /proc/stat), in a mount namespace
# of its own, then runs the command.
HIDDEN_PROC = ["unshare", "--mount", "sh", "-c",
               'mount -t proc -o subset=pid,hidepid=invisible proc /proc && exec "$@"', "sh"]


def under_a_hidden_proc(folder):
    """A master whose /proc holds no /proc/stat, as under ProcSubset=pid and
    ProtectProc=invisible, still says when it started, since 1970."""
    probe = subprocess.run([*HIDDEN_PROC, "sh", "-c", "test ! -e /proc/stat && test -e /proc/self/stat"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        print(f"metrics test: skipped the master under a /proc of its own: {probe.stderr.strip()}")
        return
    path = os.path.join(folder, "servers.txt")
    replace(path, list_text(SERVERS))
    started = time.time()
    master = subprocess.Popen([*HIDDEN_PROC, MASTER, path, "--listen", "127.0.0.1:0", "--metrics", "127.0.0.1:0"],
                              stderr=subprocess.PIPE, text=True)
    try:
        figures = scrape(f"http://127.0.0.1:{wait_for_ports(master)[1]}/metrics")
        start_time = figures["process_start_time_seconds"][0]
        if not started - 1 <= start_time <= time.time() + 1:
            fail(f"under a /proc of its own, started at {start_time}, not about {started}")
        if figures["process_open_fds"][0] < 3 or figures["process_resident_memory_bytes"][0] <= 0:
            fail(f"under a /proc of its own, the process figures are {figures}")
        end_cleanly(master)
    finally:
        if master.poll() is None:
            master.kill()


if RUNNING:
    running_master(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
else:
    for check in (answers_and_refusals, before_the_list, half_written, port_taken, scrapes_during_reloads,
                  under_a_hidden_proc):
        with tempfile.TemporaryDirectory() as folder:
            check(folder)
print("metrics test: passed")
