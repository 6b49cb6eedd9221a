"""The line editor over real connections, on the ed_mud mudlib: tables of
command sessions with the output of every line and the buffer or file
they leave, the help index, options kept by the master, files refused by
the path gate, bad input (overlong lines, bad and huge addresses, bad
patterns, binary files), the exit function, buffers saved when the user
disconnects, is destructed or the driver shuts down, and the automatic
indentation of LPC code with each of its errors.

    ed_test.py DRIVER
"""

import os
import socket
import sys
import time

from netlib import Client, Driver, Runner

HERE = os.path.dirname(os.path.abspath(__file__))
GA = b"\xff\xf9"
FAILED = "Unrecognized or failed command.\n"


class User:
    """A logged-in user; `line` sends one line and returns what came back
    up to the next go-ahead, CR LF as LF, without the editor's prompt."""

    def __init__(self, d, name):
        self.c = Client(d.port)
        self.c.expect("Name: ")
        self.c.send(name + "\r\n")
        self.c.expect(("Hello %s.\r\n" % name).encode() + GA)

    def line(self, text):
        self.c.send(text.encode("latin1") + b"\r\n")
        got = self.c.expect(GA)[:-2].replace(b"\r\n", b"\n").decode("latin1")
        return got[:-1] if got.endswith(":") else got

    def close(self):
        self.c.close()


def put(d, name, text):
    path = os.path.join(d.mud, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(text.encode("latin1") if isinstance(text, str) else text)


def get(d, name):
    try:
        with open(os.path.join(d.mud, name), "rb") as f:
            return f.read().decode("latin1")
    except FileNotFoundError:
        return None


def session(d, user, steps, start="ed f"):
    """Runs `steps` (line, expected answer) in a session on `f`; None as
    the expected answer skips the check."""
    u = User(d, user)
    try:
        for line, want in [(start, None)] + steps:
            got = u.line(line)
            assert want is None or got == want, "%r: got %r, want %r" % (line, got, want)
    finally:
        u.close()


THREE = "one\ntwo\nthree\n"
ALL = "1,$p"

# (name, file text, steps, file text afterwards or None).  Every session
# ends with Q unless it quits itself.
CASES = [
    ("append insert change", THREE, [
        ("2a", ""), ("x", ""), (".", ""), ("1i", ""), ("zero", ""), (".", ""),
        ("3c", ""), ("TWO", ""), (".", ""), (ALL, "zero\none\nTWO\nx\nthree\n"), ("=", "5\n"), ("3", "TWO\n"), ("=", "3\n"),
        ("0a", ""), ("top", ""), (".", ""), ("1p", "top\n")], None),
    ("delete join print", "a\nb\nc\nd\ne\n", [
        ("2,3d", ""), (".p", "d\n"), (ALL, "a\nd\ne\n"), ("1,2j", ""), (ALL, "ad\ne\n"),
        ("1j", ""), (ALL, "ade\n"), ("j", FAILED), ("$d", ""), ("p", FAILED), ("=", "0\n")], None),
    ("addresses", "a1\nb2\na3\nb4\n", [
        ("/a/", "a3\n"), ("/a/", "a1\n"), ("?b?", "b4\n"), ("//", "b2\n"), ("$", "b4\n"),
        ("-", "a3\n"), ("--", "a1\n"), ("+2", "a3\n"), ("1;+1p", "a1\nb2\n"), ("3,.p", FAILED),
        ("$-1,$p", "a3\nb4\n"), ("1+-+p", "b2\n"), ("", "a3\n"), ("/zz/", FAILED), ("5p", FAILED),
        ("0p", FAILED), ("3,1p", FAILED), ("99999999999999999999p", FAILED),
        ("1,99999999999999p", FAILED), (".+99999999999999999999999p", FAILED),
        ("-" * 400 + "p", FAILED), ("1-2p", FAILED), ("'ap", FAILED), ("'Ap", FAILED)], None),
    ("marks", "a\nb\nc\nd\n", [
        ("3kc", ""), ("1ka", ""), ("'cp", "c\n"), ("'a,'cp", "a\nb\nc\n"), ("1d", ""),
        ("'cp", "c\n"), ("'ap", FAILED), ("kA", FAILED), ("'c,$d", ""), (ALL, "b\n")], None),
    ("substitute", "one two\nabc\ntoo\n", [
        ("s/o/0/", ""), ("p", "0ne two\n"), ("1,$s/o/O/g", ""), (ALL, "0ne twO\nabc\ntOO\n"),
        ("2s/b/[&]/p", "a[b]c\n"), ("2s/(a)(.)/\\2\\1/", ""), ("2p", "[ab]c\n"),
        ("2s/c/\\t\\&\\0101/", ""), ("2l", "[ab]^I&A\n"), ("3s/x/y/", ""), ("s/(/x/", None),
        ("s", FAILED), ("s/a/" + "x" * 300 + "/", FAILED), ("1s/^/" + "y" * 250 + "/", ""),
        ("1s/^/" + "y" * 250 + "/", ""), ("1s/^/zzzzzzzzzzzz/", FAILED), ("3s/x*/-/g", ""),
        ("3p", "-t-O-O-\n"), ("3s/^/>/g", ""), ("3p", ">-t-O-O-\n")], None),
    ("substitution is all or nothing", "a\naaa\nc\n", [
        # The replacement routine reports the overflow itself.
        ("1,$s/a/" + "x" * 200 + "/g", "ed: line too long\n" + FAILED), (ALL, "a\naaa\nc\n"), ("1,$s/a/b/", ""), ("=", "2\n"),
        (ALL, "b\nbaa\nc\n"), ("1", "b\n"), ("s/z/y/", ""), ("=", "1\n"),
        ("/" + "x" * 300 + "/", FAILED), ("s/" + "b" * 300 + "/y/", FAILED), ("=", "1\n")], None),
    ("global commands", "apple\nberry\napricot\ncherry\n", [
        ("g/^a/d", ""), (ALL, "berry\ncherry\n"), ("v/c/s/$/!/", ""), (ALL, "berry!\ncherry\n"),
        ("g/r/s/r/R/gp", "beRRy!\ncheRRy\n"), ("g/e/t.", ""), (ALL, "beRRy!\nbeRRy!\ncheRRy\ncheRRy\n"),
        ("g/y/", "beRRy!\nbeRRy!\ncheRRy\ncheRRy\n"), ("g/x/d", ""), ("g/(/d", None),
        ("g/b/m0", ""), (ALL, "beRRy!\nbeRRy!\ncheRRy\ncheRRy\n"), ("g/c/.-1d", ""), (ALL, "beRRy!\ncheRRy\n")], None),
    ("move and copy", "1\n2\n3\n4\n5\n", [
        ("1m$", ""), (ALL, "2\n3\n4\n5\n1\n"), ("4,5m0", ""), (ALL, "5\n1\n2\n3\n4\n"),
        ("2,3m4", ""), (ALL, "5\n3\n1\n2\n4\n"), ("1,3m2", FAILED), ("2m1", ""), ("$t0", ""),
        (ALL, "4\n5\n3\n1\n2\n4\n"), ("1,2t1", ""), (ALL, "4\n4\n5\n5\n3\n1\n2\n4\n"), ("1m", FAILED),
        ("1t99", FAILED)], None),
    ("write and quit", THREE, [
        ("1d", ""), ("q", "File has been changed.\n"), ("e", "File has been changed.\n"),
        ("w", '"/f" 2 lines 10 bytes\n'), ("q", "ed_done\n")], "two\nthree\n"),
    ("write other files", THREE, [
        ("2w part", '"/part" 1 lines 4 bytes\n'), ("W part", '"/part" 3 lines 14 bytes\n'),
        ("w ro/f", FAILED), ("w secret", '"/secret" 3 lines 14 bytes\n'), ("r secret", FAILED),
        ("w bad", ""), ("w /ro/x", FAILED), ("f", "/f\n"), ("f other", "/other\n"),
        ("$r part", '"/part" 4 lines 18 bytes\n'), ("=", "7\n"), ("E f", '"/f" 3 lines 14 bytes\n'),
        ("r nothere", "'/nothere' isn't readable.\n"), ("x", "ed_done\n")], THREE),
    ("x writes changes", THREE, [("1d", ""), ("x", '"/f" 2 lines 10 bytes\ned_done\n')], "two\nthree\n"),
    ("options", THREE, [
        ("set", "number:off list:off print:off eightbit:on autoindent:off excompatible:off "
                "tabindent:on \nshiftwidth:4\n"),
        ("set number", ""), ("1,2p", "   1 one\n   2 two\n"), ("n", ""), ("p", "two\n"),
        ("set print", ""), ("s/w/W/", "tWo\n"), ("set noprint", ""), ("set bogus", "`set' command failed.\n"),
        ("set shiftwidth 16", "`set' command failed.\n"), ("set shiftwidth 8", ""),
        ("set " + "x" * 100, "Too long argument to 'set'!\n"),
        ("set", "number:off list:off print:off eightbit:on autoindent:off excompatible:off "
                "tabindent:on \nshiftwidth:8\n"),
        ("set excompatible", ""), ("s/\\(t\\)W/\\1w/", ""), ("p", "two\n"), ("set list", ""),
        ("s/o/\\t/", ""), ("p", "tw^I\n")], None),
    ("autoindent", "", [
        ("set autoindent", ""), ("set notabindent", ""), ("a", ""), ("  x", ""), ("y", ""),
        ("\x04z", ""), (".", ""), (ALL, "  x\n  y\nz\n"), ("A", ""), ("w", ""), (".", ""),
        ("$p", "w\n")], None),
    ("help", THREE, [
        ("hs", "Command: s\nUsage:   [range]s/pattern/replacement/[g][p]\n         search and replace\n"),
        ("h set", None), ("h #", FAILED), ("z", "one\ntwo\nthree\n"), ("1z-", "one\n"), ("Z.", "one\ntwo\nthree\n")], None),
]


def run_case(d, name, text, steps, after):
    put(d, "f", text)
    if after is None:
        steps = steps + [("Q", "ed_done\n")]
    session(d, "user", steps)
    if after is not None:
        assert get(d, "f") == after, get(d, "f")


def help_index(d):
    u = User(d, "helper")
    u.line("ed f")
    index = u.line("h")
    assert index.startswith("/      search forward for pattern\n"), index
    assert index.endswith("I      indent the entire code\n\n--Return to continue--"), index
    rest = u.line("anything")
    assert rest.startswith("j      join lines together\n"), rest
    assert rest.endswith("\nFor further information type 'hc' where c is the command\n"
                         "that help is desired for.\n"), rest
    assert u.line("p") != rest  # the pause is over: lines are commands again
    u.line("Q")
    u.close()


def setup_saved(d):
    session(d, "keeper", [("set number", ""), ("set shiftwidth 6", ""), ("set save", ""), ("Q", None)])
    session(d, "keeper", [("set", "number:on list:off print:off eightbit:on autoindent:off "
                                  "excompatible:off tabindent:on \nshiftwidth:6\n"), ("Q", None)])
    session(d, "nosave", [("set save", "`set' command failed.\n"), ("Q", None)])


def expect(u, line, want):
    """Sends `line` and checks the answer."""
    got = u.line(line)
    assert got == want, "%r: got %r, want %r" % (line[:60], got, want)


def starting(d):
    u = User(d, "starter")
    expect(u, "ed tmpl.c", "")
    expect(u, "=", "1\n")
    expect(u, ALL, "line one\nline two\n")
    expect(u, "q", "ed_done\n")  # the template is no change
    expect(u, "ed str.c", "")
    expect(u, ALL, "a\nb\n")
    expect(u, "w", '"/str.c" 2 lines 4 bytes\n')
    expect(u, "Q", "ed_done\n")
    expect(u, "ed missing", "")
    expect(u, "p", FAILED)
    expect(u, "Q", "ed_done\n")
    expect(u, "ed secret", "No file.\n")
    expect(u, "w", "no file name\n")
    expect(u, "Q", "ed_done\n")
    expect(u, "ednone", "No file.\n")
    expect(u, "Q", "ed_done\n")
    u.line("edx f")
    expect(u, "Q", "Exit from ed.\n> ")  # the prompt is back
    u.c.send(b"hello\r\n")  # back to the command parser, which knows no verbs
    assert b"What?" in u.c.expect(b"What?")
    u.close()
    put(d, "f", THREE)
    u = User(d, "starter2")
    expect(u, "edbad", "edbad *Bad argument 2 to ed(), received type was Integer \n")
    expect(u, "edtwice", '"/f" 3 lines 14 bytes\n' "edtwice *Tried to start an ed session, when already active.\n")
    expect(u, "Q", "ed_done\n")
    expect(u, "edthrow f", '"/f" 3 lines 14 bytes\n')
    expect(u, "Q", "")  # the exit function's error is swallowed
    expect(u, "ed f", '"/f" 3 lines 14 bytes\n')
    expect(u, "Q", "ed_done\n")
    u.close()


def overlong_and_binary(d):
    put(d, "bin", b"ok\n" + b"x" * 600 + b"\nn\x00ul\x80\xff\ntail")
    u = User(d, "binary")
    got = u.line("ed bin")
    assert got == ("truncating line\n[Incomplete last line]\n"
                   '"/bin" 4 lines 615 bytes [2 non-ascii] [1 lines truncated] [1 nul]\n'), got
    expect(u, "2p", "x" * 511 + "\n")
    expect(u, "3p", "nul\x80\xff\xff\n")  # the telnet layer doubles 0xff
    # The telnet layer delivers lines of at most 511 characters; the
    # indentation of autoindent mode can make them longer.
    expect(u, "set autoindent", "")
    expect(u, "a", "")
    expect(u, "    y", "")
    expect(u, "y" * 507, "")
    expect(u, "y" * 508, "[line too long, truncated]\n")
    expect(u, ".", "")
    expect(u, "-1p", "    " + "y" * 507 + "\n")
    expect(u, "p", "    " + "y" * 507 + "\n")
    expect(u, "set noautoindent", "")
    expect(u, "2,3j", FAILED)  # the joined line would not fit
    expect(u, "1," + "9" * 500 + "p", FAILED)
    # A catastrophic pattern ends in time, with or without a match.
    expect(u, "a", "")
    expect(u, "a" * 40, "")
    expect(u, ".", "")
    got = u.line("s/(a*)*b/x/")
    assert got == "" or "ed:" in got or "eval" in got, got
    expect(u, "Q", "ed_done\n")
    u.close()


def big_buffer(d):
    text = "".join("line %d\n" % i for i in range(30000))
    put(d, "big", text)
    u = User(d, "big")
    expect(u, "ed big", '"/big" 30000 lines %d bytes\n' % len(text))
    start = time.time()
    u.c.timeout = 60
    u.line("g/^/t.")  # every line doubled
    expect(u, "=", "60000\n")
    expect(u, "$-1,$p", "line 29999\nline 29999\n")
    u.line("1,$s/ /  /g")
    expect(u, "1p", "line  0\n")
    assert time.time() - start < 50
    expect(u, "Q", "ed_done\n")
    u.close()


def random_commands(d):
    """A few thousand command lines made of random pieces of the command
    language against a small buffer: every one is answered, and the
    session (restarted after a quit) keeps working."""
    import random
    rnd = random.Random(14)
    addrs = ["", "1", "2", "$", ".", "+", "-", "'a", "/o/", "?t?", "//", "0", "99", "1,$", ".,+2", "$;-1",
             "--", "+3", "2,1", "/(/", "/a*b*/"]
    cmds = ["p", "l", "d", "j", "=", "ka", "m0", "t$", "m.", "s/o/0/", "s/./&&/g", "s//x/p", "s/$/\\0101/",
            "g/o/p", "v/e/d", "g/./s/^/ /", "z", "Z-", "z.", "n", "I", "a", "i", "c", "k", "s", "g", "x",
            "set", "set number", "set list", "set shiftwidth 3", "h", "hs", "w part", "r part", "u", "q", "Q",
            "e", "E f", "f", "W part", "y", "", "s/(a*)*$/x/g"]
    put(d, "f", THREE)
    u = User(d, "fuzzer")
    u.line("ed f")
    for _ in range(3000):
        line = rnd.choice(addrs) + rnd.choice(cmds)
        if rnd.random() < 0.1:
            line = "".join(rnd.choice("/?.,;$+-'0123456789spgdkmt \\&()*^[]") for _ in range(rnd.randint(1, 40)))
        got = u.line(line)
        if "ed_done" in got:
            put(d, "f", THREE)
            u.line("ed f")
    u.line(".")  # leaves input mode if the last line entered it
    u.line("Q")
    u.line("ed f")
    expect(u, "1p", "one\n")
    expect(u, "Q", "ed_done\n")
    u.close()


def deleted_under_buffer(d):
    put(d, "gone", THREE)
    u = User(d, "deleter")
    u.line("ed gone")
    os.remove(os.path.join(d.mud, "gone"))
    expect(u, "2p", "two\n")
    expect(u, "e", "'/gone' isn't readable.\n")
    expect(u, ALL, FAILED)
    u.line("Q")
    u.close()


def saved_on_disconnect(d):
    # In input mode, with unsaved lines: the buffer goes where the master says.
    put(d, "draft", "old\n")
    u = User(d, "leaver")
    u.line("ed draft")
    u.line("a")
    u.line("new line")
    u.close()
    deadline = time.time() + 10
    while get(d, "dead/draft.ed") is None and time.time() < deadline:
        time.sleep(0.05)
    assert get(d, "dead/draft.ed") == "old\nnew line\n", get(d, "dead/draft.ed")
    assert get(d, "draft") == "old\n"
    # The master names a file the gate refuses, or none: nothing is written.
    for name in ("refuse.c", "drop.c"):
        put(d, name, "x\n")
        u = User(d, "leaver")
        u.line("ed " + name)
        u.line("1d")
        u.close()
    time.sleep(0.5)
    assert get(d, "ro/dead.ed") is None and get(d, "dead/drop.c.ed") is None
    # The user is destructed with a session open.
    u = User(d, "victim")
    u.line("ed f")
    u.line("1s/^/killed /")
    s = socket.create_connection(("127.0.0.1", d.svc), timeout=5)
    s.sendall(b"kill victim\n")
    assert s.recv(100) == b"killed\n"
    s.close()
    got = u.c.read_to_eof()
    assert b"ed_done" in got, got
    assert get(d, "dead/f.ed").startswith("killed "), get(d, "dead/f.ed")
    u.close()
    # The user's own catch_tell destructs it while a command prints.
    put(d, "v", "a\nboom\nc\n")
    u = User(d, "vanisher")
    u.line("edvanish v")
    u.line("1s/a/A/")
    u.c.send(b"1,$p\r\n")
    got = u.c.read_to_eof()
    assert got.startswith(b"A\r\nvanishing\r\n") and b"c\r\n" not in got, got
    assert get(d, "dead/v.ed") == "A\nboom\nc\n", get(d, "dead/v.ed")
    u.close()


def saved_at_shutdown(driver):
    d = Driver(driver, mudlib=os.path.join(HERE, "ed_mud"))
    try:
        put(d, "late", "a\n")
        u = User(d, "late")
        u.line("ed late")
        u.line("1s/a/b/")
        s = socket.create_connection(("127.0.0.1", d.svc), timeout=5)
        s.sendall(b"shutdown\n")
        d.proc.wait(timeout=20)
        s.close()
        assert get(d, "dead/late.ed") == "b\n", get(d, "dead/late.ed")
        u.close()
    finally:
        d.stop()


# Indentation: (name, source, expected).  The tab option is off, the shift
# width 4.
INDENT = [
    ("one line", "       int x;\n", "int x;\n"),
    ("blank line", "int x;\n   \t \nint y;\n", "int x;\n\nint y;\n"),
    ("if block", "void f() {\nif (x) {\ny();\n}\nz();\n}\n",
     "void f() {\n    if (x) {\n        y();\n    }\n    z();\n}\n"),
    ("if without braces", "f() {\nif (x)\ny();\nz();\n}\n", "f() {\n    if (x)\n        y();\n    z();\n}\n"),
    ("if with call in condition", "f() {\nif (a(b))\ny();\nz();\n}\n",
     "f() {\n    if (a(b))\n        y();\n    z();\n}\n"),
    ("else", "f() {\nif (x) {\na();\n} else {\nb();\n}\n}\n",
     "f() {\n    if (x) {\n        a();\n    } else {\n        b();\n    }\n}\n"),
    ("else if", "f() {\nif (x)\na();\nelse if (y)\nb();\nc();\n}\n",
     "f() {\n    if (x)\n        a();\n    else if (y)\n        b();\n    c();\n}\n"),
    ("switch", "f() {\nswitch (x) {\ncase 1:\na();\ndefault:\nb();\n}\n}\n",
     "f() {\n    switch (x) {\n    case 1:\n        a();\n    default:\n        b();\n    }\n}\n"),
    ("continued call", "f() {\ng(a,\nb);\n}\n", "f() {\n    g(a,\n      b);\n}\n"),
    ("array literal", "x = ({\n1,\n2\n});\n", "x = ({\n  1,\n  2\n});\n"),
    ("preprocessor branches", "f() {\n#if A\nif (x)\n#else\ny();\n#endif\nz();\n}\n",
     "f() {\n#if A\n    if (x)\n#else\n    y();\n#endif\n    z();\n}\n"),
    ("block comment", "f() {\n  /* a\n    b */\nx();\n}\n", "f() {\n    /* a\n      b */\n    x();\n}\n"),
    ("while and do", "f() {\nwhile (x)\ny();\ndo {\nz();\n} while (q);\n}\n",
     "f() {\n    while (x)\n        y();\n    do {\n        z();\n    } while (q);\n}\n"),
]


def indentation(d):
    for name, source, want in INDENT:
        put(d, "ind.c", source)
        session(d, "indenter", [("set notabindent", ""), ("I", "Indenting entire code...\nDone indenting.\n"),
                                ("w", None), ("Q", None)], start="ed ind.c")
        assert get(d, "ind.c") == want, "%s: %r" % (name, get(d, "ind.c"))
    # With tabs, an indentation of 8 or more is made of tabs and spaces.
    put(d, "ind.c", "f() {\nif (x) {\nif (y) {\nz();\n}\n}\n}\n")
    session(d, "indenter", [("I", None), ("w", None), ("Q", None)], start="ed ind.c")
    assert get(d, "ind.c") == "f() {\n    if (x) {\n\tif (y) {\n\t    z();\n\t}\n    }\n}\n", get(d, "ind.c")


INDENT_ERRORS = [
    ("unterminated string", "a;\n  b;\n c;\n   d;\nx = \"abc;\n e;\n",
     "Unterninated string on line 5\nIndention halted.\n", "a;\nb;\nc;\nd;\nx = \"abc;\n e;\n"),
    ("else without if", "  a;\n#else\n b;\n", "#else without #if in line 2\nIndention halted.\n", "a;\n#else\n b;\n"),
    ("second else", "#if X\n#else\n#else\n", "#else without #if in line 3\nIndention halted.\n", None),
    ("endif without if", "#endif\n", "#endif without #if in line 1\nIndention halted.\n", None),
    ("shift too long", "{\n" * 40 + "x;\n", "Result of shift would be too long, line 36\nIndention halted.\n",
     # Line 35 reaches the limit of 511 characters; line 36 would pass it.
     "".join(" " * 15 * k + "{\n" for k in range(35)) + "{\n" * 5 + "x;\n"),
]


def indentation_errors(d):
    for name, source, message, want in INDENT_ERRORS:
        put(d, "ind.c", source)
        steps = [("set notabindent", ""), ("set shiftwidth 15", ""), ("I", "Indenting entire code...\n" + message),
                 ("w", None), ("Q", None)]
        if name != "shift too long":
            steps.pop(1)
        session(d, "indenter", steps, start="ed ind.c")
        assert want is None or get(d, "ind.c") == want, "%s: %r" % (name, get(d, "ind.c"))
    # Nesting beyond the stack is an LPC error; the session goes on.
    put(d, "ind.c", ("(" * 400 + "\n") * 3)
    u = User(d, "nester")
    u.line("ed ind.c")
    expect(u, "set shiftwidth 0", "")
    expect(u, "I", "Indenting entire code...\n")
    assert d.wait_output("Nesting too deep in line"), d.output()
    expect(u, "=", "3\n")  # the line where the stack ran full
    expect(u, "Q", "ed_done\n")
    u.close()


def main():
    driver = sys.argv[1]
    runner = Runner()
    d = Driver(driver, mudlib=os.path.join(HERE, "ed_mud"))
    try:
        for name, text, steps, after in CASES:
            runner.case(name, run_case, d, name, text, steps, after)
        for fn in (help_index, setup_saved, starting, overlong_and_binary, big_buffer, random_commands,
                   deleted_under_buffer, saved_on_disconnect, indentation, indentation_errors):
            runner.case(fn.__name__, fn, d)
    finally:
        status = d.stop()
    runner.case("saved_at_shutdown", saved_at_shutdown, driver)
    if status != 0:
        print("not ok driver exit status %s" % status)
        runner.failed += 1
    sys.exit(1 if runner.failed else 0)


if __name__ == "__main__":
    main()
