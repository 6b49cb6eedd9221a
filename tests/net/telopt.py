"""The telnet options a mudlib may offer, byte for byte: NAWS, TTYPE with
the MTTS cycle, CHARSET, MSSP and GMCP; offers, acceptance, refusal,
subnegotiation contents both ways and what the player object receives.
The test mudlib (telopt_mud) binds the option routines in its simul_efun
and prints every apply it receives.

    telopt.py DRIVER
"""

import os
import sys

from netlib import Client, Driver, Runner, HERE

IAC, SB, SE = b"\xff", b"\xff\xfa", b"\xff\xf0"
TTYPE, NAWS, CHARSET, MSSP, GMCP = 24, 31, 42, 70, 201


def cmd(verb, option):
    return bytes([255, verb, option])


def will(o): return cmd(251, o)
def wont(o): return cmd(252, o)
def do(o): return cmd(253, o)
def dont(o): return cmd(254, o)
def sb(o, data): return SB + bytes([o]) + data + SE


def connect(d):
    """A client that has turned go-ahead off, so that every byte the
    driver sends afterwards is an answer of the case."""
    c = Client(d.port)
    c.send(do(3))
    got = c.expect(will(3))
    assert got == b"hi\r\n" + will(3), got
    return c


def exchange(c, send, until):
    c.send(send)
    return c.expect(until)


def offer(c, option, reply):
    got = exchange(c, "offer %d\n" % option, "offer 1\r\n")
    assert got == reply + b"offer 1\r\n", got


def not_offered(d):
    c = connect(d)
    # Unsolicited offers of the options are refused as before, and a
    # subnegotiation of an option not in effect reaches nobody.
    for send, reply in [(will(NAWS), dont(NAWS)), (will(TTYPE), dont(TTYPE)), (do(GMCP), wont(GMCP)),
                        (do(MSSP), wont(MSSP)), (do(CHARSET), wont(CHARSET))]:
        got = exchange(c, send + b"on 31\n", "on 0\r\n")
        assert got == reply + b"on 0\r\n", (send, got)
    got = exchange(c, sb(NAWS, b"\x00\x50\x00\x18") + b"size\n", "\r\n")
    assert got == b"size none\r\n", got
    got = exchange(c, "gmcp Core.Ping\n", "\r\n")
    assert got == b"gmcp 0\r\n", got
    c.close()


def naws(d):
    c = connect(d)
    offer(c, NAWS, do(NAWS))
    got = exchange(c, "offer 31\n", "\r\n")
    assert got == b"offer 0\r\n", got
    got = exchange(c, will(NAWS) + sb(NAWS, b"\x00\x14\x00\x18"), "window_size 20 24\r\n")
    assert got == b"enabled 31\r\nwindow_size 20 24\r\n", got
    got = exchange(c, "long\n", "eeee\r\n")
    assert got == b"aaaa bbbb cccc dddd\r\neeee\r\n", got
    # Doubled IAC inside the report; a short report is ignored.
    for data, answer, size in [(b"\x00\xff\xff\x00\x0a", b"window_size 255 10\r\n", b"size 255 10\r\n"),
                               (b"\x00\x50", b"", b"size 255 10\r\n"),
                               (b"\x00\x00\x00\x00", b"window_size 0 0\r\n", b"size 0 0\r\n")]:
        got = exchange(c, sb(NAWS, data) + b"on 31\n", "on 1\r\n")
        assert got == answer + b"on 1\r\n", (data, got)
        got = exchange(c, "size\n", "\r\n")
        assert got == size, (data, got)
    # The screen width followed the later reports: 255, kept through 0.
    got = exchange(c, "long\n", "eeee\r\n")
    assert got == b"aaaa bbbb cccc dddd eeee\r\n", got
    c.close()


def refusals(d):
    # A client that refuses, and one that never answers: nothing follows.
    for option, reply, refusal in [(NAWS, do(NAWS), wont(NAWS)), (TTYPE, do(TTYPE), wont(TTYPE)),
                                   (GMCP, will(GMCP), dont(GMCP)), (MSSP, will(MSSP), dont(MSSP)),
                                   (CHARSET, will(CHARSET), dont(CHARSET)), (NAWS, do(NAWS), b"")]:
        c = connect(d)
        offer(c, option, reply)
        got = exchange(c, refusal + b"on %d\n" % option, "\r\n")
        assert got == b"on 0\r\n", (option, got)
        c.close()


def ttype(d):
    c = connect(d)
    send = sb(TTYPE, b"\x01")
    offer(c, TTYPE, do(TTYPE))
    got = exchange(c, will(TTYPE), "enabled 24\r\n")
    assert got == send + b"enabled 24\r\n", got
    for name, answer in [(b"MUDLET", send + b"terminal_type MUDLET 1\r\n"),
                         (b"XTERM-256COLOR", send + b"terminal_type XTERM-256COLOR 2\r\n"),
                         (b"MTTS 137", b"terminal_type MTTS 137 3\r\n")]:
        got = exchange(c, sb(TTYPE, b"\x00" + name), answer)
        assert got == answer, (name, got)
    # Replies past the third round are ignored.
    got = exchange(c, sb(TTYPE, b"\x00EXTRA") + b"on 24\n", "on 1\r\n")
    assert got == b"on 1\r\n", got
    c.close()
    # A client that does not cycle repeats itself: the cycle ends; a name
    # with control bytes or past 40 characters is dropped.
    c = connect(d)
    offer(c, TTYPE, do(TTYPE))
    exchange(c, will(TTYPE), "enabled 24\r\n")
    for name, answer in [(b"ANSI", send + b"terminal_type ANSI 1\r\n"), (b"ANSI", b""),
                         (b"A\x1b[2J", b""), (b"X" * 41, b"")]:
        got = exchange(c, sb(TTYPE, b"\x00" + name) + b"on 24\n", "on 1\r\n")
        assert got == answer + b"on 1\r\n", (name, got)
    c.close()


def charset(d):
    request = sb(CHARSET, b"\x01;UTF-8")
    for reply, answer in [(b"\x02UTF-8", b"charset [UTF-8]\r\n"), (b"\x03", b"charset []\r\n"),
                          (b"\x02KOI8-R", b"")]:
        c = connect(d)
        offer(c, CHARSET, will(CHARSET))
        got = exchange(c, do(CHARSET), "enabled 42\r\n")
        assert got == request + b"enabled 42\r\n", got
        got = exchange(c, sb(CHARSET, reply) + b"on 42\n", "on 1\r\n")
        assert got == answer + b"on 1\r\n", (reply, got)
        c.close()
    # The client's own request: UTF-8 is accepted when listed.
    c = connect(d)
    offer(c, CHARSET, will(CHARSET))
    exchange(c, do(CHARSET), "enabled 42\r\n")
    for ask, answer in [(b"\x01;ISO-8859-1;utf-8", sb(CHARSET, b"\x02UTF-8") + b"charset [UTF-8]\r\n"),
                        (b"\x01 KOI8-R", sb(CHARSET, b"\x03") + b"charset []\r\n")]:
        got = exchange(c, sb(CHARSET, ask), answer)
        assert got == answer, (ask, got)
    c.close()


def mssp(d):
    c = connect(d)
    offer(c, MSSP, will(MSSP))
    got = exchange(c, do(MSSP), "enabled 70\r\n")
    assert got.startswith(SB + bytes([MSSP])) and got.endswith(SE + b"enabled 70\r\n"), got
    table = {}
    for record in got[3:-len(SE + b"enabled 70\r\n")].split(b"\x01")[1:]:
        name, *values = record.split(b"\x02")
        table[name] = values
    # Pairs whose text holds framing bytes are left out.
    assert table == {b"NAME": [b"Kestrel"], b"PLAYERS": [b"1"], b"CODEBASE": [b"LPC", b"test"]}, table
    c.close()


def gmcp(d):
    c = connect(d)
    offer(c, GMCP, will(GMCP))
    got = exchange(c, do(GMCP), "enabled 201\r\n")
    assert got == b"enabled 201\r\n", got
    for line, answer in [(b'gmcp Char.Vitals {"hp":10}', sb(GMCP, b'Char.Vitals {"hp":10}') + b"gmcp 1\r\n"),
                         (b"gmcp Core.Ping", sb(GMCP, b"Core.Ping") + b"gmcp 1\r\n"),
                         (b"gmcp Room.Info \xff\xffx", sb(GMCP, b"Room.Info \xff\xffx") + b"gmcp 1\r\n"),
                         (b"gmcp Bad\x01Pkg x", b"gmcp 0\r\n")]:
        got = exchange(c, line + b"\n", "\r\n" if answer.startswith(b"gmcp") else answer)
        assert got == answer, (line, got)
    for data, answer in [(b'Core.Supports.Set ["Char 1"]', b'gmcp_in [Core.Supports.Set] [["Char 1"]]\r\n'),
                         (b"Core.Ping", b"gmcp_in [Core.Ping] []\r\n"),
                         (b"Core.X a\xff\xffb", b"gmcp_in [Core.X] [a\xff\xffb]\r\n"),
                         (b"Bad\x01Pkg x", b""), (b"Core.X a\x00b", b""), (b"", b""),
                         (b"Core.Long " + b"x" * 600, b"")]:
        got = exchange(c, sb(GMCP, data) + b"on 201\n", "on 1\r\n")
        assert got == answer + b"on 1\r\n", (data[:40], got)
    c.close()
    # A subnegotiation cut off by the end of the connection harms nobody.
    c = connect(d)
    offer(c, GMCP, will(GMCP))
    exchange(c, do(GMCP), "enabled 201\r\n")
    c.send(SB + bytes([GMCP]) + b"Core.Half")
    c.close()
    c = connect(d)
    assert exchange(c, "on 201\n", "\r\n") == b"on 0\r\n"
    c.close()


def main():
    d = Driver(sys.argv[1], mudlib=os.path.join(HERE, "telopt_mud"))
    r = Runner()
    try:
        for name, fn in [("not_offered", not_offered), ("naws", naws), ("refusals", refusals),
                         ("ttype", ttype), ("charset", charset), ("mssp", mssp), ("gmcp", gmcp)]:
            r.case(name, fn, d)
    finally:
        status = d.stop()
    sys.exit(1 if r.failed or status not in (0, -15) else 0)


if __name__ == "__main__":
    main()
