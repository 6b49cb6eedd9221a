"""IPv6 beside IPv4 with --ipv6: a user on [::1] is "::1" to
query_ip_number and query_ip_name, an IPv4 user still 127.0.0.1, on the
telnet port and on the TLS port; without --ipv6 nothing listens on IPv6.
Skipped (status 77) on a host without ::1.

    ipv6.py DRIVER
"""

import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile

from netlib import Client, Driver, Runner, free_port, log_in


def host_has_ipv6_loopback():
    try:
        s = socket.socket(socket.AF_INET6)
        s.bind(("::1", 0))
        s.close()
        return True
    except OSError:
        return False


class Client6(Client):
    """A netlib client over IPv6."""

    def __init__(self, port, timeout=10):
        self.sock = socket.socket(socket.AF_INET6)
        self.sock.settimeout(timeout)
        self.sock.connect(("::1", port))
        self.buf = b""
        self.timeout = timeout


def addresses(c):
    """What query_ip_number and query_ip_name give for the user."""
    c.send("ip\r\n")
    words = c.expect("\r\n").replace(b"\xff\xf9", b"").split()
    return words[0].decode(), words[1].decode()


def telnet_port(d):
    six = log_in(Client6(d.port), "ann")
    four = log_in(Client(d.port), "ben")
    assert addresses(six) == ("::1", "::1"), addresses(six)
    assert addresses(four) == ("127.0.0.1", "127.0.0.1"), addresses(four)
    six.send("quit\r\n")
    six.expect("Bye.\r\n")
    four.close()


def tls_port(d, certs):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.load_verify_locations(os.path.join(certs, "cert.pem"))
    for client, want in [(Client6, "::1"), (Client, "127.0.0.1")]:
        c = client(d.tls)
        c.sock = ctx.wrap_socket(c.sock, server_hostname="localhost")
        log_in(c, "cy")
        assert addresses(c) == (want, want), addresses(c)
        c.close()


def off_by_default(driver):
    d = Driver(driver)
    try:
        try:
            Client6(d.port, timeout=2)
            raise AssertionError("something listens on [::1]:%d" % d.port)
        except ConnectionRefusedError:
            pass
        c = log_in(Client(d.port), "dora")
        assert addresses(c) == ("127.0.0.1", "127.0.0.1"), addresses(c)
        c.close()
    finally:
        status = d.stop()
    assert status == 0, "driver exit status %s" % status


def main():
    driver = sys.argv[1]
    if not host_has_ipv6_loopback():
        print("skipped: this host has no IPv6 loopback address ::1")
        sys.exit(77)
    certs = tempfile.mkdtemp(prefix="ipv6certs")
    r = Runner()
    try:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", os.path.join(certs, "key.pem"), "-out",
                        os.path.join(certs, "cert.pem"), "-days", "1", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=DNS:localhost"], check=True, capture_output=True, timeout=60)
        tls = free_port()
        d = Driver(driver, extra=["--ipv6", "--tls-port=%d" % tls, "--tls-cert=" + os.path.join(certs, "cert.pem"),
                                  "--tls-key=" + os.path.join(certs, "key.pem")])
        d.tls = tls
        try:
            r.case("telnet port on IPv6 and IPv4", telnet_port, d)
            r.case("TLS port on IPv6 and IPv4", tls_port, d, certs)
        finally:
            status = d.stop()
        if status != 0:
            print("not ok driver exit status %s" % status)
            r.failed += 1
        r.case("no IPv6 without --ipv6", off_by_default, driver)
    finally:
        shutil.rmtree(certs)
    r.finish()


if __name__ == "__main__":
    main()
