"""The TLS port: a session through openssl s_client and through Python's
ssl module (the certificate checked against the one configured), TLS
versions below 1.2 refused, many records in one burst, a plain telnet
client and clients that never finish the handshake closed (within the
bound, while others are served), the master's tls_listener() with the
command line winning, and the settings that refuse to boot.  The
certificates are made at run time in a temporary directory.

    tls.py DRIVER
"""

import os
import select
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time

from netlib import Client, Driver, Runner, MUDLIB, free_port, log_in

BOUND = 2  # --tls-handshake-timeout of the drivers below


def make_certs(dir):
    """A self-signed certificate for localhost with its key, a second key
    that does not belong to it, and a file that is no certificate."""
    def openssl(*args):
        subprocess.run(["openssl"] + list(args), check=True, capture_output=True, timeout=60)
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", os.path.join(dir, "key.pem"), "-out", os.path.join(dir, "cert.pem"), "-days", "1",
            "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1")
    openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-out", os.path.join(dir, "other.pem"))
    with open(os.path.join(dir, "garbage.pem"), "w") as f:
        f.write("-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n")
    os.mkdir(os.path.join(dir, "adir"))


def client_context(certs):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.load_verify_locations(os.path.join(certs, "cert.pem"))
    return ctx


def tls_client(certs, port, host="127.0.0.1"):
    """A netlib client whose socket speaks TLS, the server's certificate
    verified for localhost."""
    c = Client(port, host=host)
    c.sock = client_context(certs).wrap_socket(c.sock, server_hostname="localhost")
    return c


def tls_login(certs, port, name):
    return log_in(tls_client(certs, port), name)


def tls_driver(driver, certs, extra=(), mudlib=MUDLIB):
    d = None
    for _ in range(5):
        port = free_port()
        args = ["--tls-port=%d" % port, "--tls-cert=" + os.path.join(certs, "cert.pem"),
                "--tls-key=" + os.path.join(certs, "key.pem"), "--tls-handshake-timeout=%d" % BOUND,
                "-d%d" % 0x10000] + list(extra)
        try:
            d = Driver(driver, extra=args, mudlib=mudlib)
        except RuntimeError:
            continue  # the TLS port was taken meanwhile
        d.tls = port
        return d
    raise RuntimeError("no driver with a TLS port")


def stop(d):
    """Stops a driver of a case, which must end with status 0 (the
    sanitizer trees report leaks through the status)."""
    status = d.stop()
    assert status == 0, "driver exit status %s" % status


def debug_log(d):
    """The driver's debug log (in its mudlib directory)."""
    text = ""
    for name in os.listdir(d.mud):
        if name.endswith(".debug.log"):
            with open(os.path.join(d.mud, name), encoding="latin1") as f:
                text += f.read()
    return text


class SClient:
    """openssl s_client in a pipe, read with a deadline."""

    def __init__(self, port, *options, quiet=True):
        self.p = subprocess.Popen(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port] +
                                  (["-quiet"] if quiet else []) + list(options), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        self.buf = b""

    def send(self, text):
        self.p.stdin.write(text.encode("latin1"))
        self.p.stdin.flush()

    def expect(self, text, timeout=10):
        data = text.encode("latin1")
        deadline = time.time() + timeout
        while data not in self.buf:
            left = deadline - time.time()
            if left <= 0 or not select.select([self.p.stdout], [], [], left)[0]:
                raise AssertionError("waited for %r, got %r" % (data, self.buf))
            chunk = os.read(self.p.stdout.fileno(), 65536)
            if not chunk:
                raise AssertionError("s_client ended waiting for %r, got %r" % (data, self.buf))
            self.buf += chunk
        i = self.buf.index(data) + len(data)
        got, self.buf = self.buf[:i], self.buf[i:]
        return got

    def finish(self, timeout=10):
        """Waits for s_client to end; its output and error stream."""
        out, err = self.p.communicate(timeout=timeout)
        return self.buf + out, err

    def kill(self):
        self.p.kill()
        self.p.communicate()


def s_client_session(d):
    s = SClient(d.tls)
    s.expect("Name: ")
    s.send("bob\r\n")
    s.expect("Password: ")
    s.send("pw\r\n")
    s.expect("Hello bob, 2 characters.\r\n")
    s.send("echo through tls\r\n")
    s.expect("through tls\r\n")
    s.send("ip\r\n")
    s.expect("127.0.0.1 127.0.0.1 ")
    s.send("quit\r\n")
    s.expect("Bye.\r\n")
    s.finish()
    assert d.wait_output("remove_interactive /obj/player"), d.output()


def versions(d):
    # TLS 1.2 and 1.3 are served; 1.1 (which the client is made to offer
    # by lowering its own security level) is refused by the driver.
    for option, served in [("-tls1_2", True), ("-tls1_3", True), ("-tls1_1", False)]:
        s = SClient(d.tls, option, "-cipher", "DEFAULT@SECLEVEL=0")
        if served:
            s.expect("Name: ")
            s.kill()
        else:
            out, err = s.finish()
            assert b"Name" not in out, out
    deadline = time.time() + 5
    while "unsupported protocol" not in debug_log(d) and time.time() < deadline:
        time.sleep(0.05)
    assert "unsupported protocol" in debug_log(d), debug_log(d)


def renegotiation(d):
    # A TLS 1.2 client asking to renegotiate (s_client's "R" command) is
    # refused and the connection ends; the session had no compression.
    s = SClient(d.tls, "-tls1_2", quiet=False)
    out = s.expect("Name: ")
    s.send("R\n")
    rest, err = s.finish()
    out += rest
    assert b"Compression: NONE" in out, out
    assert b"no renegotiation" in out + err, (out, err)
    assert b"Password" not in out, out


def python_session(d, certs):
    c = tls_login(certs, d.tls, "carol")
    # Fifty lines, each in two records, sent without waiting: several
    # records arrive in one read, lines end in a record that the driver
    # holds already, and all must be answered.
    for i in range(50):
        c.send("echo n%d" % i)
        c.send("\r\n")
    for i in range(50):
        c.expect("n%d\r\n" % i)
    # Output of several records.
    c.send("flood 16000\r\n")
    got = c.expect("x" * 16000)
    assert got.count(b"x") == 16000, len(got)
    c.send("quit\r\n")
    c.expect("Bye.\r\n")
    c.read_to_eof()


def output_limit(d, certs):
    # A client that does not read fills what the driver holds for it and
    # meets the output limit, as on the telnet port: the layer does not
    # keep taking output.
    c = tls_login(certs, d.tls, "hank")
    c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    c.send("".join("flood 16000\r\n" for _ in range(10)))
    time.sleep(1)
    # Everything that comes, until the driver has been quiet for a while:
    # output never stalls while the client reads.
    got = c.quiet(3)
    assert b"*** Truncated. ***\r\n" in got, "no truncation in %d bytes" % len(got)
    assert got.count(b"x") < 160000, got.count(b"x")
    c.send("echo after the flood\r\n")
    c.expect("after the flood\r\n")
    c.close()


def closed_within(sock, seconds):
    """Seconds until the peer closes `sock` (which sends nothing more),
    and what arrived before."""
    start = time.time()
    sock.settimeout(seconds)
    got = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            got += chunk
    except ConnectionResetError:
        pass
    except socket.timeout:
        raise AssertionError("still open after %s s" % seconds)
    return time.time() - start, got


def plain_client(d):
    # A telnet client typing at the TLS port is closed at once, and no
    # login text reaches it in clear.
    s = socket.create_connection(("127.0.0.1", d.tls), timeout=10)
    s.sendall(b"bob\r\n")
    took, got = closed_within(s, BOUND + 5)
    assert took < BOUND - 0.5, took
    assert b"Name" not in got, got
    s.close()


def cpu_seconds(d):
    with open("/proc/%d/stat" % d.proc.pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def partial_client_hello():
    """The first half of a real ClientHello."""
    inc, out = ssl.MemoryBIO(), ssl.MemoryBIO()
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    obj = ctx.wrap_bio(inc, out, server_hostname="localhost")
    try:
        obj.do_handshake()
    except ssl.SSLWantReadError:
        pass
    hello = out.read()
    assert len(hello) > 40, hello
    return hello[:len(hello) // 2]


def unfinished_handshakes(d, certs):
    # A silent client and one stopping inside its ClientHello are closed
    # once the bound has passed; meanwhile a TLS user and a telnet user
    # are served, and afterwards the user table holds only those two.
    base = tls_login(certs, d.tls, "base")
    base.send("users\r\n")
    before = int(base.expect("\r\n").split()[-1])
    silent = socket.create_connection(("127.0.0.1", d.tls), timeout=10)
    halfway = socket.create_connection(("127.0.0.1", d.tls), timeout=10)
    halfway.sendall(partial_client_hello())
    start = time.time()
    c = tls_login(certs, d.tls, "dave")
    plain = Client(d.port)
    plain.expect("Name: ")
    c.send("echo still served\r\n")
    c.expect("still served\r\n")
    # Both unfinished ones hold a user slot until they are cut.
    c.send("users\r\n")
    c.expect("users %d\r\n" % (before + 4))
    assert time.time() - start < BOUND, time.time() - start
    # Waiting for them costs the driver no work: their login text waits
    # without being offered to the socket again and again.
    cpu = cpu_seconds(d)
    for s in (silent, halfway):
        took, got = closed_within(s, BOUND + 5)
        assert BOUND - 0.5 <= time.time() - start <= BOUND + 4, time.time() - start
        assert got == b"", got
        s.close()
    assert cpu_seconds(d) - cpu < 0.5, cpu_seconds(d) - cpu
    c.send("users\r\n")
    c.expect("users %d\r\n" % (before + 2))
    c.close()
    plain.close()
    base.close()
    assert "not done within %d s" % BOUND in debug_log(d), debug_log(d)


def master_settings(driver, certs):
    # The master names the port and paths relative to the mudlib; a port
    # on the command line wins over the master's.
    mud = tempfile.mkdtemp(prefix="tlsmud")
    try:
        lib = os.path.join(mud, "mud")
        shutil.copytree(MUDLIB, lib)
        os.mkdir(os.path.join(lib, "tls"))
        for name in ("cert.pem", "key.pem"):
            shutil.copy(os.path.join(certs, name), os.path.join(lib, "tls", name))
        masters_port = free_port()
        with open(os.path.join(lib, "secure", "master.c"), "a") as f:
            f.write('\nmapping\ntls_listener()\n{\n    return ([ "port": %d, "cert": "tls/cert.pem",'
                    ' "key": "tls/key.pem" ]);\n}\n' % masters_port)
        d = Driver(driver, mudlib=lib)
        try:
            c = tls_login(certs, masters_port, "erin")
            c.close()
        finally:
            stop(d)
        ours = free_port()
        d = Driver(driver, extra=["--tls-port=%d" % ours], mudlib=lib)
        try:
            c = tls_login(certs, ours, "frank")
            c.close()
            try:
                socket.create_connection(("127.0.0.1", masters_port), timeout=2).close()
                raise AssertionError("the master's port is open too")
            except ConnectionRefusedError:
                pass
        finally:
            stop(d)
    finally:
        shutil.rmtree(mud)


def relative_paths(driver, certs):
    # Paths of the options are relative to the starting directory, even
    # after -m has moved the driver into its mudlib.
    here = os.getcwd()
    os.chdir(certs)
    try:
        port = free_port()
        d = Driver(driver, extra=["--tls-port=%d" % port, "--tls-cert=cert.pem", "--tls-key=key.pem"])
    finally:
        os.chdir(here)
    try:
        c = tls_login(certs, port, "gina")
        c.close()
    finally:
        stop(d)


def refused_settings(driver, certs):
    p = lambda name: os.path.join(certs, name)
    port = free_port()
    cases = [
        (["--tls-port=%d" % port, "--tls-cert=" + p("missing.pem"), "--tls-key=" + p("key.pem")],
         "TLS listener: cannot use the certificate %s: No such file or directory" % p("missing.pem")),
        (["--tls-port=%d" % port, "--tls-cert=" + p("garbage.pem"), "--tls-key=" + p("key.pem")],
         "TLS listener: cannot use the certificate %s: " % p("garbage.pem")),
        (["--tls-port=%d" % port, "--tls-cert=" + p("cert.pem"), "--tls-key=" + p("other.pem")],
         "TLS listener: the key %s does not belong to the certificate %s" % (p("other.pem"), p("cert.pem"))),
        (["--tls-port=%d" % port, "--tls-cert=" + p("cert.pem"), "--tls-key=" + p("adir")],
         "TLS listener: cannot use the key %s: not a regular file" % p("adir")),
        (["--tls-port=%d" % port, "--tls-cert=" + p("cert.pem"), "--tls-key=" + p("garbage.pem")],
         "TLS listener: cannot use the key %s: " % p("garbage.pem")),
        (["--tls-port=%d" % port],
         "TLS listener: incomplete settings, no certificate key"),
        (["--tls-cert=" + p("cert.pem"), "--tls-key=" + p("key.pem")],
         "TLS listener: incomplete settings, no port"),
        (["--tls-port=0"], "Bad option --tls-port=0: the port must be a number from 1 to 65535"),
        (["--tls-handshake-timeout=0"], "Bad option --tls-handshake-timeout=0: the timeout must be"),
    ]
    mud = tempfile.mkdtemp(prefix="tlsbad")
    try:
        shutil.copytree(MUDLIB, os.path.join(mud, "mud"))
        for args, message in cases:
            r = subprocess.run([driver, "-N", "-m" + os.path.join(mud, "mud"), "-p%d" % free_port()] + args +
                               [str(free_port())], capture_output=True, timeout=30)
            err = r.stderr.decode("latin1")
            assert r.returncode == 1, (args, r.returncode, err)
            assert message in err, (args, err)
            # The reason is on the error stream, never a key's contents.
            assert "PRIVATE KEY" not in err + r.stdout.decode("latin1"), err
    finally:
        shutil.rmtree(mud)


def main():
    driver = os.path.abspath(sys.argv[1])
    certs = tempfile.mkdtemp(prefix="tlscerts")
    r = Runner()
    try:
        make_certs(certs)
        d = tls_driver(driver, certs)
        try:
            r.case("session through openssl s_client", s_client_session, d)
            r.case("TLS 1.2 and 1.3 served, 1.1 refused", versions, d)
            r.case("client renegotiation refused", renegotiation, d)
            r.case("session through Python's ssl", python_session, d, certs)
            r.case("output limit for a client that does not read", output_limit, d, certs)
            r.case("plain client on the TLS port closed", plain_client, d)
            r.case("unfinished handshakes cut at the bound", unfinished_handshakes, d, certs)
            # The driver below is stopped with a handshake still running.
            watcher = tls_login(certs, d.tls, "ivan")
            watcher.send("users\r\n")
            before = int(watcher.expect("\r\n").split()[-1])
            pending = socket.create_connection(("127.0.0.1", d.tls), timeout=10)
            deadline = time.time() + 10
            while time.time() < deadline:
                watcher.send("users\r\n")
                if int(watcher.expect("\r\n").split()[-1]) == before + 1:
                    break
        finally:
            status = d.stop()
        if status != 0:
            print("not ok driver exit status %s (stopped with a handshake running)" % status)
            r.failed += 1
        pending.close()
        r.case("settings from the master, the command line wins", master_settings, driver, certs)
        r.case("option paths relative to the starting directory", relative_paths, driver, certs)
        r.case("unusable settings refuse to boot", refused_settings, driver, certs)
    finally:
        shutil.rmtree(certs)
    r.finish()


if __name__ == "__main__":
    main()
