"""Pieces of the end-to-end suite: the stand-in service as a process, the program as a process,
and the accessibility tree of its window (AT-SPI), searched and acted on as a user would.

Runs inside tests/e2e/run.sh: a private network namespace (so the stand-in can listen on the
port the program is built for), a private X display and session bus, and a throw-away home
with an unlocked keyring."""
import json
import os
import re
import signal
import subprocess
import threading
import time
import urllib.error
import urllib.request

import pyatspi

PORT = 8787
BASE_URL = "http://127.0.0.1:%d" % PORT


class Timeout(AssertionError):
    pass


def wait_for(condition, timeout=15.0, what="condition", interval=0.1):
    """Polls `condition` until it returns something true; returns that value. Accessibility
    objects can vanish while they are read; such errors count as "not yet"."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except Exception as error:  # a node went away while it was read
            last_error = error
        if time.monotonic() >= deadline:
            detail = " (last error: %s)" % last_error if last_error else ""
            raise Timeout("timed out after %.0fs waiting for %s%s" % (timeout, what, detail))
        time.sleep(interval)


# ---- the stand-in service ------------------------------------------------------------------

class Service:
    """The stand-in service on the program's port, with test control and sessions kept in a
    file so that they survive a restart."""

    def __init__(self, binary, workdir):
        self.binary = binary
        self.session_file = os.path.join(workdir, "sessions.txt")
        self.log_path = os.path.join(workdir, "service.log")
        self.proc = None
        self.codes = {}
        self.lock = threading.Lock()

    def start(self):
        self.proc = subprocess.Popen([self.binary, "--port", str(PORT), "--test-control", "--session-file",
                                      self.session_file], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        first = self.proc.stdout.readline()
        if "listening on" not in first:
            raise AssertionError("stand-in did not start: %r" % first)
        threading.Thread(target=self._read, args=(self.proc,), daemon=True).start()

    def _read(self, proc):
        with open(self.log_path, "a") as log:
            for line in proc.stdout:
                log.write(line)
                log.flush()
                match = re.search(r"login code for (\S+): (\d{6})", line)
                if match:
                    with self.lock:
                        self.codes[match.group(1)] = match.group(2)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(10)
        if self.proc:
            self.proc.stdout.close()
        self.proc = None

    def login_code(self, email, timeout=10):
        return wait_for(lambda: self.codes.get(email), timeout, "the e-mailed login code")

    def request(self, method, path, body=None, token=None, timeout=10):
        """One JSON request; returns (status, decoded body)."""
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(BASE_URL + path, data=data, method=method)
        if data is not None:
            request.add_header("Content-Type", "application/json")
        if token:
            request.add_header("Authorization", "Bearer " + token)
        try:
            with urllib.request.urlopen(request, timeout=timeout) as answer:
                return answer.status, json.loads(answer.read() or b"null")
        except urllib.error.HTTPError as error:
            return error.code, json.loads(error.read() or b"null")

    def control(self, what, body=None):
        status, _ = self.request("POST", "/test-control/" + what, body if body is not None else {})
        assert status == 200, "test control %s answered %s" % (what, status)

    def sign_in(self, email="demo@velmorin.test", password="velmorin-demo"):
        """A session of our own, to look at the user's mail as the service holds it."""
        status, answer = self.request("POST", "/v1/auth/login-password", {"email": email, "password": password})
        assert status == 200, answer
        return answer["token"]


# ---- the program and its accessibility tree -----------------------------------------------

def _states(node):
    return node.getState()


def showing(node):
    return _states(node).contains(pyatspi.STATE_SHOWING)


def walk(node, depth=0, max_depth=60, scrolled=False):
    """Yields the nodes on show under `node` (itself included), depth first. Hidden subtrees
    (other pages of a stack, closed menus) are skipped; inside a scrolled view, parts scrolled
    out of sight count as shown, as a user would scroll to them."""
    if node is None or depth > max_depth:
        return
    try:
        if depth > 0 and not showing(node):
            if not (scrolled and _states(node).contains(pyatspi.STATE_VISIBLE)):
                return
        scrolled = scrolled or node.getRole() == pyatspi.ROLE_VIEWPORT
        children = list(node)
    except Exception:
        return
    yield node
    for child in children:
        yield from walk(child, depth + 1, max_depth, scrolled)


def describe(node):
    try:
        return "%s %r" % (node.getRoleName(), node.name)
    except Exception:
        return "<gone>"


class App:
    """One run of the program."""

    def __init__(self, program, workdir, name="app", env=None):
        self.log_path = os.path.join(workdir, name + ".log")
        self.log = open(self.log_path, "w")
        self.program = program
        self.environment = dict(os.environ)
        self.environment.pop("NO_AT_BRIDGE", None)
        self.environment.update(env or {})
        self.display_retries = 2
        self._spawn()
        self.root = wait_for(self._find_application, 30, "the program on the accessibility bus")
        self.frame = wait_for(lambda: self._frame(), 30, "the window")

    def _spawn(self):
        self.proc = subprocess.Popen([self.program], env=self.environment, stdout=self.log, stderr=subprocess.STDOUT)

    def _find_application(self):
        if self.proc.poll() is not None:
            with open(self.log_path) as log:
                refused = "cannot open display" in log.read()
            # Now and then a private Xvfb turns a client away while another display comes up on
            # the machine; that says nothing about the program, so it gets another go.
            if refused and self.display_retries > 0:
                self.display_retries -= 1
                time.sleep(1.0)
                self._spawn()
                return None
            raise AssertionError("program exited with %s; log: %s" % (self.proc.returncode, self.log_path))
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.get_process_id() == self.proc.pid:
                return app
        return None

    def _frame(self):
        for child in self.root:
            if child is not None and child.getRole() == pyatspi.ROLE_FRAME and showing(child):
                return child
        return None

    def alive(self):
        return self.proc.poll() is None

    def wm_class(self):
        """The WM_CLASS strings of the program's visible window."""
        windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid), "--name",
                                  "^Velmorin$"], capture_output=True, text=True).stdout.split()
        if not windows:
            return []
        out = subprocess.run(["xprop", "-id", windows[0], "WM_CLASS"], capture_output=True, text=True).stdout
        return re.findall(r'"([^"]*)"', out)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
        self.log.close()

    # -- finding

    def nodes(self):
        for top in list(self.root):
            yield from walk(top)

    def find_all(self, name=None, role=None, contains=None):
        found = []
        for node in self.nodes():
            try:
                if role is not None and node.getRole() != role:
                    continue
                if name is not None and node.name != name:
                    continue
                if contains is not None and contains not in (node.name or ""):
                    continue
                found.append(node)
            except Exception:
                continue
        return found

    def find(self, name=None, role=None, contains=None):
        found = self.find_all(name, role, contains)
        return found[0] if found else None

    def wait(self, name=None, role=None, contains=None, timeout=15):
        what = "%s %r" % (pyatspi.Role(role).__str__() if role is not None else "node", name or contains)
        return wait_for(lambda: self.find(name, role, contains), timeout, what)

    def wait_gone(self, name=None, role=None, contains=None, timeout=15):
        wait_for(lambda: self.find(name, role, contains) is None, timeout, "%r to go away" % (name or contains))

    def texts(self):
        """Every name, description, label text and field content on show."""
        out = []
        for node in self.nodes():
            try:
                if node.name:
                    out.append(node.name)
                if node.description:  # a tooltip, often the detail line of a row
                    out.append(node.description)
                if node.getRole() in (pyatspi.ROLE_LABEL, pyatspi.ROLE_TEXT):
                    text = node.queryText()
                    value = text.getText(0, text.characterCount)
                    if value and value != node.name:
                        out.append(value)
            except Exception:
                continue
        return out

    def shows_text(self, text):
        return any(text in t for t in self.texts())

    def wait_text(self, text, timeout=15):
        return wait_for(lambda: self.shows_text(text), timeout, "the text %r" % text)

    # -- acting, as a user does: buttons are pressed, text is typed on the keyboard

    def click(self, node):
        action = node.queryAction()
        for i in range(action.nActions):
            if action.getName(i) in ("click", "press", "activate"):
                action.doAction(i)
                return
        raise AssertionError("%s cannot be clicked" % describe(node))

    def press(self, name=None, role=pyatspi.ROLE_PUSH_BUTTON, contains=None, timeout=15):
        node = self.wait(name, role, contains, timeout)
        wait_for(lambda: _states(node).contains(pyatspi.STATE_SENSITIVE), timeout, "%s to be enabled" % describe(node))
        self.click(node)
        return node

    def focus(self, node):
        node.queryComponent().grabFocus()
        wait_for(lambda: _states(node).contains(pyatspi.STATE_FOCUSED), 5, "focus on %s" % describe(node))

    def type_into(self, node, text, replace=True):
        self.focus(node)
        if replace:
            key("ctrl+a")
            key("BackSpace")
        subprocess.run(["xdotool", "type", "--delay", "8", text], check=True)

    def real_click(self, node):
        """A click of the X pointer at the node's centre, as a person clicks: unlike an
        accessibility action it moves the keyboard focus as GTK moves it for a user."""
        self.point_at(node)
        subprocess.run(["xdotool", "click", "1"], check=True)
        time.sleep(0.15)

    def point_at(self, node):
        x, y, width, height = self.extents(node)
        # A synchronised move to where the pointer already stands waits for a motion that never
        # comes: step aside first.
        subprocess.run(["xdotool", "mousemove_relative", "1", "1"], check=True)
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + width // 2), str(y + height // 2)], check=True)

    def wait_focused(self, node, timeout=10):
        wait_for(lambda: _states(node).contains(pyatspi.STATE_FOCUSED), timeout, "focus on %s" % describe(node))

    def window_id(self):
        windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid), "--name",
                                  "^Velmorin$"], capture_output=True, text=True).stdout.split()
        assert windows, "no visible window of the program"
        return windows[0]

    def resize(self, width, height):
        subprocess.run(["xdotool", "windowsize", "--sync", self.window_id(), str(width), str(height)], check=True)

    def text_of(self, node):
        text = node.queryText()
        return text.getText(0, text.characterCount)

    def extents(self, node):
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return box.x, box.y, box.width, box.height


def wait_for_display(timeout=20):
    """Waits until the X display answers (a fresh Xvfb may not accept clients at once)."""
    wait_for(lambda: subprocess.run(["xdpyinfo"], capture_output=True).returncode == 0, timeout,
             "the X display %s" % os.environ.get("DISPLAY"), interval=0.2)


def scroll_pane_of(node):
    """The scrolled view a node lies in (None outside one)."""
    while node is not None:
        node = node.parent
        if node is not None and node.getRole() == pyatspi.ROLE_SCROLL_PANE:
            return node
    return None


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "30", text], check=True)


def key(*names):
    subprocess.run(["xdotool", "key", "--delay", "30", *names], check=True)


def screenshot(directory, name):
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, name + ".png")
    subprocess.run(["import", "-window", "root", path], check=True)
    return path


def write_gallery(directory):
    """An index page of the run's screenshots, in the order they were taken."""
    shots = sorted(f for f in os.listdir(directory) if f.endswith(".png"))
    rows = "\n".join('<figure><img src="%s" width="640"><figcaption>%s</figcaption></figure>' % (f, f[:-4])
                     for f in shots)
    with open(os.path.join(directory, "index.html"), "w") as page:
        page.write("<!doctype html><meta charset=utf-8><title>Velmorin Mail end to end</title>\n%s\n" % rows)
