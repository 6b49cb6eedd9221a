"""Load: USERS players connected at once, each sending COMMANDS commands
to a verb (through the command parser) and waiting for each answer; every
answer must arrive, in order.  The
next connection gets the full-house text; once everyone has left, the
driver's descriptors are back to where they were and its memory within
10% of what it was with nobody connected (after one warm-up round).
Memory is the process's data size (VmData): the heap it holds.  The
resident size is printed too but not checked: it keeps rising for a while
as freed heap pages are reused in a new order, although the heap itself
does not grow.

    load.py DRIVER [USERS [COMMANDS]]
"""

import selectors
import socket
import sys
import time

from netlib import Client, Driver, Runner, login

TIME_LIMIT = 240


def strip_ga(data):
    return data.replace(b"\xff\xf9", b"")


def run_round(d, users, commands):
    clients = [login(d.port, "load%d" % i) for i in range(users)]
    for c in clients:
        c.send("parser\n")
        c.expect("> ")
    if users == 500:
        extra = Client(d.port)
        assert extra.read_to_eof() == b"Kestrel is full. Come back later.\r\n"
    sel = selectors.DefaultSelector()
    state = {}
    for i, c in enumerate(clients):
        c.sock.setblocking(False)
        sel.register(c.sock, selectors.EVENT_READ, i)
        state[i] = [0, b""]  # next answer expected, unparsed bytes
        c.sock.send(b"echo %d.0\n" % i)
    done = 0
    deadline = time.time() + TIME_LIMIT
    while done < users:
        assert time.time() < deadline, "answers missing after %d s" % TIME_LIMIT
        for key, _ in sel.select(timeout=1):
            i = key.data
            c = clients[i]
            chunk = c.sock.recv(65536)
            assert chunk, "user %d lost its connection" % i
            st = state[i]
            st[1] = strip_ga(st[1] + chunk)
            while b"\r\n" in st[1]:
                line, st[1] = st[1].split(b"\r\n", 1)
                if line.startswith(b"> "):  # the prompt after the last answer
                    line = line[2:]
                want = b"%d.%d" % (i, st[0])
                assert line == want, "user %d got %r, wanted %r" % (i, line, want)
                st[0] += 1
                if st[0] == commands:
                    done += 1
                    sel.unregister(c.sock)
                else:
                    c.sock.send(b"echo %d.%d\n" % (i, st[0]))
    for c in clients:
        c.close()


def wait_until(cond, seconds=30):
    deadline = time.time() + seconds
    while not cond() and time.time() < deadline:
        time.sleep(0.1)
    return cond()


def load(d, users, commands):
    base_fds = d.pid_fds()
    # A warm-up round lets the allocator and the object table reach their
    # working size; the second round must not grow them further.
    run_round(d, users, 5)
    assert wait_until(lambda: d.pid_fds() <= base_fds), "descriptors leaked"
    data_before, rss_before = d.status_kb("VmData"), d.status_kb("VmRSS")
    start = time.time()
    run_round(d, users, commands)
    elapsed = time.time() - start
    assert wait_until(lambda: d.pid_fds() <= base_fds), (d.pid_fds(), base_fds)
    data_after, rss_after = d.status_kb("VmData"), d.status_kb("VmRSS")
    print("# %d users x %d commands in %.1f s (%.0f commands/s); data %d kB before, %d kB after;"
          " resident %d kB before, %d kB after"
          % (users, commands, elapsed, users * commands / elapsed, data_before, data_after,
             rss_before, rss_after))
    # Every user record, queue and player object is gone again.
    assert data_after <= data_before * 1.10, (data_before, data_after)


def main():
    driver = sys.argv[1]
    users = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    commands = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    r = Runner()
    d = Driver(driver)
    try:
        r.case("%d users, %d commands each" % (users, commands), load, d, users, commands)
    finally:
        status = d.stop()
    if status != 0:
        print("not ok driver exit status %s" % status)
        r.failed += 1
    r.finish()


if __name__ == "__main__":
    main()
