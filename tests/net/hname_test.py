"""The resolver program on its own: requests on standard input, replies on
standard output; loopback names resolve, malformed requests are ignored,
and end of input ends it.

    hname_test.py HNAME
"""

import socket
import subprocess
import sys
import time

from netlib import Runner


def run(hname, requests, timeout=20):
    p = subprocess.run([hname], input=requests, capture_output=True, timeout=timeout)
    return p.returncode, p.stdout


def loopback_name(hname):
    # An ident query to the loopback port 113 finds nobody listening, so
    # only the name comes back.
    status, out = run(hname, b"127.0.0.1;3011,40000\n")
    assert status == 0, status
    lines = out.splitlines()
    assert len(lines) == 1 and lines[0].startswith(b"127.0.0.1 "), out
    name = lines[0].split(b" ", 1)[1]
    assert name and all(33 <= c < 127 and c not in b",:" for c in name), name


def ipv6_loopback_name(hname):
    # The name the system gives ::1, if any, comes back for the request
    # written as the driver writes IPv6 peers.
    try:
        want = socket.getnameinfo(("::1", 0), socket.NI_NAMEREQD)[0]
    except OSError:
        want = None
    status, out = run(hname, b"::1;3011,40000\n")
    assert status == 0, status
    if want is None:
        assert out == b"", out
    else:
        lines = out.splitlines()
        assert len(lines) == 1 and lines[0].startswith(b"::1 "), out
        name = lines[0].split(b" ", 1)[1]
        assert name and all(33 <= c < 127 and c not in b",:" for c in name), name
        assert name.decode() == "".join(c for c in want if c not in ",:")[:63], (name, want)


def more_requests_than_workers(hname):
    # Forty requests at once, more than the pool's threads: each is
    # answered once.
    status, out = run(hname, b"".join(b"127.0.0.1;3011,%d\n" % i for i in range(40)))
    assert status == 0, status
    lines = out.splitlines()
    assert len(lines) == 40 and all(l.startswith(b"127.0.0.1 ") for l in lines), out


def garbage_is_ignored(hname):
    start = time.time()
    status, out = run(hname, b"nonsense\n;;;\n999.1.1.1;1,2\n" + b"x" * 5000 + b"\n")
    assert status == 0 and out == b"", out
    assert time.time() - start < 10


def main():
    hname = sys.argv[1]
    r = Runner()
    r.case("loopback name", loopback_name, hname)
    r.case("IPv6 loopback name", ipv6_loopback_name, hname)
    r.case("more requests than workers", more_requests_than_workers, hname)
    r.case("garbage is ignored", garbage_is_ignored, hname)
    r.finish()


if __name__ == "__main__":
    main()
