"""Helpers for the tests of the bundled world: the driver on a fresh copy
of lib/ (so that save files and edits stay in a temporary directory), on
free loopback ports, and line clients that wait for the text they expect."""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
from netlib import free_port, wait_listening  # noqa: E402

LIB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "lib")


class World:
    """The driver on a temporary copy of lib/.  Extra flags go on its
    command line; stop() ends it with a shutdown through SIGTERM."""

    def __init__(self, driver, extra=(), lib=None):
        self.dir = tempfile.mkdtemp(prefix="worldtest")
        self.lib = os.path.join(self.dir, "lib")
        shutil.copytree(lib or LIB, self.lib, ignore=shutil.ignore_patterns("data", "*.debug.log"))
        self.driver, self.extra = driver, list(extra)
        self.start()

    def start(self):
        for _ in range(5):
            self.port, self.svc = free_port(), free_port()
            self.out = open(os.path.join(self.dir, "out"), "ab")
            self.proc = subprocess.Popen(
                [self.driver, "-N", "-m" + self.lib, "-p%d" % self.svc] + self.extra + [str(self.port)],
                stdout=self.out, stderr=subprocess.STDOUT)
            if self._listening():
                return
            self.proc.wait()
        raise RuntimeError("driver did not start: " + self.output())

    def _listening(self):
        return wait_listening(self.proc, self.svc)

    def output(self):
        self.out.flush()
        with open(self.out.name, "rb") as f:
            return f.read().decode("latin1")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


class Client:
    """A raw line client: telnet negotiation is stripped from what it reads
    and CR LF becomes LF."""

    def __init__(self, world, timeout=10):
        self.sock = socket.create_connection(("127.0.0.1", world.port), timeout)
        self.timeout = timeout
        self.raw = b""
        self.text = ""

    def _fill(self, deadline):
        self.sock.settimeout(max(0.05, deadline - time.time()))
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return True
        if not data:
            return False
        self.raw += data
        text = re.sub(rb"\xff[\xfb-\xfe].|\xff[\xf0-\xfa]", b"", self.raw)
        self.text = text.replace(b"\r\n", b"\n").decode("latin1")
        return True

    def expect(self, want, timeout=None):
        """Waits for a text (or a compiled pattern) after what was consumed;
        returns everything up to and including it and consumes that."""
        deadline = time.time() + (timeout or self.timeout)
        while True:
            m = want.search(self.text) if hasattr(want, "search") else None
            pos = (m.end() if m else -1) if hasattr(want, "search") else \
                (self.text.find(want) + len(want) if want in self.text else -1)
            if pos >= 0:
                got = self.text[:pos]
                self.consume(pos)
                return got
            if time.time() > deadline or not self._fill(deadline):
                raise AssertionError("expected %r, got %r" % (want, self.text))

    def consume(self, pos):
        # Drop what was read: the rest of the text stays for the next expect.
        rest = self.text[pos:]
        self.raw = rest.replace("\n", "\r\n").encode("latin1")
        self.text = rest

    def closed(self, timeout=5):
        """True when the server closed the connection within the time."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if not self._fill(deadline):
                return True
        return False

    def send(self, line):
        self.sock.sendall(line.encode("latin1") + b"\r\n")

    def cmd(self, line, want="\n> "):
        self.send(line)
        return self.expect(want)

    def close(self):
        self.sock.close()


def login(world, name, password, new=False):
    """Logs a character in (creating it when new) and returns the client;
    what it read up to the first prompt is in its attribute greeting."""
    c = Client(world)
    c.expect("What is your name: ")
    c.send(name)
    if new:
        c.expect("Choose a password (at least 6 characters): ")
        c.send(password)
        c.expect("Type it again: ")
        c.send(password)
    else:
        c.expect("Password: ")
        c.send(password)
    c.greeting = c.expect("\n> ")
    return c
