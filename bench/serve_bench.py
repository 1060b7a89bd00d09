#!/usr/bin/env python3
"""zirori serve under load beside Debian's node exporter, on loopback.

Stalled clients: N connections each send part of a head and stall,
reopening when closed, while a normal GET /metrics is probed every 0.25 s:
the probe's median and p99, the service's RSS growth, and whether it stayed
alive. Then normal clients (wrk) at 1, 50 and 200 concurrent: requests per
second of each service and their ratio. One run; not a test.

Usage: serve_bench.py ZIRORI            (the tool, run with --sim)
       serve_bench.py stall PORT N SECONDS   (the stalling clients)
"""
import os
import re
import resource
import selectors
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PARTIAL_HEAD = b"GET /metrics HTTP/1.1\r\nHost: x\r\n"
STALLED = [0, 10, 14, 50, 1000, 2000]
CONCURRENT = [1, 50, 200]
FILE_LIMIT = 4096
PROBE_SECONDS = 12
WRK_SECONDS = 5


def stall(port, count, seconds):
    """Holds `count` partial heads open for `seconds`, reopening each one closed."""
    resource.setrlimit(resource.RLIMIT_NOFILE, (FILE_LIMIT, FILE_LIMIT))
    chooser = selectors.DefaultSelector()  # epoll

    def open_one():
        sock = socket.socket()
        sock.setblocking(False)
        try:
            sock.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        chooser.register(sock, selectors.EVENT_WRITE, "connecting")

    for _ in range(count):
        open_one()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for key, _ in chooser.select(timeout=0.1):
            sock = key.fileobj
            if key.data == "connecting":
                try:
                    sock.send(PARTIAL_HEAD)
                    chooser.modify(sock, selectors.EVENT_READ, "stalled")
                    continue
                except OSError:
                    pass
            else:
                try:
                    if sock.recv(65536):
                        continue
                except OSError:
                    pass
            chooser.unregister(sock)
            sock.close()
            open_one()


def probe(port):
    """One GET /metrics on a new connection: seconds to the whole answer, or None."""
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=30) as sock:
            sock.settimeout(30)
            sock.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            data = b""
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                data += chunk
        return time.monotonic() - start if data.startswith(b"HTTP/1.1 200") else None
    except OSError:
        return None


def rss_kib(pid):
    try:
        for line in open("/proc/%d/status" % pid):
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def under_stall(service, port, count):
    """The probe's median and p99 (ms), the RSS growth (MiB) and whether the service lived."""
    baseline = rss_kib(service.pid)
    stallers = subprocess.Popen([sys.executable, __file__, "stall", str(port), str(count), str(PROBE_SECONDS + 3)])
    time.sleep(2)  # the connections open
    times, failed, peak = [], 0, baseline
    end = time.monotonic() + PROBE_SECONDS
    while time.monotonic() < end and service.poll() is None:
        started = time.monotonic()
        took = probe(port)
        if took is None:
            failed += 1
        else:
            times.append(took * 1000)
        peak = max(peak, rss_kib(service.pid))
        time.sleep(max(0, 0.25 - (time.monotonic() - started)))
    stallers.wait()
    alive = service.poll() is None
    if not times:
        return None, None, (peak - baseline) / 1024, alive, failed
    return statistics.median(times), percentile(times, 0.99), (peak - baseline) / 1024, alive, failed


def requests_per_second(port, connections):
    """Answers of status 200 per second, and what else wrk saw (node-exporter
    answers 503 past its --web.max-requests)."""
    out = subprocess.run(["wrk", "-t", str(min(4, connections)), "-c", str(connections), "-d", "%ds" % WRK_SECONDS,
                          "http://127.0.0.1:%d/metrics" % port], capture_output=True, text=True, timeout=60).stdout
    done = re.search(r"(\d+) requests in ([0-9.]+)(m?s)", out)
    if not done:
        return 0.0, "no result from wrk"
    seconds = float(done.group(2)) / (1000 if done.group(3) == "ms" else 1)
    refused = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    refused = int(refused.group(1)) if refused else 0
    errors = re.search(r"Socket errors: .*", out)
    notes = ("%d not 2xx; " % refused if refused else "") + (errors.group(0) if errors else "")
    return (int(done.group(1)) - refused) / seconds, notes


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def limited():
    resource.setrlimit(resource.RLIMIT_NOFILE, (FILE_LIMIT, FILE_LIMIT))


def start(command, port):
    service = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=limited)
    for _ in range(100):
        if probe(port) is not None:
            return service
        time.sleep(0.1)
    service.kill()
    sys.exit("could not start: %s" % " ".join(command))


def measure(name, command, port):
    service = start(command, port)
    rows = {}
    for count in STALLED:
        if service.poll() is not None:
            rows[count] = (None, None, 0, False, 0)
            continue
        rows[count] = under_stall(service, port, count)
        print("  %s, %d stalled: %s" % (name, count, rows[count]), flush=True)
        time.sleep(6)  # the stalled connections time out or are closed
    rps = {}
    for connections in CONCURRENT:
        rps[connections] = requests_per_second(port, connections) if service.poll() is None else (0.0, "exited")
        print("  %s, %d concurrent: %.0f requests/s %s" % (name, connections, *rps[connections]), flush=True)
    alive = service.poll() is None
    service.kill()
    service.wait()
    return rows, rps, alive


def cell(row):
    median, p99, growth, alive, failed = row
    if median is None:
        return "no answer" + ("" if alive else ", exited")
    text = "%.1f / %.1f ms, +%.1f MiB" % (median, p99, growth)
    if failed:
        text += ", %d probes failed" % failed
    return text + ("" if alive else ", exited")


def main():
    zirori = sys.argv[1]
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (FILE_LIMIT, max(FILE_LIMIT, hard)))
    work = tempfile.mkdtemp(prefix="zirori-serve-bench-")
    os.environ["ZIRORI_SIM_STATE"] = os.path.join(work, "state.json")
    try:
        results = {}
        port = free_port()
        results["zirori serve"] = measure(
            "zirori serve", [zirori, "--sim", "serve", "--listen", "127.0.0.1:%d" % port, "--port", "FAST"], port)
        exporter = shutil.which("prometheus-node-exporter")
        if exporter:
            port = free_port()
            results["node-exporter"] = measure(
                "node-exporter", [exporter, "--web.listen-address=127.0.0.1:%d" % port], port)
        else:
            print("prometheus-node-exporter is not installed: zirori serve alone")
    finally:
        shutil.rmtree(work, ignore_errors=True)

    names = list(results)
    print("\nGET /metrics every 0.25 s beside N stalled clients (file limit %d): median / p99, RSS growth" % FILE_LIMIT)
    print("| stalled clients | " + " | ".join(names) + " |")
    print("|---|" + "---|" * len(names))
    for count in STALLED:
        print("| %d | " % count + " | ".join(cell(results[name][0][count]) for name in names) + " |")
    print("\nNormal clients (wrk, %d s each): answers 200 per second" % WRK_SECONDS)
    print("| concurrent | " + " | ".join(names) + (" | ratio |" if len(names) == 2 else " |"))
    print("|---|" + "---|" * (len(names) + (1 if len(names) == 2 else 0)))
    for connections in CONCURRENT:
        values = [results[name][1][connections][0] for name in names]
        line = "| %d | " % connections + " | ".join("%.0f" % value for value in values)
        if len(names) == 2:
            line += " | %.1f×" % (values[0] / values[1] if values[1] else float("inf"))
        print(line + " |")
    for name in names:
        print("%s: %s at the end" % (name, "alive" if results[name][2] else "exited"))


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "stall":
        stall(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]))
    else:
        main()
