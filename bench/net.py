"""The net workload: the driver on loopback with the small world of the
network tests; N clients log in, leave the login dialogue for the command
parser, then each sends commands to a verb that answers and waits for
every answer before sending the next.  Prints commands per second and
the 50th and 99th percentile round trip for each N.

    net.py DRIVER [N ...]        (default N: 1 50 500)

The clients are spread over up to four processes so that the client side
is not what is measured; SECONDS (default 5) is the measuring time per N.
"""

import multiprocessing
import os
import selectors
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "net"))
from netlib import Driver, login  # noqa: E402

SECONDS = float(os.environ.get("SECONDS_PER_RUN", "5"))


def client_worker(port, first, count, start_at, stop_at, out):
    clients = []
    for i in range(first, first + count):
        c = login(port, "bench%d" % i)
        c.send("parser\n")
        c.expect("> ")
        c.sock.setblocking(False)
        clients.append(c)
    sel = selectors.DefaultSelector()
    sent_at, bufs = {}, {}
    while time.time() < start_at:
        time.sleep(0.001)
    for n, c in enumerate(clients):
        sel.register(c.sock, selectors.EVENT_READ, n)
        bufs[n] = b""
        sent_at[n] = time.perf_counter()
        c.sock.send(b"echo x\n")
    rtts = []
    while time.time() < stop_at:
        for key, _ in sel.select(timeout=0.1):
            n = key.data
            data = clients[n].sock.recv(65536)
            if not data:
                raise SystemExit("connection lost")
            bufs[n] += data
            # One answer is "x\r\n" followed by the prompt.
            if bufs[n].endswith(b"> ") or bufs[n].endswith(b"> \xff\xf9"):
                now = time.perf_counter()
                rtts.append(now - sent_at[n])
                bufs[n] = b""
                sent_at[n] = now
                clients[n].sock.send(b"echo x\n")
    for c in clients:
        c.close()
    out.put(rtts)


def measure(port, n):
    procs = min(4, n)
    out = multiprocessing.Queue()
    start_at = time.time() + 2 + n * 0.01
    stop_at = start_at + SECONDS
    workers = []
    per = [n // procs + (1 if i < n % procs else 0) for i in range(procs)]
    first = 0
    for count in per:
        w = multiprocessing.Process(target=client_worker, args=(port, first, count, start_at, stop_at, out))
        w.start()
        workers.append(w)
        first += count
    rtts = []
    for _ in workers:
        rtts += out.get(timeout=SECONDS + 120)
    for w in workers:
        w.join()
    rtts.sort()
    pct = lambda p: rtts[min(len(rtts) - 1, int(len(rtts) * p))] * 1000 if rtts else 0
    return len(rtts) / SECONDS, pct(0.50), pct(0.99)


def main():
    driver = sys.argv[1]
    sizes = [int(a) for a in sys.argv[2:]] or [1, 50, 500]
    d = Driver(driver)
    try:
        print("%-8s %12s %10s %10s" % ("clients", "commands/s", "p50 ms", "p99 ms"))
        for n in sizes:
            rate, p50, p99 = measure(d.port, n)
            print("%-8d %12.0f %10.2f %10.2f" % (n, rate, p50, p99))
            sys.stdout.flush()
            time.sleep(1)
    finally:
        d.stop()


if __name__ == "__main__":
    main()
