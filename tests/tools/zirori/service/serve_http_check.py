#!/usr/bin/env python3
"""zirori serve's HTTP side against clients that misbehave, on loopback.

Each bound of a request's head at its limit and one byte (or header) over;
Range ignored; NUL and bare CR refused; keep-alive; /-/healthy without an
exchange with the printer; one deadline for a whole head; a client that
does not read cut off; connections held open while others are answered; on
Linux 1,100 connections to a service started with a soft limit of 1,024
of descriptors, and a service out of descriptors shedding its
oldest idle connections.

Usage: serve_http_check.py WORK_FOLDER linux|windows TOOL_COMMAND...
"""
import json
import os
import resource
import shutil
import socket
import subprocess
import sys
import time

WORK, PLATFORM, TOOL = sys.argv[1], sys.argv[2], sys.argv[3:]
failures = []


def fail(message):
    print("FAIL", message)
    failures.append(message)


def start_service(name, limits=None):
    """zirori serve against the simulated printer, with these soft and hard
    limits of descriptors; its port and process."""
    out = os.path.join(WORK, name + ".out")
    preexec = None
    if limits is not None:
        preexec = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, limits)
    process = subprocess.Popen(
        TOOL + ["--sim", "serve", "--listen", "127.0.0.1:0", "--interval", "1", "--port", "FAST"],
        stdout=open(out, "w"), stderr=open(os.path.join(WORK, name + ".err"), "w"), preexec_fn=preexec)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        text = open(out).read()
        if "http://127.0.0.1:" in text:
            return int(text.split("http://127.0.0.1:")[1].split("/")[0]), process
        if process.poll() is not None:
            break
        time.sleep(0.1)
    process.kill()
    sys.exit("the service %s did not say where it listens" % name)


def connect(port, timeout=10):
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    sock.settimeout(timeout)
    return sock


def read_answer(sock, buffered=b""):
    """One answer (head and a body of its Content-Length); the bytes behind it."""
    data = buffered
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return None, data
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, value = line.split(":", 1)
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        rest += chunk
    answer = {"status": int(lines[0].split()[1]), "headers": headers, "body": rest[:length]}
    return answer, rest[length:]


def ask(port, head):
    """Sends one head on its own connection; the answer, or None."""
    with connect(port) as sock:
        try:
            sock.sendall(head)
            return read_answer(sock)[0]
        except OSError:
            return None


def closed_within(sock, seconds):
    """Whether the service closes `sock` (EOF or reset) within `seconds`."""
    sock.settimeout(seconds)
    try:
        while sock.recv(65536):
            pass
        return True
    except socket.timeout:
        return False
    except OSError:
        return True


def exchanges():
    state = json.load(open(os.path.join(WORK, "state.json")))
    return sum(port.get("exchanges", 0) for port in state.get("ports", {}).values())


def fill(count, char="e"):
    return (char * count).encode()


def check_bounds(port):
    # "Host: x" and its line end are 9 bytes; a header line is 10 bytes more
    # than its value; the request line below is 24 bytes and its query.
    def head(query=0, long=None, rest=None, count=0, extra=b""):
        text = b"GET /metrics?" + fill(query, "q") + b" HTTP/1.1\r\nHost: x\r\n"
        if long is not None:
            text += b"X-Long: " + fill(long) + b"\r\n"
        if rest is not None:
            text += b"X-Fill: " + fill(rest) + b"\r\n"
        text += b"".join(b"X-H-%03d: v\r\n" % i for i in range(count))
        return text + extra + b"Connection: close\r\n\r\n"

    # Connection: close is one more header of 19 bytes in each.
    cases = [
        ("request line at its bound", head(query=8192 - 24), 200),
        ("request line one byte over", head(query=8193 - 24), 414),
        ("request line never ending", b"GET /" + fill(9000, "a"), 414),
        ("header line at its bound", head(long=8182), 200),
        ("header line one byte over", head(long=8183), 431),
        ("64 headers", head(count=62), 200),
        ("65 headers", head(count=63), 431),
        ("headers at their bound", head(long=8182, rest=8171 - 19), 200),
        ("headers one byte over", head(long=8182, rest=8172 - 19), 431),
        ("header line never ending", b"GET / HTTP/1.1\r\nX-Endless: " + fill(40000, "d"), 431),
        ("NUL in a value", head(extra=b"X-Nul: a\0b\r\n"), 400),
        ("bare CR in a value", head(extra=b"X-Cr: a\rb\r\n"), 400),
        ("not HTTP", b"NONSENSE\r\n\r\n", 400),
    ]
    for name, request, status in cases:
        answer = ask(port, request)
        got = answer and answer["status"]
        if got != status:
            fail("%s: status %s, not %d" % (name, got, status))


def check_answers(port):
    whole = ask(port, b"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    ranges = ",".join("%d-%d" % (i, i) for i in range(1000))
    for name, value in [("one range", "bytes=0-10"), ("1,000 ranges", "bytes=" + ranges)]:
        request = b"GET /metrics HTTP/1.1\r\nHost: x\r\nRange: %s\r\nConnection: close\r\n\r\n" % value.encode()
        answer = ask(port, request)
        if not answer or answer["status"] != 200 or "content-range" in answer["headers"]:
            fail("Range, %s: %s" % (name, answer and (answer["status"], answer["headers"])))
        # The exposition grows while a scrape publishes query by query, so the
        # whole body is told from a slice (11 bytes) or a multipart answer (many
        # times the body) by its opening and its size within a factor of two.
        elif (not whole or not answer["body"].startswith(whole["body"][:40]) or
              not len(whole["body"]) // 2 <= len(answer["body"]) <= 2 * len(whole["body"])):
            fail("Range, %s: %d bytes, not the whole body" % (name, len(answer["body"])))

    head = ask(port, b"HEAD /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    if not head or head["status"] != 200 or int(head["headers"]["content-length"]) < 100:
        fail("HEAD /metrics: %s" % (head and head["headers"]))

    # A scrape that the requests above started may still be under way: wait
    # until the printer's count stands still, so that only /-/healthy is seen.
    before = exchanges()
    for _ in range(50):
        time.sleep(0.3)
        if exchanges() == before:
            break
        before = exchanges()
    for _ in range(20):
        healthy = ask(port, b"GET /-/healthy HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        if not healthy or healthy["status"] != 200 or not healthy["body"].strip():
            fail("/-/healthy: %s" % healthy)
            break
        time.sleep(0.08)
    if exchanges() != before:
        fail("/-/healthy made %d exchanges with the printer" % (exchanges() - before))

    # Keep-alive: two requests sent at once on one connection get two answers;
    # HTTP/1.0 gets one and the end of the connection.
    with connect(port) as sock:
        sock.sendall(b"GET /-/healthy HTTP/1.1\r\nHost: x\r\n\r\nGET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
        first, rest = read_answer(sock)
        second, _ = read_answer(sock, rest)
        if not first or not second or first["status"] != 200 or b"zirori_up" not in second["body"]:
            fail("two requests on one connection: %s, %s" % (first, second))
    with connect(port) as sock:
        sock.sendall(b"GET /-/healthy HTTP/1.0\r\n\r\n")
        answer, _ = read_answer(sock)
        if not answer or answer["status"] != 200 or not closed_within(sock, 3):
            fail("HTTP/1.0: not answered and closed")


def check_deadlines(port):
    # One deadline for the whole head: a byte every 0.25 s does not hold the
    # connection past it.
    with connect(port) as sock:
        start = time.monotonic()
        closed = False
        for byte in b"GET /metrics HTTP/1.1\r\nX-Slow: " + fill(60):
            try:
                sock.sendall(bytes([byte]))
            except OSError:
                closed = True
                break
            sock.settimeout(0.25)
            try:
                if sock.recv(1) == b"":
                    closed = True
                    break
            except socket.timeout:
                pass
            except OSError:
                closed = True
                break
        held = time.monotonic() - start
        if not closed or not 4.5 <= held < 8:
            fail("a head sent a byte at a time: held %.1f s (closed: %s), not 5 s" % (held, closed))

    # A client that sends requests and reads nothing is cut off after the
    # write deadline; others are answered meanwhile.
    with connect(port) as sock:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.settimeout(2)
        requests = b"GET / HTTP/1.1\r\nHost: x\r\n\r\n" * 20000
        try:
            sock.sendall(requests)
        except OSError:
            pass
        answer = ask(port, b"GET /-/healthy HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        if not answer or answer["status"] != 200:
            fail("no answer beside a client that does not read")
        time.sleep(7)
        sock.settimeout(3)
        received = 0
        ended = False
        try:
            while True:
                chunk = sock.recv(1 << 20)
                if not chunk:
                    ended = True
                    break
                received += len(chunk)
        except socket.timeout:
            pass
        except OSError:
            ended = True
        page = ask(port, b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        # Under Wine the service's socket stays open past the deadline while
        # a send on it is pending: there the check is that others are answered.
        if not page or received >= 20000 * len(page["body"]) or (PLATFORM == "linux" and not ended):
            fail("a client that does not read: connection ended %s after %d bytes" % (ended, received))


def check_held(port, count):
    """`count` connections each holding part of a head; a request answered."""
    held = []
    try:
        for _ in range(count):
            sock = connect(port)
            sock.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n")
            held.append(sock)
        start = time.monotonic()
        answer = ask(port, b"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        took = time.monotonic() - start
        print("%d connections held open: a request answered in %.0f ms" % (count, took * 1000))
        if not answer or answer["status"] != 200 or b"zirori_up" not in answer["body"]:
            fail("%d connections held open: no answer" % count)
        closed = sum(1 for sock in held[:20] if closed_within(sock, 0.01))
        if closed:
            fail("%d connections held open: %d of the first 20 closed before their deadline" % (count, closed))
    finally:
        for sock in held:
            sock.close()


def check_out_of_descriptors():
    # 300 connections to a service of 128 descriptors: it sheds the oldest
    # that have not sent a head, answers a request and does not spin.
    port, service = start_service("low-limit", limits=(128, 128))
    held = []
    try:
        for _ in range(300):
            sock = connect(port)
            sock.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n")
            held.append(sock)
        answer = ask(port, b"GET /-/healthy HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        if not answer or answer["status"] != 200:
            fail("out of descriptors: no answer")
        if not all(closed_within(sock, 1) for sock in held[:20]):
            fail("out of descriptors: the oldest connections were not shed")
        if any(closed_within(sock, 0.01) for sock in held[-20:]):
            fail("out of descriptors: the newest connections were shed")
        ticks = os.sysconf("SC_CLK_TCK")
        def cpu():
            fields = open("/proc/%d/stat" % service.pid).read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / ticks
        used = cpu()
        time.sleep(2)
        used = cpu() - used
        print("out of descriptors: %.2f s of processor time in 2 s" % used)
        if used > 0.5:
            fail("out of descriptors: the service spins (%.2f s of processor time in 2 s)" % used)
        if service.poll() is not None:
            fail("out of descriptors: the service exited with %d" % service.returncode)
    finally:
        for sock in held:
            sock.close()
        service.kill()
        service.wait()


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    os.environ["ZIRORI_SIM_STATE"] = os.path.join(WORK, "state.json")
    limits = None
    if PLATFORM == "linux":
        # The clients' own limit is raised; the service starts at 1,024 and
        # must raise its own to hold 1,100 connections.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        wanted = 4096 if hard == resource.RLIM_INFINITY else min(hard, 4096)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, wanted), hard))
        if wanted < 1200:
            sys.exit("the hard limit of descriptors (%d) is too low for 1,100 connections" % hard)
        limits = (1024, hard)
    port, service = start_service("serve", limits)
    try:
        for _ in range(100):  # the first scrape
            answer = ask(port, b"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            if answer and answer["status"] == 200:
                break
            time.sleep(0.1)
        check_bounds(port)
        check_answers(port)
        check_deadlines(port)
        check_held(port, 200)
        if PLATFORM == "linux":
            check_held(port, 1100)
        if service.poll() is not None:
            fail("the service exited with %d" % service.returncode)
    finally:
        service.kill()
        service.wait()
    # UBSan checks a dynamic type through a pipe: out of descriptors, it
    # takes every virtual call for one on an invalid object.
    if PLATFORM == "linux" and os.environ.get("ZIRORI_SANITIZED") != "1":
        check_out_of_descriptors()
    if failures:
        sys.exit(1)
    print("the service held its bounds")


main()
