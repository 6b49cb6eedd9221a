"""Players and service clients against a running driver, byte for byte:
login with hidden input, word wrap, input_to, errors and prompts, snoop,
exec, the ways a connection ends, the full house, and the service port.

    session.py DRIVER
"""

import socket
import sys
import time

from netlib import Client, Driver, Runner, login

IAC = b"\xff"
WILL_ECHO, WONT_ECHO, DO_ECHO = b"\xff\xfb\x01", b"\xff\xfc\x01", b"\xff\xfd\x01"
GA = b"\xff\xf9"


def hidden_password(d):
    c = Client(d.port)
    assert c.expect("Name: ") == b"Name: "
    c.send("alice\r\n")
    # The password prompt, then the request to stop echoing, then GA.
    assert c.expect(GA) == b"Password: " + WILL_ECHO + GA, c.buf
    c.send(DO_ECHO + b"s3cret\r\n")
    got = c.expect("characters.\r\n")
    assert got == WONT_ECHO + b"Hello alice, 6 characters.\r\n", got
    # The client agrees to echo again: nothing more is negotiated.
    c.send(b"\xff\xfe\x01echo x\n")
    assert c.expect("x\r\n") == GA + b"x\r\n"
    c.close()


def word_wrap(d):
    c = login(d.port, "wren")
    c.send("width 20\n")
    c.expect("width 20\r\n")
    c.send("say aaaa bbbb cccc dddd eeee\n")
    got = c.expect("eeee\r\n")
    assert got.endswith(b"aaaa bbbb cccc dddd\r\neeee\r\n"), got
    c.send("width 1\n")
    c.expect(GA)
    assert b"Nonsensical screen width" in d.output().encode("latin1") or d.wait_output("Nonsensical")
    c.close()


def line_forms(d):
    c = login(d.port, "lina")
    for raw, line in [(b"abc\r\n", b"abc"), (b"abc\r\0", b"abc"), (b"abc\n", b"abc"),
                      (b"abx\x08c\n", b"abc"), (b"ab\xff\xf7c\n", b"ac"), (b"xyz\xff\xf8abc\n", b"abc")]:
        c.send(raw)
        got = c.expect(b"]\r\n")
        assert got.endswith(b"line [" + line + b"]\r\n"), (raw, got)
    c.send(b"\xff\xf6")
    assert c.expect(b"[VX.06.02]\r\n").endswith(b"[VX.06.02]\r\n")
    c.close()


def errors_and_prompt(d):
    c = login(d.port, "erin")
    c.send("error\n")
    # The error ends the input_to: the prompt follows and the next line
    # goes to the command parser.
    assert c.expect("> ").endswith(b"> ")
    assert d.wait_output("error *command failed")
    c.send("look\n")
    assert c.expect("> ").endswith(b"What?\r\n> ")
    c.send("echo through the parser\n")
    assert c.expect("> ").endswith(b"through the parser\r\n> ")
    c.close()


def snooping(d):
    a = login(d.port, "anna")
    b = login(d.port, "bert")
    a.send("snoop bert\n")
    a.expect("snoop 1\r\n")
    b.send("echo hi\n")
    b.expect("hi\r\n")
    got = a.expect("%hi\r\n")
    assert b"% echo hi\r\n" in got, got
    # bert snooping anna would make a loop.
    b.send("snoop anna\n")
    b.expect("snoop 0\r\n")
    got = a.expect("%snoop 0\r\n")
    assert got.endswith(b"% snoop anna\r\n%snoop 0\r\n"), got
    a.send("unsnoop\n")
    a.expect("unsnoop 1\r\n")
    a.quiet()
    b.send("echo quiet\n")
    b.expect("quiet\r\n")
    assert a.quiet() == b""
    a.close()
    b.close()


def exec_moves_the_connection(d):
    time.sleep(0.5)  # the earlier tests' clients have gone by now
    removals = d.output().count("remove_interactive")
    c = login(d.port, "exa")
    c.send("exec\n")
    # The old object's own output after the exec reaches nobody.
    got = c.expect("now.\r\n")
    assert got.endswith(b"I am /obj/player#" + got.split(b"#")[1]) and b"exec" not in got, got
    c.send("echo still here\n")
    c.expect("still here\r\n")
    assert d.output().count("remove_interactive") == removals
    c.send("quit\n")
    got = c.read_to_eof()
    assert b"Bye.\r\nClosing down.\r\n" in got, got


def close_and_wait(d, c):
    """Closes a client and waits until the driver has removed its user,
    so that the next case counts removals from a settled state."""
    removals = d.output().count("remove_interactive")
    c.close()
    deadline = time.time() + 10
    while d.output().count("remove_interactive") == removals and time.time() < deadline:
        time.sleep(0.02)


def exec_to_the_command_parser(d):
    # The prompt after the handler goes to the object that holds the
    # connection now, not to the destructed one that called exec.
    c = login(d.port, "exo")
    c.send("exec parser\n")
    got = c.expect("> ")
    assert got.endswith(b" now.\r\n> "), got
    c.send("echo parsed\n")
    assert c.expect("> ").endswith(b"parsed\r\n> ")
    close_and_wait(d, c)


def sentence_counts(d):
    # A pending input_to counts as a sentence in the status report, a
    # refused one is released again, and so is an answered one.
    c = login(d.port, "sam")
    c.send("sentences\n")
    first = c.expect("\r\n").replace(GA, b"").split()
    assert first[0] == b"sentences" and first[2:] == [b"1", b"0"], first
    c.send("sentences\n")
    again = c.expect("\r\n").replace(GA, b"").split()
    assert again == first, (first, again)
    close_and_wait(d, c)


def endings(d):
    before = d.output().count("remove_interactive")
    c = login(d.port, "quitter")
    c.send("quit\n")
    assert c.read_to_eof().endswith(b"Bye.\r\nClosing down.\r\n")
    assert d.wait_output(" 0\n") and d.output().count("remove_interactive") == before + 1
    # A client that vanishes mid-line: link dead.
    c = login(d.port, "vanisher")
    c.send("echo half a li")
    c.close()
    assert d.wait_output(" 1\n"), d.output()


def refused_login(d):
    s = socket.create_connection(("127.0.0.1", d.svc), timeout=5)
    s.sendall(b"refuse\n")
    assert s.recv(100) == b"refuse\n"
    c = Client(d.port)
    assert c.read_to_eof() == b"Closing down.\r\n"
    assert d.wait_output("remove_interactive /secure/master 0\n")
    s.sendall(b"accept\n")
    assert s.recv(100) == b"accept\n"
    s.close()
    login(d.port, "welcome").close()


def full_house(d):
    clients = [login(d.port, "u%d" % i) for i in range(500)]
    extra = Client(d.port)
    assert extra.read_to_eof() == b"Kestrel is full. Come back later.\r\n"
    clients[0].send("users\n")
    clients[0].expect("users 500\r\n")
    for c in clients:
        c.close()
    time.sleep(0.5)
    login(d.port, "after").close()


def service_port(d):
    def request(lines, source=None):
        s = socket.socket()
        if source:
            s.bind((source, 0))
        s.settimeout(5)
        s.connect(("127.0.0.1", d.svc))
        replies = []
        for line in lines:
            data = b""
            try:
                s.sendall(line)
                while not data.endswith(b"\n"):
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    data += chunk
            except ConnectionResetError:  # closed before the request was read
                pass
            replies.append(data)
        try:
            rest = s.recv(4096)
        except socket.timeout:
            rest = b"<open>"
        except ConnectionResetError:
            rest = b""
        s.close()
        return replies, rest

    assert request([b"echo hi\n", b"echo again\n"])[0] == [b"hi\n", b"again\n"]
    cases = [
        (b"big\n", b"ERROR Service response too long.\n"),
        (b"fail\n", b"ERROR Service calls not supported.\n"),
        (b"number\n", b"ERROR Service calls not supported.\n"),
        (b"y" * 1600 + b"\n", b"ERROR Service request too long.\n"),
    ]
    for req, want in cases:
        replies, rest = request([req])
        assert replies == [want] and rest == b"", (req[:10], replies, rest)
    # Only 127.0.0.1 may connect.
    replies, rest = request([b"echo x\n"], source="127.0.0.2")
    assert replies == [b""], replies
    assert d.wait_output("SERVICE PORT ACCESS FROM 127.0.0.2 ")
    # The 33rd connection at once is turned away.
    held = [socket.create_connection(("127.0.0.1", d.svc), timeout=5) for _ in range(32)]
    extra = socket.create_connection(("127.0.0.1", d.svc), timeout=5)
    assert extra.recv(100) == b"ERROR Too many services in use.\n"
    for s in held + [extra]:
        s.close()


def snoop_log(d):
    import os
    snoops = os.path.join(d.dir, "snoops")
    os.makedirs(snoops, exist_ok=True)
    with open(os.path.join(snoops, "snooped"), "w") as f:
        f.write("logged\n")
    s = socket.create_connection(("127.0.0.1", d.svc), timeout=5)
    s.sendall(b"update snoops\n")
    assert s.recv(100) == b"updated\n"
    s.close()
    c = login(d.port, "logme")
    c.send("echo before\n")
    c.expect("before\r\n")
    c.send("living logged\n")  # from now on the traffic is logged
    c.expect("living logged\r\n")
    c.send("echo inside\n")
    c.expect("inside\r\n")
    c.send("hidden\n")
    c.expect("Secret: ")
    c.send("password\n")
    c.expect("line [password]\r\n")
    c.close()
    # The goodbye of the disconnect is the last output logged.
    want = b"living logged\necho inside\ninside\nhidden\nSecret: line [password]\nClosing down.\n"
    deadline = time.time() + 10
    while True:
        with open(os.path.join(snoops, "logged"), "rb") as f:
            log = f.read()
        if log == want or time.time() > deadline:
            break
        time.sleep(0.05)
    assert log == want, log
    assert os.stat(os.path.join(snoops, "logged")).st_mode & 0o777 == 0o600


def main():
    driver = sys.argv[1]
    r = Runner()
    d = Driver(driver)
    try:
        for name, fn in [("hidden password", hidden_password), ("word wrap", word_wrap),
                         ("line forms", line_forms), ("errors and prompt", errors_and_prompt),
                         ("snooping", snooping), ("exec", exec_moves_the_connection),
                         ("exec to the parser", exec_to_the_command_parser),
                         ("sentence counts", sentence_counts),
                         ("endings", endings), ("refused login", refused_login), ("snoop log", snoop_log),
                         ("service port", service_port), ("full house", full_house)]:
            r.case(name, fn, d)
    finally:
        status = d.stop()
    if status != 0:
        print("not ok driver exit status %s" % status)
        r.failed += 1
    r.finish()


if __name__ == "__main__":
    main()
