"""Clients that misbehave: floods of telnet commands, overlong lines, a
client that never reads, half-open connections, a burst of connections
dropped at once, resets while output is pending.  After each the driver
must still serve a well-behaved user promptly.

    faults.py DRIVER
"""

import errno
import os
import select
import socket
import struct
import sys
import time

from netlib import Client, Driver, Runner, login


def still_serving(d, name="probe"):
    c = login(d.port, name)
    c.send("echo alive\n")
    c.expect("alive\r\n")
    c.close()


def iac_flood(d):
    flooder = Client(d.port)
    flooder.expect("Name: ")
    flooder.sock.setblocking(False)
    flood = b"\xff\xfd\x18\xff\xf6" * 2000
    sent = 0
    deadline = time.time() + 5
    while sent < 2000000 and time.time() < deadline:
        try:
            sent += flooder.sock.send(flood)
        except BlockingIOError:
            break  # the driver stopped reading us: its output queue is full
    still_serving(d, "calm")
    flooder.close()


def overlong_line(d):
    c = login(d.port, "long")
    c.send(b"a" * 600 + b"\n")
    got = c.expect("line []\r\n")
    assert got.count(b"\x07") == 1, got
    c.send(b"b" * 511 + b"\n")
    c.expect(b"line [" + b"b" * 511 + b"]\r\n")
    c.close()


def never_reads(d):
    stuck = login(d.port, "stuck")
    stuck.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    for _ in range(5):
        stuck.send("flood 60000\n")
    time.sleep(0.5)
    still_serving(d, "other")
    got = stuck.expect("*** Truncated. ***\r\n")
    assert len(got) < 60000, len(got)
    stuck.close()


def half_open(d):
    # Runs first: no user has left before, so the one removal is this one.
    c = login(d.port, "halfway")
    c.sock.shutdown(socket.SHUT_WR)
    assert d.wait_output("remove_interactive /obj/player#", 30), d.output()
    # The goodbye still reaches the half that is open.
    assert c.read_to_eof().endswith(b"Closing down.\r\n")
    still_serving(d)


def open_batch(port, n, in_flight=4, timeout=20):
    """`n` connections that reset when closed, each greeted by the driver,
    with at most `in_flight` of them not yet greeted.  The listener's
    backlog is 5 and the driver accepts one connection per loop pass: more
    at once would have the kernel drop handshakes and the clients wait
    out their retransmission timers."""
    greeted, waiting = [], []
    deadline = time.time() + timeout
    while len(greeted) < n:
        while len(waiting) < in_flight and len(greeted) + len(waiting) < n:
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.setblocking(False)
            err = s.connect_ex(("127.0.0.1", port))
            if err not in (0, errno.EINPROGRESS):
                s.close()
                raise AssertionError("connect: %s" % os.strerror(err))
            waiting.append(s)
        left = deadline - time.time()
        if left <= 0:
            raise AssertionError("%d of %d connections greeted after %d s" % (len(greeted), n, timeout))
        # A connection that can be read from has been accepted: the driver
        # has sent it the login prompt.
        readable, _, _ = select.select(waiting, [], [], left)
        for s in readable:
            waiting.remove(s)
            if not s.recv(4096):
                raise AssertionError("a connection closed before its greeting")
            greeted.append(s)
    return greeted


def burst(d):
    # Ten times a hundred open connections reset at once; afterwards the
    # driver holds no more descriptors than before and still serves.
    base = d.pid_fds()
    for _ in range(10):
        for s in open_batch(d.port, 100):
            s.close()
    deadline = time.time() + 20
    while d.pid_fds() > base and time.time() < deadline:
        time.sleep(0.1)
    assert d.pid_fds() <= base, (d.pid_fds(), base)
    still_serving(d)


def reset_while_sending(d):
    for i in range(5):
        c = login(d.port, "reset%d" % i)
        c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        c.send("flood 60000\n")
        c.close()  # an RST: the driver's next send fails with EPIPE or ECONNRESET
    time.sleep(0.3)
    still_serving(d)
    assert d.proc.poll() is None


def main():
    r = Runner()
    d = Driver(sys.argv[1])
    try:
        for name, fn in [("half-open connection", half_open), ("IAC flood", iac_flood), ("overlong line", overlong_line),
                         ("client that never reads", never_reads),
                         ("burst of 1000 connections", burst), ("reset while sending", reset_while_sending)]:
            r.case(name, fn, d)
    finally:
        status = d.stop()
    if status != 0:
        print("not ok driver exit status %s" % status)
        r.failed += 1
    r.finish()


if __name__ == "__main__":
    main()
