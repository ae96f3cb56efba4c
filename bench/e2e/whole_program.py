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
import threading
import time
import urllib.request

PORT = 8787
BASE = "http://127.0.0.1:%d" % PORT
EMAIL = "demo@velmorin.test"
MIB = 1024 * 1024
# The stand-in dates its seeded mail back from this UTC clock reading rather than from its start,
# so that every run shows the same first page whatever the time of day: at 21:00 it is Latin and
# Cyrillic mail (earlier readings bring a Chinese message into view, whose fonts add about 9 MiB).
SEED_CLOCK = "21:00"


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


# ---- the stand-in and the stored session ---------------------------------------------------

class Service:
    def __init__(self, binary, extra_messages=0, latency_ms=0, session_file=None):
        args = [binary, "--port", str(PORT), "--seed-clock", SEED_CLOCK]
        if session_file:
            args += ["--session-file", session_file]
        if extra_messages:
            args += ["--seed-messages", str(extra_messages)]
        if latency_ms:
            args += ["--latency-ms", str(latency_ms)]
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
        return self.memory(pid)["rss_mib"] * MIB

    def memory(self, pid=None):
        """Resident memory in MiB: all of it (RSS), its proportional share when pages of shared
        libraries are split among the processes using them (PSS), and the process's own heap and
        stacks (anonymous)."""
        fields = {}
        with open("/proc/%d/smaps_rollup" % (pid or self.proc.pid)) as rollup:
            for line in rollup:
                parts = line.split()
                if len(parts) == 3 and parts[2] == "kB":
                    fields[parts[0].rstrip(":")] = int(parts[1]) * 1024
        return {"rss_mib": fields.get("Rss", 0) / MIB, "pss_mib": fields.get("Pss", 0) / MIB,
                "anon_mib": fields.get("Anonymous", 0) / MIB}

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


def click_at(x, y):
    """A click as a hand makes it: the pointer arrives first (buttons act on a click only once the
    pointer has entered them), then the button goes down and up."""
    xdo("mousemove", "0", "0")
    xdo("mousemove", str(x), str(y))
    time.sleep(0.05)
    xdo("click", "1")


# ---- measurements ------------------------------------------------------------------------

def startup_runs(bundle, runs, settle):
    """Start-up to the window mapped and to the first paint of the inbox with messages; resident
    memory at idle with the inbox loaded; web processes before any HTML body."""
    mapped, painted, idle_rss, web = [], [], [], []
    for run in range(runs):
        program = Program(bundle)
        # The program's own line, not polling the display from here: a poll every few
        # milliseconds would take the CPU the start-up is measured on.
        at, _ = program.wait_event("window-mapped")
        mapped.append(at - program.started)
        at, count = program.wait_event("inbox-painted")
        assert window_visible(program.proc.pid), "inbox painted in a window nobody sees"
        painted.append(at - program.started)
        time.sleep(settle)  # the analytics and the first refresh settle; then the program idles
        idle_rss.append(program.memory())
        web.append(len(program.web_processes()))
        program.close()
        log("  start-up run %d: mapped %.0f ms, inbox painted %.0f ms (%s messages), idle RSS %.1f MiB" %
            (run + 1, mapped[-1] * 1000, painted[-1] * 1000, count, idle_rss[-1]["rss_mib"]))
    return {"window_mapped_ms": statistics.median(mapped) * 1000, "inbox_painted_ms": statistics.median(painted) * 1000,
            "idle_rss_mib": statistics.median(m["rss_mib"] for m in idle_rss),
            "idle_pss_mib": statistics.median(m["pss_mib"] for m in idle_rss),
            "idle_anon_mib": statistics.median(m["anon_mib"] for m in idle_rss), "web_processes_before_html": max(web),
            "runs": runs}


def accessible_app(pid):
    import pyatspi
    for candidate in pyatspi.Registry.getDesktop(0):
        if candidate is not None and candidate.get_process_id() == pid:
            return candidate
    return None


def showing_buttons(app):
    """(name, centre x, centre y, node) of the push buttons on show."""
    import pyatspi
    out = []

    def walk(node, depth=0):
        try:
            if depth and not node.getState().contains(pyatspi.STATE_SHOWING):
                return
            if node.getRole() == pyatspi.ROLE_PUSH_BUTTON:
                box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                out.append((node.name or "", box.x + box.width // 2, box.y + box.height // 2, node))
            for child in node:
                walk(child, depth + 1)
        except Exception:
            return
    walk(app)
    return out


def first_row_place(bundle):
    """Where the first row of the list is on screen, read once from the accessibility tree."""
    program = Program(bundle, accessible=True)
    try:
        program.wait_event("inbox-painted", 60)
        time.sleep(1.0)
        rows = [b for b in showing_buttons(accessible_app(program.proc.pid))
                if b[0].count(", ") >= 1 and "@" not in b[0] and b[2] < 700]
        name, x, y, _ = min(rows, key=lambda b: b[2])
        return x, y
    finally:
        program.close()


def text_body_runs(bundle, row, opens):
    """A click on the first row, then the next messages one after another with the keyboard
    ("j"): each time from the program taking the input to the text body drawn."""
    program = Program(bundle)
    program.wait_event("inbox-painted")
    time.sleep(1.5)
    before = program.memory()
    times = []
    try:
        for i in range(opens):
            program.drain()
            if i == 0:
                click_at(*row)
            else:
                xdo("key", "j")
            selected, _ = program.wait_event("select", 10)
            shown, _ = program.wait_event("body-shown", 10, " text")
            times.append((shown - selected) * 1000)
            time.sleep(0.2)
        time.sleep(1.0)
        return {"click_to_text_ms": statistics.median(times), "text_bodies": len(times),
                "text_ms_all": [round(t, 1) for t in times], "web_processes_after_text": len(program.web_processes()),
                "ui_before_text": before, "ui_after_text": program.memory()}
    finally:
        program.close()


def html_body_runs(bundle, row, wanted):
    """Messages opened one after another, each switched to its original HTML with the reading
    pane's "Original view" button (pressed through the accessibility tree, so this run has the
    accessibility bridge on): time from the press to the HTML body drawn, web processes, and
    resident memory after `wanted` HTML bodies."""
    program = Program(bundle, accessible=True)
    program.wait_event("inbox-painted", 60)
    time.sleep(1.5)
    app = accessible_app(program.proc.pid)
    times, web_before = [], None
    try:
        for i in range(4 * wanted):
            if len(times) >= wanted:
                break
            program.drain()
            if i == 0:
                click_at(*row)
            else:
                # The keyboard would go to the web view now; press the next row instead.
                rows = [b[3] for b in showing_buttons(app) if b[0].count(", ") >= 1 and "@" not in b[0]]
                if not rows:
                    break
                rows[i % len(rows)].queryAction().doAction(0)
            try:
                program.wait_event("body-shown", 10, " text")
            except TimeoutError:
                continue  # the row pressed was the open message
            time.sleep(0.2)
            toggle = next((b[3] for b in showing_buttons(app) if b[0] == "Original view"), None)
            if toggle is None:
                continue  # a message without HTML
            if web_before is None:
                web_before = len(program.web_processes())
            program.drain()
            pressed = time.monotonic()
            toggle.queryAction().doAction(0)
            shown, _ = program.wait_event("body-shown", 15, " html")
            times.append((shown - pressed) * 1000)
        time.sleep(2.0)
        web = program.web_processes()
        return {"click_to_html_ms": statistics.median(times) if times else None, "html_bodies": len(times),
                "html_ms_all": [round(t, 1) for t in times], "web_processes_before_html": web_before,
                "web_processes_after_html": len(web), "ui_after_html": program.memory(),
                "web_after_html": [program.memory(pid) for pid, _ in web]}
    finally:
        program.close()


def keep_mail(on):
    """Sets the "Keep mail on this computer" preference as the settings switch stores it."""
    folder = os.path.join(os.environ["XDG_DATA_HOME"], "com.velmorin.velmorin_mail_desktop")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "preferences.json")
    prefs = {}
    if os.path.exists(path):
        with open(path) as stored:
            prefs = json.load(stored)
    prefs["keep_mail_on_computer"] = "true" if on else "false"
    with open(path, "w") as out:
        json.dump(prefs, out)


def painted_once(bundle):
    """Start-up to the first paint of the inbox with messages, in ms."""
    program = Program(bundle)
    at, _count = program.wait_event("inbox-painted", 60)
    # The service's answers (several requests late) arrive and are saved before the next start.
    time.sleep(2.0)
    program.close()
    return (at - program.started) * 1000


def latency_runs(bundle, service_binary, runs, latency_ms):
    """Start-up to the painted inbox with the stand-in answering every request `latency_ms` late:
    without saved mail (the inbox waits for the service) and with it (the saved inbox paints
    first), beside the figure with no latency at all. The three kinds of start take turns run by
    run, so that a machine getting busier or quieter meanwhile weighs on each alike; the stand-in
    restarts with each one's latency and keeps the session in a file."""
    saved = os.path.join(os.environ["XDG_CACHE_HOME"], "velmorin", "saved-mail")
    aside = saved + ".aside"
    session_file = os.path.join(os.environ["XDG_CACHE_HOME"], "bench-sessions.json")
    kinds = (("no_latency", 0, False), ("latency", latency_ms, False), ("latency_saved_mail", latency_ms, True))

    def start(latency, keep):
        """One start of the program against a stand-in with `latency`, with the saved mail in
        place (and kept) or out of its reach."""
        service = Service(service_binary, latency_ms=latency, session_file=session_file)
        try:
            if keep:
                if os.path.exists(aside):
                    os.rename(aside, saved)
            keep_mail(keep)
            return painted_once(bundle)
        finally:
            service.stop()
            if keep and os.path.exists(saved):
                os.rename(saved, aside)

    service = Service(service_binary, session_file=session_file)
    try:
        store_session(service.sign_in())
    finally:
        service.stop()
    start(0, True)  # the first start with the switch on saves the inbox
    values = {name: [] for name, _, _ in kinds}
    for _ in range(runs):
        for name, latency, keep in kinds:
            values[name].append(start(latency, keep))
    keep_mail(False)
    figures = {"latency_ms": latency_ms, "runs": runs}
    for name, latency, keep in kinds:
        figures[name + "_inbox_painted_ms"] = statistics.median(values[name])
        log("  latency %d ms, %s: inbox painted %.0f ms %s" %
            (latency, "saved mail" if keep else "no saved mail", figures[name + "_inbox_painted_ms"],
             [round(v) for v in values[name]]))
    figures["saved_mail_over_no_latency_ms"] = (figures["latency_saved_mail_inbox_painted_ms"] -
                                                figures["no_latency_inbox_painted_ms"])
    return figures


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
        result = {"messages_loaded": loaded, "memory": program.memory(), "scroll_seconds": time.monotonic() - started}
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
    parser.add_argument("--latency", type=int, default=300,
                        help="ms the stand-in waits before each answer in the saved-mail run (0 skips it)")
    parser.add_argument("--settle", type=float, default=3.0)
    parser.add_argument("--json", help="write the figures here too (the last --json given wins)")
    args = parser.parse_args()
    subprocess.run(["sh", "-c", "printf bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1"])
    deadline = time.monotonic() + 20
    while subprocess.run(["xdpyinfo"], capture_output=True).returncode != 0 and time.monotonic() < deadline:
        time.sleep(0.2)  # a fresh display may not take clients at once
    import pyatspi  # the accessibility bus and registry up before any program wants them
    pyatspi.Registry.getDesktop(0)

    figures = {}
    service = Service(args.service)
    try:
        store_session(service.sign_in())
        log("start-up (%d runs)..." % args.runs)
        figures["startup"] = startup_runs(args.bundle, args.runs, args.settle)
        log("locating the list...")
        row = first_row_place(args.bundle)
        log("text bodies...")
        figures["text"] = text_body_runs(args.bundle, row, args.clicks)
        if args.html:
            log("HTML bodies...")
            figures["html"] = html_body_runs(args.bundle, row, args.html)
    finally:
        service.stop()
    if args.latency:
        log("start-up with %d ms latency, with and without saved mail (%d runs each)..." % (args.latency, args.runs))
        figures["saved_mail"] = latency_runs(args.bundle, args.service, args.runs, args.latency)
    if args.large:
        log("large inbox (%d more messages)..." % args.large)
        figures["large_inbox"] = large_inbox_run(args.bundle, args.service, args.large, row)

    s = figures["startup"]
    figures["ratios"] = {name: {"inbox_painted_vs_peer_start": s["inbox_painted_ms"] / ms,
                                "window_mapped_vs_peer_start": s["window_mapped_ms"] / ms,
                                "idle_rss_vs_peer": s["idle_rss_mib"] / mib} for name, (ms, mib) in PEERS.items()}
    print(json.dumps(figures, indent=2))
    if args.json:
        log("figures written to %s" % args.json)
        with open(args.json, "w") as out:
            json.dump(figures, out, indent=2)


if __name__ == "__main__":
    main()
