#!/usr/bin/python3
"""The desktop host as a process on a private X display, with a probe application library."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None


def visible_windows(pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^Velmorin$"],
                         capture_output=True, text=True)
    return [w for w in out.stdout.split() if w]


class Host:
    def __init__(self, bundle, args=(), delay_ms=0, close_after_ms=-1):
        self.tmp = tempfile.mkdtemp()
        self.out = os.path.join(self.tmp, "probe.json")
        env = dict(os.environ, VELMORIN_PROBE_OUT=self.out, VELMORIN_PROBE_DELAY_MS=str(delay_ms),
                   VELMORIN_PROBE_CLOSE_AFTER_MS=str(close_after_ms))
        self.proc = subprocess.Popen([os.path.join(bundle, "velmorin_mail_desktop"), *args], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

    def report(self, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(self.out):
                with open(self.out) as f:
                    return json.load(f)
            if self.proc.poll() is not None:
                raise AssertionError("host exited early: %s" % self.proc.stderr.read())
            time.sleep(0.05)
        raise AssertionError("no first frame within %ss" % timeout)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        self.proc.stderr.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


class FakeWm:
    def __init__(self, name):
        self.proc = subprocess.Popen([ARGS.fake_wm, name], stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "ready"

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdout.close()


class HostTest(unittest.TestCase):
    def run_host(self, **kw):
        host = Host(ARGS.bundle, **kw)
        self.addCleanup(host.stop)
        return host

    def test_arguments_reach_the_application_exactly(self):
        for args in ([], ["--alpha", "two words"], ["ünï code", ""]):
            with self.subTest(args=args):
                report = self.run_host(args=args).report()
                self.assertFalse(report["argsIsNull"])
                self.assertEqual(report["args"], args)

    def test_window_hidden_until_first_frame(self):
        host = self.run_host(delay_ms=1500)
        time.sleep(0.8)
        self.assertIsNone(host.proc.poll())
        self.assertEqual(visible_windows(host.proc.pid), [], "window shown before the first frame")
        report = host.report()
        self.assertFalse(report["visibleBeforeFirstFrame"])
        self.assertTrue(report["visibleAfterFirstFrame"])
        deadline = time.time() + 10
        while not visible_windows(host.proc.pid) and time.time() < deadline:
            time.sleep(0.05)
        self.assertNotEqual(visible_windows(host.proc.pid), [])

    def test_window_basics_and_plain_title_bar_without_gnome_shell(self):
        for wm in (None, "Openbox"):
            with self.subTest(wm=wm):
                fake = FakeWm(wm) if wm else None
                try:
                    report = self.run_host().report()
                finally:
                    if fake:
                        fake.stop()
                self.assertEqual(report["titlebar"], "plain")
                self.assertEqual(report["title"], "Velmorin")
                self.assertEqual((report["defaultWidth"], report["defaultHeight"]), (1280, 720))
                self.assertEqual(report["prgname"], "com.velmorin.velmorin_mail_desktop")

    def test_header_bar_under_gnome_shell(self):
        fake = FakeWm("GNOME Shell")
        try:
            report = self.run_host().report()
        finally:
            fake.stop()
        self.assertEqual(report["titlebar"], "header")
        self.assertEqual(report["title"], "Velmorin")
        self.assertTrue(report["closeButton"])

    def test_two_instances_run_side_by_side(self):
        first = self.run_host()
        second = self.run_host()
        a, b = first.report(), second.report()
        self.assertNotEqual(a["pid"], b["pid"])
        self.assertIsNone(first.proc.poll())
        self.assertIsNone(second.proc.poll())

    def test_closing_the_window_exits_zero(self):
        host = self.run_host(close_after_ms=200)
        host.report()
        self.assertEqual(host.proc.wait(20), 0)

    def test_real_bundle_shows_the_application_window(self):
        """The real program with the real application library: visible window, screenshot kept."""
        env = dict(os.environ, XDG_DATA_HOME=tempfile.mkdtemp())
        proc = subprocess.Popen([os.path.join(ARGS.real_bundle, "velmorin_mail_desktop")], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            deadline = time.time() + 30
            while not visible_windows(proc.pid) and time.time() < deadline:
                self.assertIsNone(proc.poll(), "program exited")
                time.sleep(0.05)
            windows = visible_windows(proc.pid)
            self.assertNotEqual(windows, [])
            time.sleep(0.5)
            os.makedirs(ARGS.artifacts, exist_ok=True)
            shot = os.path.join(ARGS.artifacts, "host-first-frame.png")
            subprocess.run(["import", "-window", "root", shot], check=True)
            self.assertGreater(os.path.getsize(shot), 0)
        finally:
            proc.terminate()
            proc.wait(10)
            proc.stderr.close()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--real-bundle", required=True)
    parser.add_argument("--fake-wm", required=True)
    parser.add_argument("--artifacts", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])
