#!/usr/bin/python3
"""Whole-program figures of Velmorin Mail, medians of several runs: start-up time, resident
memory, web processes and the time from a click to a message body on screen. Runs inside
bench/e2e/run.sh (private network namespace, X display, session bus and keyring).

The program writes timing lines when VELMORIN_TRACE is set (app/core/ui/trace.cc):
"velmorin-trace <event> <CLOCK_MONOTONIC microseconds> [detail]"; time.monotonic() reads the
same clock, so the script's own readings and the program's lines compare directly."""
import argparse
import json
import os
import queue
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

PORT = 8787
BASE = "http://127.0.0.1:%d" % PORT
EMAIL = "demo@velmorin.test"
MIB = 1024 * 1024


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


# ---- the stand-in and the stored session ---------------------------------------------------

class Service:
    def __init__(self, binary, extra_messages=0):
        args = [binary, "--port", str(PORT)]
        if extra_messages:
            args += ["--seed-messages", str(extra_messages)]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        assert "listening" in line, line
        threading.Thread(target=lambda: [None for _ in self.proc.stdout], daemon=True).start()

    def sign_in(self):
        request = urllib.request.Request(BASE + "/v1/auth/login-password", method="POST",
                                         data=json.dumps({"email": EMAIL, "password": "velmorin-demo"}).encode(),
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as answer:
            return json.load(answer)["token"]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def store_session(token):
    """Puts the session where the program keeps it: the desktop's Secret Service."""
    import gi
    gi.require_version("Secret", "1")
    from gi.repository import Secret
    schema = Secret.Schema.new("com.velmorin.velmorin_mail_desktop.SecureStorage", Secret.SchemaFlags.NONE,
                               {"key": Secret.SchemaAttributeType.STRING})
    for key, value in (("velmorin_mail_token", token), ("velmorin_mail_email", EMAIL)):
        assert Secret.password_store_sync(schema, {"key": key}, Secret.COLLECTION_DEFAULT, key, value, None)


# ---- the program -------------------------------------------------------------------------

class Program:
    def __init__(self, bundle, accessible=False):
        env = dict(os.environ, VELMORIN_TRACE="1")
        if not accessible:
            env["NO_AT_BRIDGE"] = "1"
        self.started = time.monotonic()
        self.proc = subprocess.Popen([os.path.join(bundle, "velmorin_mail_desktop")], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.events = queue.Queue()
        self.loaded = 0
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stderr:
            match = re.match(r"velmorin-trace (\S+) (\d+)(?: (.*))?", line)
            if match:
                event, at, detail = match.group(1), int(match.group(2)) / 1e6, match.group(3) or ""
                if event == "messages":
                    self.loaded = int(detail)
                self.events.put((event, at, detail))

    def wait_event(self, name, timeout=30, detail=None):
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError("no %s within %ss" % (name, timeout))
            try:
                event, at, text = self.events.get(timeout=remaining)
            except queue.Empty:
                continue
            if event == name and (detail is None or detail in text):
                return at, text

    def drain(self):
        while not self.events.empty():
            self.events.get_nowait()

    def rss(self, pid=None):
        with open("/proc/%d/status" % (pid or self.proc.pid)) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
        return 0

    def children(self):
        """Descendant processes as (pid, name)."""
        found, frontier = [], [self.proc.pid]
        table = {}
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/stat" % entry) as stat:
                        text = stat.read()
                    name = text[text.index("(") + 1:text.rindex(")")]
                    ppid = int(text[text.rindex(")") + 2:].split()[1])
                    table.setdefault(ppid, []).append((int(entry), name))
                except (OSError, ValueError):
                    continue
        while frontier:
            for child in table.get(frontier.pop(), []):
                found.append(child)
                frontier.append(child[0])
        return found

    def web_processes(self):
        return [c for c in self.children() if "WebKit" in c[1] or "WebProcess" in c[1]]

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def window_visible(pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^Velmorin$"],
                         capture_output=True, text=True)
    return bool(out.stdout.split())


def xdo(*args):
    subprocess.run(["xdotool", *args], check=True)


# ---- measurements ------------------------------------------------------------------------

def startup_runs(bundle, runs, settle):
    """Start-up to the window mapped and to the first paint of the inbox with messages; resident
    memory at idle with the inbox loaded; web processes before any HTML body."""
    mapped, painted, idle_rss, web = [], [], [], []
    for run in range(runs):
        program = Program(bundle)
        while not window_visible(program.proc.pid):
            if time.monotonic() - program.started > 30:
                raise TimeoutError("window not shown")
            time.sleep(0.002)
        mapped.append(time.monotonic() - program.started)
        at, count = program.wait_event("inbox-painted")
        painted.append(at - program.started)
        time.sleep(settle)  # the analytics and the first refresh settle; then the program idles
        idle_rss.append(program.rss())
        web.append(len(program.web_processes()))
        program.close()
        log("  start-up run %d: mapped %.0f ms, inbox painted %.0f ms (%s messages), idle RSS %.1f MiB" %
            (run + 1, mapped[-1] * 1000, painted[-1] * 1000, count, idle_rss[-1] / MIB))
    return {"window_mapped_ms": statistics.median(mapped) * 1000, "inbox_painted_ms": statistics.median(painted) * 1000,
            "idle_rss_mib": statistics.median(idle_rss) / MIB, "web_processes_before_html": max(web),
            "runs": runs}


def locate(bundle):
    """Screen places of the first list rows and of the reading pane's "Original view" button,
    read once from the accessibility tree of a calibration run."""
    import pyatspi
    program = Program(bundle, accessible=True)
    program.wait_event("inbox-painted")
    time.sleep(1.0)
    app = None
    for candidate in pyatspi.Registry.getDesktop(0):
        if candidate is not None and candidate.get_process_id() == program.proc.pid:
            app = candidate

    def showing_buttons():
        out = []

        def walk(node, depth=0):
            try:
                if depth and not node.getState().contains(pyatspi.STATE_SHOWING):
                    return
                if node.getRole() == pyatspi.ROLE_PUSH_BUTTON:
                    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                    out.append((node.name or "", box.x + box.width // 2, box.y + box.height // 2, box))
                for child in node:
                    walk(child, depth + 1)
            except Exception:
                return
        walk(app)
        return out

    rows = [b for b in showing_buttons() if b[0].count(", ") >= 1 and "@" not in b[0] and b[3].height >= 60]
    rows.sort(key=lambda b: b[2])
    places = {"rows": [(x, y, name) for name, x, y, _ in rows]}
    # Open the first row to find the HTML switch.
    x, y, _ = places["rows"][0]
    xdo("mousemove", str(x), str(y), "click", "1")
    program.wait_event("body-shown")
    time.sleep(0.5)
    toggles = [b for b in showing_buttons() if b[0] in ("Original view", "Readable text")]
    places["html_toggle"] = (toggles[0][1], toggles[0][2]) if toggles else None
    program.close()
    return places


def click_runs(bundle, places, clicks, html_messages):
    """Click to body: text (every message opens as readable text), then HTML via "Original
    view"; resident memory after `html_messages` HTML bodies."""
    program = Program(bundle)
    program.wait_event("inbox-painted")
    time.sleep(1.5)
    text_ms, html_ms = [], []
    rows = places["rows"]
    web_before = len(program.web_processes())
    opened_html = 0
    i = 0
    while len(text_ms) < clicks or opened_html < html_messages:
        x, y, _ = rows[i % len(rows)]
        i += 1
        program.drain()
        xdo("mousemove", str(x), str(y), "click", "1")
        selected, _ = program.wait_event("select", 10)
        shown, detail = program.wait_event("body-shown", 10, " text")
        if len(text_ms) < clicks:
            text_ms.append((shown - selected) * 1000)
        if opened_html < html_messages and places["html_toggle"]:
            time.sleep(0.15)
            tx, ty = places["html_toggle"]
            program.drain()
            clicked = time.monotonic()
            xdo("mousemove", str(tx), str(ty), "click", "1")
            try:
                shown, _ = program.wait_event("body-shown", 15, " html")
                html_ms.append((shown - clicked) * 1000)
                opened_html += 1
            except TimeoutError:
                log("  no HTML body shown for row %d (a text-only message?)" % i)
        time.sleep(0.15)
        xdo("key", "Escape")
        time.sleep(0.15)
        if i > 4 * (clicks + html_messages):
            break
    time.sleep(2.0)
    result = {"click_to_text_ms": statistics.median(text_ms) if text_ms else None, "text_clicks": len(text_ms),
              "click_to_html_ms": statistics.median(html_ms) if html_ms else None, "html_bodies": opened_html,
              "web_processes_before_html": web_before, "web_processes_after_html": len(program.web_processes()),
              "ui_rss_after_html_mib": program.rss() / MIB,
              "web_rss_after_html_mib": sum(program.rss(pid) for pid, _ in program.web_processes()) / MIB}
    program.close()
    return result


def large_inbox_run(bundle, service_binary, count, list_place):
    """Resident memory with `count` extra messages loaded by scrolling the list to its end."""
    service = Service(service_binary, count)
    try:
        store_session(service.sign_in())
        program = Program(bundle)
        program.wait_event("inbox-painted", 60)
        x, y = list_place
        xdo("mousemove", str(x), str(y))
        started = time.monotonic()
        last, still = program.loaded, 0
        while program.loaded < count and still < 20:
            xdo("click", "--repeat", "200", "--delay", "1", "5")
            time.sleep(0.05)
            still = still + 1 if program.loaded == last else 0
            last = program.loaded
        loaded = program.loaded
        time.sleep(2.0)
        result = {"messages_loaded": loaded, "rss_mib": program.rss() / MIB,
                  "scroll_seconds": time.monotonic() - started}
        program.close()
        return result
    finally:
        service.stop()


# Given figures of other desktop mail programs on the same kind of machine (no account
# configured, start-up to the window mapped; resident memory of the main process).
PEERS = {
    "Geary 43": (1000, 170),
    "Evolution 3.46": (2000, 202),
    "Thunderbird 153": (3300, 437),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--clicks", type=int, default=15)
    parser.add_argument("--html", type=int, default=50)
    parser.add_argument("--large", type=int, default=10000)
    parser.add_argument("--settle", type=float, default=3.0)
    parser.add_argument("--json", help="write the figures here too")
    args = parser.parse_args()
    subprocess.run(["sh", "-c", "printf bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1"])

    figures = {}
    service = Service(args.service)
    try:
        store_session(service.sign_in())
        log("start-up (%d runs)..." % args.runs)
        figures["startup"] = startup_runs(args.bundle, args.runs, args.settle)
        log("locating rows...")
        places = locate(args.bundle)
        log("clicks...")
        figures["clicks"] = click_runs(args.bundle, places, args.clicks, args.html)
    finally:
        service.stop()
    if args.large:
        log("large inbox (%d more messages)..." % args.large)
        x, y, _ = places["rows"][2]
        figures["large_inbox"] = large_inbox_run(args.bundle, args.service, args.large, (x, y))

    s = figures["startup"]
    figures["ratios"] = {name: {"inbox_painted_vs_peer_start": s["inbox_painted_ms"] / ms,
                                "window_mapped_vs_peer_start": s["window_mapped_ms"] / ms,
                                "idle_rss_vs_peer": s["idle_rss_mib"] / mib} for name, (ms, mib) in PEERS.items()}
    print(json.dumps(figures, indent=2))
    if args.json:
        with open(args.json, "w") as out:
            json.dump(figures, out, indent=2)


if __name__ == "__main__":
    main()
