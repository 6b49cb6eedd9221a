"""The web client page in headless Chromium, driven through chromedriver's
WebDriver HTTP API: the page comes from the WebSocket port, logs in
(the password field hidden while the server has echo on), types
commands and reads the answers, colours and GMCP messages from the
page's DOM, walks the input history and reconnects after the session
ends.

    webclient.py DRIVER

Without chromium and chromium-driver (Debian packages, installed by
`make deps-test` as root) the test is skipped with exit status 77.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

from netlib import Driver, Runner, HERE, free_port

MUDLIB = os.path.join(HERE, "websock_mud")
SKIP = 77
ENTER, UP, DOWN = "\ue007", "\ue013", "\ue015"


class WebDriver:
    """A chromedriver process and one headless Chromium session."""

    def __init__(self, chromedriver, chromium):
        self.port = free_port()
        self.profile = tempfile.mkdtemp(prefix="webclient")
        self.log = open(os.path.join(self.profile, "chromedriver.log"), "w+b")
        self.proc = subprocess.Popen([chromedriver, "--port=%d" % self.port],
                                     stdout=self.log, stderr=subprocess.STDOUT)
        self.base = "http://127.0.0.1:%d" % self.port
        deadline = time.time() + 20
        while True:
            try:
                if self.call("GET", "/status")["value"]["ready"]:
                    break
            except (OSError, ValueError):
                pass
            if time.time() > deadline or self.proc.poll() is not None:
                raise RuntimeError("chromedriver did not start")
            time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {"goog:chromeOptions": {
            "binary": chromium,
            "args": ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--no-first-run", "--user-data-dir=" + os.path.join(self.profile, "chrome")]}}}}
        self.session = self.call("POST", "/session", caps)["value"]["sessionId"]

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return json.loads(r.read())
        except urllib.error.HTTPError as e:
            raise AssertionError("%s %s: %s" % (method, path, e.read()[:500]))

    def s(self, method, path, body=None):
        return self.call(method, "/session/%s%s" % (self.session, path), body)["value"]

    def get(self, url):
        self.s("POST", "/url", {"url": url})

    def script(self, code, *args):
        return self.s("POST", "/execute/sync", {"script": code, "args": list(args)})

    def element(self, css):
        found = self.s("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(found.values()))

    def type(self, css, text):
        self.s("POST", "/element/%s/value" % self.element(css), {"text": text})

    def click(self, css):
        self.s("POST", "/element/%s/click" % self.element(css), {})

    def wait(self, code, what, timeout=15):
        """Polls the script until it returns something true."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            got = self.script(code)
            if got:
                return got
            time.sleep(0.1)
        raise AssertionError("waited for %s; output: %r" % (what, self.output()[-500:]))

    def output(self):
        return self.script("return document.getElementById('out').textContent;")

    def wait_text(self, text):
        return self.wait("return document.getElementById('out').textContent.indexOf(%s) >= 0;"
                         % json.dumps(text), repr(text))

    def quit(self):
        try:
            self.call("DELETE", "/session/" + self.session)
        finally:
            self.proc.terminate()
            self.proc.wait(timeout=20)
            shutil.rmtree(self.profile, ignore_errors=True)


def input_type(w):
    return w.script("return document.getElementById('input').type;")


def login_and_command(w, ws):
    w.get("http://127.0.0.1:%d/" % ws)
    w.wait_text("Name: ")
    assert input_type(w) == "text"
    w.type("#input", "alice" + ENTER)
    w.wait_text("Password: ")
    # The server turned echo off: the field hides what is typed, and the
    # password is not shown in the output.
    w.wait("return document.getElementById('input').type == 'password';", "password mode")
    w.type("#input", "secret" + ENTER)
    w.wait_text("Hello alice, 6 characters.")
    assert "secret" not in w.output()
    w.wait("return document.getElementById('input').type == 'text';", "echo back on")
    w.type("#input", "say hello from the browser" + ENTER)
    w.wait_text("You say: hello from the browser")


def colours(w):
    w.type("#input", "colour" + ENTER)
    w.wait_text("red and green")
    spans = w.script("""
        var r = [];
        document.querySelectorAll('#out span').forEach(function (s) {
            r.push([s.className, s.textContent]); });
        return r;""")
    assert ["f1", "red"] in spans, spans
    assert ["f2 b", "green"] in spans, spans
    # The escape sequences themselves are not shown.
    assert "\x1b" not in w.output() and "[31m" not in w.output()


def markup_is_text(w):
    # What the server sends is shown as text, never parsed as markup.
    w.type("#input", "say <img src=x onerror=alert(1)><b>bold</b>" + ENTER)
    w.wait_text("You say: <img src=x onerror=alert(1)><b>bold</b>")
    assert w.script("return document.querySelectorAll('#out img, #out b').length;") == 0


def reported_size(w, count):
    """The answer of the count-th "size" command."""
    w.type("#input", "size" + ENTER)
    w.wait("return document.getElementById('out').textContent.split('size ').length > %d;" % count,
           "size answer %d" % count)
    text = w.output()
    line = text[text.rindex("size "):].split("\n")[0]
    return [int(n) for n in line.split()[1:]]


def window_size(w):
    # The page reports its output area in characters (NAWS), and again
    # when the window changes.
    asked = [0]

    def ask():
        asked[0] += 1
        return reported_size(w, asked[0])

    w.s("POST", "/window/rect", {"width": 1000, "height": 700})
    time.sleep(0.5)
    cols, rows = ask()
    assert 60 <= cols <= 200 and 10 <= rows <= 100, (cols, rows)
    w.s("POST", "/window/rect", {"width": 600, "height": 700})
    deadline = time.time() + 10
    narrow, rows2 = ask()
    while narrow >= cols and time.time() < deadline:
        time.sleep(0.3)
        narrow, rows2 = ask()
    assert narrow < cols and rows2 == rows, (cols, narrow, rows, rows2)


def history(w):
    for cmd in ["say first", "say second"]:
        w.type("#input", cmd + ENTER)
        w.wait_text("You say: " + cmd[4:])
    value = "return document.getElementById('input').value;"
    w.type("#input", "draft")
    w.type("#input", UP)
    assert w.script(value) == "say second", w.script(value)
    w.type("#input", UP)
    assert w.script(value) == "say first"
    w.type("#input", DOWN + DOWN)
    assert w.script(value) == "draft", w.script(value)
    w.type("#input", UP + UP + ENTER)
    w.wait("return document.getElementById('out').textContent.split('You say: first').length > 2;",
           "the recalled command's answer")


def gmcp(w):
    # From LPC to the page's GMCP list...
    w.type("#input", 'gmcp Char.Vitals {"hp":7}' + ENTER)
    w.wait_text("gmcp 1")
    got = w.wait("""var e = document.querySelector('#gmcp div[data-package="Char.Vitals"]');
                    return e && e.textContent;""", "the GMCP message")
    assert got == 'Char.Vitals {"hp":7}', got
    # ...and from the input line to the player's gmcp apply.
    w.type("#input", '/gmcp Core.Hello {"client":"web"}' + ENTER)
    w.wait_text('gmcp_in [Core.Hello] [{"client":"web"}]')


def reconnect(w):
    w.type("#input", "quit" + ENTER)
    w.wait_text("bye")
    w.wait("return document.getElementById('status').textContent == 'disconnected';", "disconnected")
    w.click("#reconnect")
    w.wait("return document.getElementById('out').textContent.split('Name: ').length > 2;",
           "a second login prompt")
    w.type("#input", "bob" + ENTER)
    w.wait_text("Password: ")
    w.type("#input", "pw" + ENTER)
    w.wait_text("Hello bob, 2 characters.")


def main():
    chromium = shutil.which("chromium")
    chromedriver = shutil.which("chromedriver")
    if not chromium or not chromedriver:
        print("skipped: chromium and chromium-driver are not installed "
              "(make deps-test installs them as root)")
        sys.exit(SKIP)
    ws = free_port()
    d = Driver(sys.argv[1], mudlib=MUDLIB, extra=["--ws-port=%d" % ws])
    r = Runner()
    w = None
    try:
        w = WebDriver(chromedriver, chromium)
        r.case("login_and_command", login_and_command, w, ws)
        # The later steps continue the same session.
        for name, fn in [("colours", colours), ("markup_is_text", markup_is_text),
                         ("window_size", window_size),
                         ("history", history), ("gmcp", gmcp), ("reconnect", reconnect)]:
            if r.failed:
                break
            r.case(name, fn, w)
    finally:
        if w:
            w.quit()
        status = d.stop()
    r.case("driver_exit_status", check_status, status)
    r.finish()


def check_status(status):
    assert status == 0, "exit status %r" % status


if __name__ == "__main__":
    main()
