#!/usr/bin/env python3
"""The device transport on loopback against zirori-printer, beside a client
that keeps its connection.

- a status exchange through the transport's entry (MonitorIoControl, called
  with ctypes): a connection, a lock and a lookup per command, as it works;
- the same status command on one connection kept open, sent and its frame
  read by this script;
- both again against a trivial peer (this script, `peer`: a fixed reply to
  each command, connections served one at a time), which shows the cost of
  the connection apart from the simulator's own;
- `zirori --device report`, its exchanges counted in the printer's log, and
  `zirori --device status` (one exchange) for the tool's own start-up.

Both exchange loops pay this script's own overhead per call; the ratio is
that of one run. Not a test.

Usage: device_bench.py BIN_DIR TRANSPORT_MODULE
       device_bench.py peer           (the trivial peer; prints its port)
"""
import ctypes
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

EXCHANGES = 3000
ROUNDS = 5            # medians of this many rounds of EXCHANGES / ROUNDS
TOOL_RUNS = 30
QUERY_CODE = 0x0022003C
STATUS = b"\x1bPSTATUS" + b" " * 16 + b" " * 8


def peer():
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print(server.getsockname()[1], flush=True)
    while True:
        connection, _ = server.accept()
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with connection:
            while True:
                head = b""
                while len(head) < len(STATUS):
                    piece = connection.recv(len(STATUS) - len(head))
                    if not piece:
                        break
                    head += piece
                if len(head) < len(STATUS):
                    break
                connection.sendall(b"0000000800010001")


def start_printer(bin_dir, folder):
    log = os.path.join(folder, "printer.log")
    printer = subprocess.Popen([os.path.join(bin_dir, "zirori-printer"), "--no-pty", "--log", log],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    address = None
    for line in printer.stdout:
        if line.startswith("tcp "):
            address = line[4:].strip()
        if line.strip() == "ready":
            break
    return printer, address, log


def per_exchange_us(call, count):
    """The median over ROUNDS of the mean time of one call, in µs."""
    means = []
    for _ in range(ROUNDS):
        start = time.perf_counter()
        for _ in range(count // ROUNDS):
            call()
        means.append((time.perf_counter() - start) / (count // ROUNDS) * 1e6)
    return statistics.median(means)


def read_frame(sock):
    data = b""
    while len(data) < 8:
        data += sock.recv(8 - len(data))
    length = int(data)
    payload = b""
    while len(payload) < length:
        payload += sock.recv(length - len(payload))
    return payload


def tool_ms(zirori, port, command):
    times = []
    for _ in range(TOOL_RUNS):
        start = time.perf_counter()
        subprocess.run([zirori, "--device", "--port", port, command], check=True, stdout=subprocess.DEVNULL)
        times.append((time.perf_counter() - start) * 1e3)
    return statistics.median(times)


def log_lines(log):
    with open(log) as file:
        return sum(1 for _ in file)


def main():
    bin_dir, module = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as folder:
        os.environ["ZIRORI_SIM_STATE"] = os.path.join(folder, "state.json")
        os.environ["ZIRORI_PORTS"] = os.path.join(folder, "ports.conf")
        open(os.environ["ZIRORI_PORTS"], "w").close()
        os.environ["ZIRORI_LOCK_DIR"] = os.path.join(folder, "locks")
        os.mkdir(os.environ["ZIRORI_LOCK_DIR"])
        printer, address, log = start_printer(bin_dir, folder)
        try:
            host, port = address.rsplit(":", 1)
            name = "IP_" + address
            transport = ctypes.CDLL(module)
            entry = transport.MonitorIoControl
            entry.restype = ctypes.c_int32
            wide = ctypes.create_string_buffer(name.encode("utf-16-le") + b"\0\0")
            reply = ctypes.create_string_buffer(4096)
            count = ctypes.c_uint32(0)
            transport.MonitorLastError.restype = ctypes.c_char_p

            def through_transport():
                if entry(wide, ctypes.c_uint32(QUERY_CODE), STATUS, ctypes.c_uint32(len(STATUS)), reply,
                         ctypes.c_uint32(len(reply)), ctypes.byref(count)) != 1:
                    raise SystemExit("the status exchange failed: " + transport.MonitorLastError().decode())

            def pair(host, port):
                """(a connection per command, one kept connection), in µs per exchange."""
                nonlocal wide
                wide = ctypes.create_string_buffer(("IP_%s:%s" % (host, port)).encode("utf-16-le") + b"\0\0")
                through_transport()
                per_connection = per_exchange_us(through_transport, EXCHANGES)
                kept = socket.create_connection((host, int(port)))
                kept.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

                def on_kept_connection():
                    kept.sendall(STATUS)
                    read_frame(kept)

                on_kept_connection()
                per_kept = per_exchange_us(on_kept_connection, EXCHANGES)
                kept.close()  # both serve one connection at a time
                return per_connection, per_kept

            per_connection, per_kept = pair(host, port)
            trivial = subprocess.Popen([sys.executable, __file__, "peer"], stdout=subprocess.PIPE, text=True)
            try:
                peer_connection, peer_kept = pair("127.0.0.1", trivial.stdout.readline().strip())
            finally:
                trivial.kill()
                trivial.wait()

            zirori = os.path.join(bin_dir, "zirori")
            before = log_lines(log)
            subprocess.run([zirori, "--device", "--port", name, "report"], check=True, stdout=subprocess.DEVNULL)
            report_exchanges = log_lines(log) - before
            status_ms = tool_ms(zirori, name, "status")
            report_ms = tool_ms(zirori, name, "report")
        finally:
            printer.terminate()
            printer.wait()

    for peer_name, connection, kept in (("zirori-printer", per_connection, per_kept),
                                        ("a trivial peer", peer_connection, peer_kept)):
        print("%s: a status exchange, a connection per command (the transport): %8.1f us" % (peer_name, connection))
        print("%s: a status exchange on one kept connection (this script):      %8.1f us" % (peer_name, kept))
        print("%s: ratio                                                          %8.2f" % (peer_name, connection / kept))
    print("zirori --device status (one exchange), median of %d runs: %.2f ms" % (TOOL_RUNS, status_ms))
    print("zirori --device report (%d exchanges), median of %d runs: %.2f ms" % (report_exchanges, TOOL_RUNS, report_ms))
    for peer_name, saved_us in (("zirori-printer", per_connection - per_kept), ("a trivial peer", peer_connection - peer_kept)):
        saved_ms = report_exchanges * saved_us / 1e3
        print("a line kept for the report would save at most %d x %.1f us = %.2f ms of its %.2f ms (%.0f%%), by %s's figures"
              % (report_exchanges, saved_us, saved_ms, report_ms, 100 * saved_ms / report_ms, peer_name))


if __name__ == "__main__":
    if sys.argv[1:] == ["peer"]:
        peer()
    else:
        main()
