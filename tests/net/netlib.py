"""Helpers for the network tests: a driver on free loopback ports and
clients that read until the bytes they expect have arrived."""

import os
import resource
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MUDLIB = os.path.join(HERE, "mud")

IAC, WILL, WONT, DO, DONT, GA = 255, 251, 252, 253, 254, 249


def free_port():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def raise_fd_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = min(hard, 4096)
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))


def wait_listening(proc, port, timeout=20):
    """True once `port` accepts connections (the driver has booted), false
    when `proc` ends first or the time runs out."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if proc.poll() is not None:
            return False
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


class Driver:
    """The driver on the test mudlib (a fresh copy, so that tests may put
    files into it), with free telnet and service ports; new ports are
    taken when the telnet port was grabbed before the driver bound it."""

    def __init__(self, driver, extra=(), resolver=False, mudlib=MUDLIB):
        raise_fd_limit()
        self.dir = tempfile.mkdtemp(prefix="nettest")
        self.mud = os.path.join(self.dir, "mud")
        subprocess.run(["cp", "-r", mudlib, self.mud], check=True)
        for _ in range(5):
            self.port, self.svc = free_port(), free_port()
            self.out = open(os.path.join(self.dir, "out"), "w+b")
            args = [driver] + ([] if resolver else ["-N"]) + [
                "-m" + self.mud, "-p%d" % self.svc] + list(extra) + [str(self.port)]
            self.proc = subprocess.Popen(args, stdout=self.out, stderr=subprocess.STDOUT,
                                         preexec_fn=raise_fd_limit)
            if self._wait_listening():
                return
            self.proc.wait()
        raise RuntimeError("driver did not start: " + self.output())

    def _wait_listening(self):
        return wait_listening(self.proc, self.svc)

    def output(self):
        self.out.flush()
        with open(self.out.name, "rb") as f:
            return f.read().decode("latin1")

    def wait_output(self, text, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in self.output():
                return True
            time.sleep(0.02)
        return False

    def pid_fds(self):
        return len(os.listdir("/proc/%d/fd" % self.proc.pid))

    def status_kb(self, field):
        """A memory figure of /proc/PID/status: VmRSS (resident) or VmData
        (the heap and the other private mappings the process holds)."""
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return 0

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc.returncode != 0:
            sys.stdout.write(self.output())
        subprocess.run(["rm", "-rf", self.dir])
        return self.proc.returncode


class Client:
    def __init__(self, port, host="127.0.0.1", source=None, timeout=10):
        self.sock = socket.socket()
        if source:
            self.sock.bind((source, 0))
        self.sock.settimeout(timeout)
        self.sock.connect((host, port))
        self.buf = b""
        self.timeout = timeout

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("latin1")
        self.sock.sendall(data)

    def expect(self, data):
        """Reads until `data` has arrived; returns everything up to and
        including it and keeps the rest."""
        if isinstance(data, str):
            data = data.encode("latin1")
        deadline = time.time() + self.timeout
        while data not in self.buf:
            if time.time() > deadline:
                raise AssertionError("waited for %r, got %r" % (data, self.buf))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                raise AssertionError("connection closed waiting for %r, got %r" % (data, self.buf))
            self.buf += chunk
        i = self.buf.index(data) + len(data)
        got, self.buf = self.buf[:i], self.buf[i:]
        return got

    def read_to_eof(self):
        deadline = time.time() + self.timeout
        while time.time() < deadline:
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            except ConnectionResetError:
                break
            if not chunk:
                break
            self.buf += chunk
        else:
            raise AssertionError("no end of file; got %r" % self.buf)
        got, self.buf = self.buf, b""
        return got

    def quiet(self, seconds=0.3):
        """What arrives within `seconds`, without waiting for more."""
        self.sock.settimeout(seconds)
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                self.buf += chunk
        except socket.timeout:
            pass
        self.sock.settimeout(self.timeout)
        got, self.buf = self.buf, b""
        return got

    def close(self):
        self.sock.close()


def login(port, name, password="pw"):
    return log_in(Client(port), name, password)


def log_in(c, name, password="pw"):
    """Logs a connected client in as a player of the test mudlib."""
    c.expect("Name: ")
    c.send(name + "\r\n")
    c.expect("Password: ")
    c.send(password + "\r\n")
    c.expect("Hello %s, %d characters.\r\n" % (name, len(password)))
    return c


class Runner:
    """Runs named cases, printing ok / not ok lines like the LPC tests."""

    def __init__(self):
        self.failed = 0

    def case(self, name, fn, *args):
        try:
            fn(*args)
            print("ok " + name)
        except Exception as e:  # a failed check or a broken connection
            self.failed += 1
            print("not ok %s: %s" % (name, e))
        sys.stdout.flush()

    def finish(self):
        sys.exit(1 if self.failed else 0)
