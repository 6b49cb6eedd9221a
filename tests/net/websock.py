"""The WebSocket port, byte for byte: the HTTP phase (the page, 404, 405,
400 for malformed heads, 426, 403 for a foreign origin, the size and time
limits), the handshake's accept value, and sessions carried in frames:
masked client frames, fragmentation, ping and pong, the close handshake
both ways, protocol errors and oversize frames, text checked as UTF-8,
GMCP both ways, and the port opened by the master instead of the command
line.

    websock.py DRIVER
"""

import base64
import hashlib
import os
import random
import socket
import struct
import sys
import time

from netlib import Driver, Runner, HERE, free_port

MUDLIB = os.path.join(HERE, "websock_mud")
GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
IAC, WILL, WONT, DO, DONT, SB, SE, GA = 255, 251, 252, 253, 254, 250, 240, 249
TEXT, BINARY, CLOSE, PING, PONG = 1, 2, 8, 9, 10
GMCP, NAWS = 201, 31


def accept_of(key):
    return base64.b64encode(hashlib.sha1(key.encode() + GUID).digest()).decode()


class Raw:
    """A TCP client of the WebSocket port that reads what arrives."""

    def __init__(self, port, timeout=10, host="127.0.0.1"):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.buf = b""
        self.timeout = timeout

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode("latin1"))

    def fill(self, deadline):
        """Reads once; False at the end of the stream."""
        if time.time() > deadline:
            raise AssertionError("timed out; got %r" % self.buf[:300])
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            return True
        except ConnectionResetError:
            return False
        if not chunk:
            return False
        self.buf += chunk
        return True

    def http_response(self):
        """Status line, headers (lower-case names) and body of a response
        that ends with the connection."""
        deadline = time.time() + self.timeout
        while self.fill(deadline):
            pass
        head, _, body = self.buf.partition(b"\r\n\r\n")
        lines = head.decode("latin1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        return lines[0], headers, body

    def frame(self):
        """One server frame: (fin, opcode, payload); None at the end."""
        deadline = time.time() + self.timeout
        while True:
            got = parse_frame(self.buf)
            if got:
                fin, op, payload, used = got
                self.buf = self.buf[used:]
                return fin, op, payload
            if not self.fill(deadline):
                if self.buf:
                    raise AssertionError("stream ended inside a frame: %r" % self.buf)
                return None

    def closed(self):
        """True when the server closes the TCP stream within the time."""
        deadline = time.time() + self.timeout
        while self.fill(deadline):
            if parse_frame(self.buf):
                raise AssertionError("a frame where the end was due: %r" % self.buf)
        return True

    def close(self):
        self.sock.close()


def parse_frame(buf):
    if len(buf) < 2:
        return None
    b0, b1 = buf[0], buf[1]
    assert not b1 & 0x80, "a server frame is masked: %r" % buf[:20]
    n, used = b1 & 0x7F, 2
    if n == 126:
        if len(buf) < 4:
            return None
        n, used = struct.unpack(">H", buf[2:4])[0], 4
    elif n == 127:
        if len(buf) < 10:
            return None
        n, used = struct.unpack(">Q", buf[2:10])[0], 10
    if len(buf) < used + n:
        return None
    return bool(b0 & 0x80), b0 & 0x0F, buf[used:used + n], used + n


def frame(op, payload=b"", fin=True, mask=True, rsv=0, length=None):
    """A client frame; `length` may claim another payload length."""
    if isinstance(payload, str):
        payload = payload.encode("latin1")
    n = len(payload) if length is None else length
    head = bytes([(0x80 if fin else 0) | rsv | op])
    m = 0x80 if mask else 0
    if n < 126:
        head += bytes([m | n])
    elif n < 65536:
        head += bytes([m | 126]) + struct.pack(">H", n)
    else:
        head += bytes([m | 127]) + struct.pack(">Q", n)
    if not mask:
        return head + payload
    key = os.urandom(4)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def request(path="/", key=None, extra=(), method="GET", version="HTTP/1.1", host="127.0.0.1"):
    lines = ["%s %s %s" % (method, path, version), "Host: " + host]
    if key:
        lines += ["Upgrade: websocket", "Connection: keep-alive, Upgrade",
                  "Sec-WebSocket-Key: " + key, "Sec-WebSocket-Version: 13"]
    lines += list(extra)
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin1")


class Session(Raw):
    """An upgraded connection that collects the telnet stream from the
    server's frames and answers the GMCP offer."""

    def __init__(self, port, key="dGhlIHNhbXBsZSBub25jZQ==", early=b"", address="127.0.0.1", host="127.0.0.1",
                 extra=()):
        Raw.__init__(self, port, host=address)
        self.send(request(key=key, host=host, extra=extra) + early)
        deadline = time.time() + self.timeout
        while b"\r\n\r\n" not in self.buf:
            if not self.fill(deadline):
                raise AssertionError("no handshake answer: %r" % self.buf)
        head, _, self.buf = self.buf.partition(b"\r\n\r\n")
        self.head = head.decode("latin1")
        self.stream = b""
        self.controls = []

    def expect(self, data):
        """Reads data frames until the stream holds `data`; returns the
        stream up to it.  Control frames are kept in self.controls."""
        if isinstance(data, str):
            data = data.encode("latin1")
        while data not in self.stream:
            f = self.frame()
            if f is None:
                raise AssertionError("closed waiting for %r; got %r" % (data, self.stream))
            fin, op, payload = f
            if op == BINARY:
                assert fin
                self.stream += payload
            else:
                self.controls.append((op, payload))
        i = self.stream.index(data) + len(data)
        got, self.stream = self.stream[:i], self.stream[i:]
        return got

    def line(self, text, op=BINARY):
        self.send(frame(op, text + "\r\n"))

    def login(self, name="ann", password="pw"):
        # Go-ahead is turned off so that only answers follow.
        got = self.expect("Name: ")
        assert got == bytes([IAC, WILL, GMCP, IAC, DO, NAWS]) + b"Name: ", got
        self.send(frame(BINARY, bytes([IAC, DO, GMCP, IAC, DO, 3])))
        self.expect(bytes([IAC, WILL, 3]))
        self.line(name)
        got = self.expect("Password: ")
        self.line(password)
        got = self.expect("characters.\r\n")
        assert got.endswith(("Hello %s, %d characters.\r\n" % (name, len(password))).encode()), got


def rfc_sample_and_random_keys(d):
    s = Session(d.ws, "dGhlIHNhbXBsZSBub25jZQ==")
    assert s.head.startswith("HTTP/1.1 101 Switching Protocols\r\n"), s.head
    assert "\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=" in s.head, s.head
    assert "\r\nUpgrade: websocket" in s.head and "\r\nConnection: Upgrade" in s.head, s.head
    s.close()
    for _ in range(5):
        key = base64.b64encode(os.urandom(16)).decode()
        s = Session(d.ws, key)
        assert "Sec-WebSocket-Accept: %s\r\n" % accept_of(key) in s.head + "\r\n", (key, s.head)
        s.close()


def page_and_other_paths(d):
    cases = [
        (request("/"), "HTTP/1.1 200 OK", True),
        (request("/index.html"), "HTTP/1.1 200 OK", True),
        (request("/?reload=1"), "HTTP/1.1 200 OK", True),
        (request("/", method="HEAD"), "HTTP/1.1 200 OK", False),
        (request("/", version="HTTP/1.0"), "HTTP/1.1 200 OK", True),
        (request("/etc/passwd"), "HTTP/1.1 404 Not Found", False),
        (request("/../secure/master.c"), "HTTP/1.1 404 Not Found", False),
        (request("/www/client.html"), "HTTP/1.1 404 Not Found", False),
        (request("/", method="POST"), "HTTP/1.1 405 Method Not Allowed", False),
        (request("/", method="DELETE"), "HTTP/1.1 405 Method Not Allowed", False),
    ]
    page = open(os.path.join(HERE, "..", "..", "lib", "www", "client.html"), "rb").read()
    for req, status, has_page in cases:
        c = Raw(d.ws)
        c.send(req)
        got, headers, body = c.http_response()
        c.close()
        assert got == status, (req, got)
        if status.endswith("200 OK"):
            assert headers["content-type"] == "text/html; charset=utf-8", headers
            assert int(headers["content-length"]) == len(page), headers
            assert body == (page if has_page else b""), (req, body[:80])
        else:
            assert int(headers["content-length"]) == len(body), (headers, body)
            assert headers["connection"] == "close"
    c = Raw(d.ws)
    c.send(request("/", method="POST"))
    assert c.http_response()[1]["allow"] == "GET, HEAD"


def bad_requests(d):
    key = "dGhlIHNhbXBsZSBub25jZQ=="
    up = ["Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Version: 13"]
    cases = [
        (b"\r\n\r\n", 400),
        (b"GET /\r\n\r\n", 400),                       # no version
        (b"GET  / HTTP/1.1\r\nHost: x\r\n\r\n", 400),    # two spaces
        (b"GET / HTTP/2.0\r\nHost: x\r\n\r\n", 400),
        (b"GET / HTTP/1.1\r\n\r\n", 400),               # HTTP/1.1 without Host
        (b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400),
        (b"GET / HTTP/1.1\r\nHost: x\r\n folded\r\n\r\n", 400),
        (b"GET / HTTP/1.1\r\nHost x\r\n\r\n", 400),     # no colon
        (b"GET / HTTP/1.1\r\nHo st: x\r\n\r\n", 400),
        (b"GET / HTTP/1.1\r\nHost: x\x01y\r\n\r\n", 400),
        (b"GET /a\x7fb HTTP/1.1\r\nHost: x\r\n\r\n", 400),
        (b"GET http://x/ HTTP/1.1\r\nHost: x\r\n\r\n", 400),
        (b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 400),
        (b"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", 400),
        (request("/", extra=up + ["Sec-WebSocket-Key: short"]), 400),
        (request("/", extra=up + ["Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=!"]), 400),
        (request("/", extra=up), 400),                  # no key
        (request("/", extra=["Upgrade: websocket", "Sec-WebSocket-Key: " + key,
                             "Sec-WebSocket-Version: 13"]), 400),   # no Connection: upgrade
        (request("/", extra=["Upgrade: websocket", "Connection: Upgrade",
                             "Sec-WebSocket-Key: " + key]), 400),   # no version
        (request("/", extra=["Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Key: " + key,
                             "Sec-WebSocket-Version: 8"]), 426),
        (request("/", extra=["Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Key: " + key,
                             "Sec-WebSocket-Version: 13"], version="HTTP/1.0"), 400),
        (request("/", extra=["Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Key: " + key,
                             "Sec-WebSocket-Version: 13"], method="HEAD"), 400),
        (request("/", key=key, extra=["Origin: http://evil.example"]), 403),
        (request("/", key=key, extra=["Origin: null"]), 403),
        (b"GET / HTTP/1.1\r\nHost: x\r\nX: " + b"a" * 9000 + b"\r\n\r\n", 400),  # head too long
    ]
    for req, status in cases:
        c = Raw(d.ws)
        c.send(req)
        got, headers, body = c.http_response()
        c.close()
        assert got.startswith("HTTP/1.1 %d " % status), (req[:60], got)
        assert body.startswith(b"%d " % status), body
        if status == 426:
            assert headers["sec-websocket-version"] == "13", headers
    # The page's own origin is let in, and the list headers may come in
    # several lines.
    for req in [request("/", key=key, extra=["Origin: http://127.0.0.1"]),
                b"GET /ws HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nConnection: keep-alive\r\n"
                b"Upgrade: h2c\r\nupgrade: WebSocket\r\nsec-websocket-key: " + key.encode() +
                b"\r\nSEC-WEBSOCKET-VERSION:13\r\n\r\n"]:
        c = Raw(d.ws)
        c.send(req)
        deadline = time.time() + 10
        while b"\r\n\r\n" not in c.buf:
            c.fill(deadline)
        assert c.buf.startswith(b"HTTP/1.1 101 "), (req, c.buf)
        c.close()


def slow_clients(d):
    # A head that never ends gets 408 after the time limit; a client that
    # sends nothing at all too.
    start = time.time()
    part, quiet = Raw(d.ws, timeout=20), Raw(d.ws, timeout=20)
    part.send(b"GET / HTTP/1.1\r\nHost: x\r\n")
    for c in (part, quiet):
        got, _, body = c.http_response()
        assert got == "HTTP/1.1 408 Request Timeout", got
        c.close()
    took = time.time() - start
    assert 9 <= took <= 15, took


def pending_limit_and_pieces(d):
    # A head that arrives in pieces is answered once whole.
    c = Raw(d.ws)
    req = request("/index.html")
    for i in range(0, len(req), 7):
        c.send(req[i:i + 7])
        time.sleep(0.01)
    assert c.http_response()[0] == "HTTP/1.1 200 OK"
    c.close()
    # Connections that wait in the HTTP phase are limited: one past the
    # limit is closed without an answer, and the port serves again once
    # the waiting ones have gone.
    before = None
    while before != d.pid_fds():  # earlier connections have gone
        before = d.pid_fds()
        time.sleep(0.3)
    waiting = [Raw(d.ws) for _ in range(64)]
    deadline = time.time() + 10
    while d.pid_fds() < before + 64 and time.time() < deadline:
        time.sleep(0.05)
    extra = Raw(d.ws)
    start = time.time()
    got = extra.http_response()
    assert got == ("", {}, b""), got
    assert time.time() - start < 5
    for c in waiting:
        c.close()
    time.sleep(0.5)
    c = Raw(d.ws)
    c.send(request("/"))
    assert c.http_response()[0] == "HTTP/1.1 200 OK"


def session_lines_and_text_frames(d):
    s = Session(d.ws)
    s.login()
    s.line("say hello")
    assert s.expect("\r\n") == b"You say: hello\r\n"
    # A text frame carries input as well; one frame may hold several lines,
    # and a line may span frames.
    s.send(frame(TEXT, "say one\r\nsay t"))
    s.send(frame(TEXT, "wo\r\n"))
    assert s.expect("two\r\n") == b"You say: one\r\nYou say: two\r\n"
    s.line("colour")
    assert s.expect("\r\n") == b"\x1b[31mred\x1b[0m and \x1b[1;32mgreen\x1b[0m\r\n"
    # Output larger than one frame arrives whole and in order.
    s.line("big")
    assert s.expect("\r\n") == b"x" * 15000 + b"\r\n"
    s.line("peer")
    assert s.expect("\r\n") == b"peer 127.0.0.1\r\n"
    s.line("quit")
    assert s.expect("\r\n") == b"bye\r\n"
    # The server's close frame, then the end of the TCP stream.
    f = s.frame()
    assert f == (True, CLOSE, struct.pack(">H", 1000)), f
    assert s.closed()


def frames_behind_the_handshake(d):
    # A client that does not wait for the 101: its frames are read once
    # the session starts, without anything more from it.
    s = Session(d.ws, early=frame(BINARY, "eager\r\n"))
    assert s.head.startswith("HTTP/1.1 101 "), s.head
    got = s.expect("Password: ")
    assert got.replace(bytes([IAC, GA]), b"").endswith(b"Name: Password: "), got
    s.close()


def fragmentation_and_ping(d):
    s = Session(d.ws)
    s.login()
    # A message in three fragments with a ping between them.
    s.send(frame(BINARY, "say frag", fin=False))
    s.send(frame(PING, "are you there"))
    s.send(frame(0, "men", fin=False))
    s.send(frame(0, "ted\r\n"))
    got = s.expect("\r\n")
    assert got == b"You say: fragmented\r\n", got
    assert (PONG, b"are you there") in s.controls, s.controls
    # A ping while no line is typed, an empty one, and unsolicited pongs,
    # which are ignored.
    s.controls = []
    s.send(frame(PONG, "unasked") + frame(PING, ""))
    while not s.controls:
        f = s.frame()
        assert f is not None
        s.controls.append(f[1:])
    assert s.controls == [(PONG, b"")], s.controls
    # Client bytes that pass through every split of the frame.
    whole = frame(BINARY, "say split\r\n")
    for i in range(1, len(whole)):
        s.send(whole[:i])
        time.sleep(0.01)
        s.send(whole[i:])
        assert s.expect("\r\n") == b"You say: split\r\n"
    # Input that holds a doubled IAC, and a frame sent behind a close.
    s.send(frame(CLOSE, struct.pack(">H", 1001) + b"going") + frame(BINARY, "say after\r\n"))
    f = s.frame()
    while f and f[1] == BINARY:
        assert b"after" not in f[2], f
        f = s.frame()
    assert f == (True, CLOSE, struct.pack(">H", 1001)), f
    assert s.closed()
    assert d.wait_output("remove_interactive 1\n")


def protocol_errors(d):
    utf8_bad = [b"\xff", b"\xc0\xaf", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"abc\xe2\x82"]
    cases = [
        ("unmasked frame", frame(BINARY, "say x\r\n", mask=False), 1002),
        ("reserved bit", frame(BINARY, "x", rsv=0x40), 1002),
        ("unknown opcode", frame(3, "x"), 1002),
        ("continuation first", frame(0, "x"), 1002),
        ("new message inside one", frame(BINARY, "a", fin=False) + frame(TEXT, "b"), 1002),
        ("fragmented ping", frame(PING, "x", fin=False), 1002),
        ("long ping", frame(PING, "p" * 126), 1002),
        ("close of one byte", frame(CLOSE, "\x03"), 1002),
        ("close code 1005", frame(CLOSE, struct.pack(">H", 1005)), 1002),
        ("close code 999", frame(CLOSE, struct.pack(">H", 999)), 1002),
        ("close reason not UTF-8", frame(CLOSE, struct.pack(">H", 1000) + b"\xff"), 1007),
        ("length not in shortest form", b"\x82\xfe\x00\x05" + b"\x00" * 4 + b"hello", 1002),
        ("length with the top bit", b"\x82\xff" + b"\x80" + b"\x00" * 7, 1002),
        ("oversize frame", frame(BINARY, b"", length=65537), 1009),
        ("oversize message", frame(BINARY, "a" * 40000, fin=False) + frame(0, "b" * 30000), 1009),
    ] + [("text not UTF-8 %r" % b, frame(TEXT, b), 1007) for b in utf8_bad]
    for name, data, code in cases:
        s = Session(d.ws)
        s.expect(bytes([IAC, WILL, GMCP]))
        s.send(data)
        while True:
            try:
                f = s.frame()
            except AssertionError as e:
                raise AssertionError("%s: %s" % (name, e))
            assert f is not None, name
            if f[1] != BINARY:
                break
        assert f == (True, CLOSE, struct.pack(">H", code)), (name, f)
        assert s.closed(), name
    # Valid UTF-8 across fragments passes.
    s = Session(d.ws)
    s.login()
    euro = "say \u20ac\r\n".encode()
    s.send(frame(TEXT, euro[:5], fin=False) + frame(0, euro[5:]))
    assert s.expect("\r\n") == b"You say: " + "\u20ac".encode() + b"\r\n"
    s.close()


def gmcp_both_ways(d):
    s = Session(d.ws)
    s.login()
    s.line('gmcp Char.Vitals {"hp":10}')
    got = s.expect("gmcp 1\r\n")
    assert got == bytes([IAC, SB, GMCP]) + b'Char.Vitals {"hp":10}' + bytes([IAC, SE]) + b"gmcp 1\r\n", got
    msg = b'Core.Hello {"client":"test"}'
    s.send(frame(BINARY, bytes([IAC, SB, GMCP]) + msg + bytes([IAC, SE])))
    got = s.expect("\r\n")
    assert got == b'gmcp_in [Core.Hello] [{"client":"test"}]\r\n', got
    s.close()


def sessions_survive_renumbering(d):
    # Descriptors are renumbered when lower ones close: the sessions
    # still on the port keep working.
    first = [Session(d.ws) for _ in range(3)]
    for s in first:
        s.login()
    last = Session(d.ws)
    last.login("last")
    for s in first:
        s.line("quit")
        s.expect("bye\r\n")
        s.close()
    time.sleep(0.5)
    for i in range(3):
        last.line("say still %d" % i)
        assert last.expect("\r\n") == b"You say: still %d\r\n" % i
    last.close()


def client_that_never_reads(d):
    # Output to a client that reads nothing is held, then cut; the driver
    # goes on serving others.
    s = Session(d.ws)
    s.login()
    s.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    for _ in range(20):
        s.line("big")
    other = Session(d.ws)
    other.login("other")
    other.line("say fine")
    assert other.expect("\r\n") == b"You say: fine\r\n"
    other.close()
    s.close()


def listening_ports(d):
    """The TCP ports the driver process listens on."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % d.proc.pid):
        try:
            inodes.add(os.readlink("/proc/%d/fd/%s" % (d.proc.pid, fd)))
        except OSError:
            pass  # a file the driver closed meanwhile
    ports = set()
    for table in ["/proc/net/tcp", "/proc/net/tcp6"]:
        if not os.path.exists(table):
            continue
        for line in open(table).read().splitlines()[1:]:
            f = line.split()
            if f[3] == "0A" and "socket:[%s]" % f[9] in inodes:
                ports.add(int(f[1].split(":")[1], 16))
    return ports


def port_from_master(driver):
    ws = free_port()
    d = Driver(driver, mudlib=MUDLIB, extra=["-DWS_PORT=%d" % ws])
    try:
        assert listening_ports(d) == {d.port, d.svc, ws}
        s = Session(ws)
        s.login()
        s.line("say via master")
        assert s.expect("\r\n") == b"You say: via master\r\n"
        s.close()
    finally:
        status = d.stop()
    assert status == 0, status
    # The command line wins over the master.
    ws, other = free_port(), free_port()
    d = Driver(driver, mudlib=MUDLIB, extra=["-DWS_PORT=%d" % other, "--ws-port=%d" % ws])
    try:
        assert listening_ports(d) == {d.port, d.svc, ws}, (listening_ports(d), ws, other)
    finally:
        status = d.stop()
    assert status == 0, status


def closed_unless_configured(driver):
    # No option and no apply, or an apply with no port: only the telnet
    # and service ports are open.
    for extra in [[], ["-DWS_PORT=0"], ["-DWS_PORT=70000"], ["-DWS_PORT=-1"]]:
        d = Driver(driver, mudlib=MUDLIB, extra=extra)
        try:
            assert listening_ports(d) == {d.port, d.svc}, (extra, listening_ports(d))
        finally:
            status = d.stop()
        assert status == 0, (extra, status)


def ipv6_port(driver):
    # With --ipv6 the port listens on IPv6 as well; a browser's origin
    # there is an address in brackets.
    try:
        probe = socket.socket(socket.AF_INET6)
        probe.bind(("::1", 0))
        probe.close()
    except OSError:
        print("# no ::1 on this host: IPv6 not tried")
        return
    ws = free_port()
    d = Driver(driver, mudlib=MUDLIB, extra=["--ipv6", "--ws-port=%d" % ws])
    try:
        host = "[::1]:%d" % ws
        s = Session(ws, address="::1", host=host, extra=["Origin: http://" + host])
        s.login()
        s.line("peer")
        assert s.expect("\r\n") == b"peer ::1\r\n"
        s.close()
        c = Raw(ws, host="::1")
        c.send(request("/", host=host))
        assert c.http_response()[0] == "HTTP/1.1 200 OK"
    finally:
        status = d.stop()
    assert status == 0, status


def bad_option(driver):
    import subprocess
    for arg in ["--ws-port=0", "--ws-port=70000", "--ws-port=12x", "--ws-port="]:
        r = subprocess.run([driver, "-N", "-m" + MUDLIB, arg, "1"], capture_output=True, timeout=20)
        assert r.returncode == 1, (arg, r)
        assert r.stderr.decode() == "Bad option %s: the port must be a number from 1 to 65535\n" % arg, r.stderr


def check_status(status):
    assert status == 0, "exit status %r" % status


class WsDriver(Driver):
    def __init__(self, driver):
        self.ws = free_port()
        Driver.__init__(self, driver, mudlib=MUDLIB, extra=["--ws-port=%d" % self.ws])


def main():
    driver = sys.argv[1]
    r = Runner()
    d = WsDriver(driver)
    try:
        for name, fn in [("rfc_sample_and_random_keys", rfc_sample_and_random_keys),
                         ("page_and_other_paths", page_and_other_paths),
                         ("bad_requests", bad_requests),
                         ("slow_clients", slow_clients),
                         ("pending_limit_and_pieces", pending_limit_and_pieces),
                         ("session_lines_and_text_frames", session_lines_and_text_frames),
                         ("frames_behind_the_handshake", frames_behind_the_handshake),
                         ("fragmentation_and_ping", fragmentation_and_ping),
                         ("protocol_errors", protocol_errors),
                         ("gmcp_both_ways", gmcp_both_ways),
                         ("sessions_survive_renumbering", sessions_survive_renumbering),
                         ("client_that_never_reads", client_that_never_reads)]:
            r.case(name, fn, d)
    finally:
        status = d.stop()
    r.case("driver_exit_status", check_status, status)
    r.case("port_from_master", port_from_master, driver)
    r.case("closed_unless_configured", closed_unless_configured, driver)
    r.case("ipv6_port", ipv6_port, driver)
    r.case("bad_option", bad_option, driver)
    r.finish()


if __name__ == "__main__":
    main()
