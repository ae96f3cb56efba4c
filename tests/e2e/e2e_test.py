#!/usr/bin/python3
"""Velmorin Mail from end to end: the real program (the bundle) against the stand-in service,
driven through its accessibility tree as a user drives it: buttons pressed, text typed on the
keyboard, the screen read back. The flows run in order over one home directory, so later ones
start with the session that the first one signed in. Every flow leaves screenshots in the
gallery (index.html beside them).

Run through tests/e2e/run.sh (ctest: `ctest -L e2e`)."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

import gi

gi.require_version("Gdk", "3.0")  # before pyatspi, which would take the newest
gi.require_version("Gtk", "3.0")
import pyatspi  # noqa: E402

from harness import (App, Service, key, screenshot, scroll_pane_of, type_text, wait_for, wait_for_display, walk,
                     write_gallery)

ARGS = None
EMAIL = "demo@velmorin.test"
SEARCH = "Search sender, subject or text"
UNREAD_SUFFIX = ", Unread"
ARABIC_SETTINGS = "الإعدادات"
STATUSES = ("Connecting…", "Connected", "Authentication error")


def mean_brightness(path, box):
    """Mean grey level (0 black, 1 white) of the window's area of a screenshot."""
    x, y, width, height = box
    out = subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (width, height, x, y), "-colorspace", "Gray",
                          "-format", "%[fx:mean]", "info:"],
                         capture_output=True, text=True, check=True)
    return float(out.stdout)


def clipboard_text():
    """The desktop clipboard's text, read as another program on the same display would."""
    from gi.repository import Gdk, Gtk
    return Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text()


class EndToEnd(unittest.TestCase):
    service = None
    work = None
    shots = None

    @classmethod
    def setUpClass(cls):
        wait_for_display()
        cls.shots = ARGS.screenshots
        shutil.rmtree(cls.shots, ignore_errors=True)
        cls.work = os.path.join(cls.shots, "logs")  # the programs' and the service's output
        os.makedirs(cls.work)
        cls.service = Service(ARGS.service, cls.work)
        cls.service.start()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        write_gallery(cls.shots)
        print("e2e: screenshots in %s; logs of the program and the service in %s" % (cls.shots, cls.work))

    def setUp(self):
        if self.service.proc is None:
            self.service.start()
        # Each flow starts with the default theme and language (the session stays).
        prefs = os.path.join(os.environ["XDG_DATA_HOME"], "com.velmorin.velmorin_mail_desktop", "preferences.json")
        if os.path.exists(prefs):
            os.remove(prefs)
        self.app = None
        self.step = 0

    def tearDown(self):
        if self.app is not None:
            if self.app.alive():
                self.shot("end")  # how the window was left, failed or not
            self.app.close()

    # -- helpers

    def start_app(self, name, program=None):
        self.app = App(program or os.path.join(ARGS.bundle, "velmorin_mail_desktop"), self.work, name)
        return self.app

    def start_signed_in(self, name):
        """Starts the program with the stored session; signs in with the password when there is
        none (a flow run on its own)."""
        app = self.start_app(name)
        screen = wait_for(lambda: (app.find(SEARCH, pyatspi.ROLE_TEXT) and "inbox")
                          or (app.find("EMAIL ADDRESS", pyatspi.ROLE_TEXT) and "sign-in"), 30, "the first screen")
        if screen == "sign-in":
            app.press("Password", pyatspi.ROLE_TOGGLE_BUTTON)
            app.type_into(app.wait("EMAIL ADDRESS", pyatspi.ROLE_TEXT), EMAIL)
            app.type_into(app.wait("PASSWORD", pyatspi.ROLE_PASSWORD_TEXT), "velmorin-demo")
            app.press("Sign in")
        return app

    def shot(self, name):
        self.step += 1
        prefix = self._testMethodName.split("_")[1]
        time.sleep(0.3)  # let the last frame reach the screen
        return screenshot(self.shots, "%s-%02d-%s" % (prefix, self.step, name))

    def wait_for_inbox(self, app, timeout=30, search=SEARCH):
        app.wait(search, pyatspi.ROLE_TEXT, timeout=timeout)
        rows = wait_for(lambda: self.message_rows(app), timeout, "message rows in the list")
        self.assert_rows_fill_the_list(app)
        return rows

    def assert_rows_fill_the_list(self, app):
        """Every row on show is as wide as the list that holds it (once the list has settled)."""
        def narrow_rows():
            narrow = []
            for row in self.message_rows(app):
                pane = scroll_pane_of(row)
                if pane is None:
                    continue
                row_width, pane_width = app.extents(row)[2], app.extents(pane)[2]
                if row_width < pane_width - 4:
                    narrow.append("%s: %d of %d" % (row.name, row_width, pane_width))
            return narrow
        try:
            wait_for(lambda: not narrow_rows(), 5, "rows as wide as their list")
        except AssertionError:
            self.fail("rows narrower than their list: %s" % narrow_rows()[:3])

    @staticmethod
    def message_rows(app):
        """The list's rows, top to bottom on the screen: buttons named "<sender>, <subject>[, unread]".
        The list reuses its row widgets, so the order of the accessibility tree is not the order shown."""
        rows = []
        for node in app.find_all(role=pyatspi.ROLE_PUSH_BUTTON):
            name = node.name or ""
            if name.count(", ") >= 1 and not name.startswith("Gmail,") and "@" not in name:
                rows.append(node)

        def top(node):
            try:
                return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).y
            except Exception:
                return float("inf")
        return sorted(rows, key=top)

    def signed_in_token(self):
        return self.service.sign_in(EMAIL)

    def inbox_items(self, token, pages=1):
        items, cursor = [], None
        for _ in range(pages):
            path = "/v1/dashboard/mail/inbox?limit=30" + ("&cursor=" + cursor if cursor else "")
            status, page = self.service.request("GET", path, token=token)
            self.assertEqual(status, 200, page)
            items += page["data"]
            cursor = page.get("next_cursor")
            if not cursor:
                break
        return items

    # -- flows

    def test_0_installed_tree_starts_as_its_desktop_entry_says(self):
        prefix = os.path.join(os.environ.get("HOME", "/tmp"), "prefix")  # the suite's throw-away home
        out = subprocess.run(["cmake", "--install", ARGS.build_dir, "--prefix", prefix], capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        app_id = "com.velmorin.velmorin_mail_desktop"
        self.assertTrue(os.path.isfile(os.path.join(prefix, "share/icons/hicolor/scalable/apps", app_id + ".svg")))
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio
        entry = Gio.DesktopAppInfo.new_from_filename(os.path.join(prefix, "share/applications", app_id + ".desktop"))
        self.assertIsNotNone(entry, "the desktop entry is valid")
        self.assertEqual(entry.get_name(), "Velmorin Mail")
        self.assertEqual(entry.get_icon().to_string(), app_id)
        program = entry.get_executable()
        self.assertEqual(program, os.path.join(prefix, "bin/velmorin_mail_desktop"))
        # Every library comes from the installed tree, none from the build tree.
        real = os.path.realpath(program)
        self.assertEqual(os.path.dirname(real), os.path.join(prefix, "lib/velmorin-mail"))
        for binary in [real] + [os.path.join(prefix, "lib/velmorin-mail/lib", f)
                                for f in os.listdir(os.path.join(prefix, "lib/velmorin-mail/lib"))]:
            libraries = subprocess.run(["ldd", binary], capture_output=True, text=True).stdout
            self.assertNotIn("not found", libraries, binary)
            ours = [line for line in libraries.splitlines() if "velmorin" in line]
            self.assertTrue(all("=> " + prefix + "/" in line for line in ours), ours)
        app = self.start_app("installed", program)
        app.wait_text("Sign in to Velmorin", timeout=30)
        self.assertIn(entry.get_startup_wm_class(), app.wm_class())
        self.shot("installed-first-start")

    def test_1_first_start_sign_in_read_copy_reply_send(self):
        app = self.start_app("first-start")
        app.wait_text("Sign in to Velmorin", timeout=30)
        self.shot("sign-in")

        app.type_into(app.wait("EMAIL ADDRESS", pyatspi.ROLE_TEXT), EMAIL)
        app.press("Get code")
        code = self.service.login_code(EMAIL)
        app.wait_text("Code sent to " + EMAIL)
        app.type_into(app.wait("CODE FROM EMAIL", pyatspi.ROLE_TEXT), code)
        self.shot("code-entered")
        app.press("Sign in")

        rows = self.wait_for_inbox(app)
        self.shot("unified-inbox")
        token = self.signed_in_token()
        items = self.inbox_items(token)
        shown = [r.name for r in rows]
        self.assertTrue(any(items[0]["subject"] in name for name in shown),
                        "the newest message of the unified inbox is listed first: %s" % shown[:3])
        accounts = {i["account_email"] for i in items if i.get("account_email")}
        self.assertGreater(len(accounts), 1, "the unified inbox holds mail of several mailboxes")

        # An unread message with a verification code in it, as the service holds it.
        # Its subject names it alone in the whole inbox (the search reaches older pages too):
        # the row is found by searching for the subject.
        subjects = [i["subject"] for i in self.inbox_items(token, pages=100)]
        target = next((i for i in items if not i["is_read"] and subjects.count(i["subject"]) == 1
                       and re.search(r"security code|verification code", i["subject"], re.I)), None)
        self.assertIsNotNone(target, "the first page has an unread message with a code")
        status, message = self.service.request("GET", "/v1/dashboard/mail/messages/" + target["id"], token=token)
        self.assertEqual(status, 200)
        expected_code = re.search(r"\b(\d{6})\b", message["body_text"]).group(1)

        # Found as a user finds it: by searching for it.
        app.type_into(app.wait(SEARCH, pyatspi.ROLE_TEXT), 'is:unread subject:"%s"' % target["subject"])
        row = app.wait(contains=target["subject"] + UNREAD_SUFFIX, role=pyatspi.ROLE_PUSH_BUTTON)
        self.shot("found")
        app.click(row)
        app.wait_text(expected_code)
        # Read now: gone from the unread search once the service confirmed it.
        app.wait_gone(contains=target["subject"] + UNREAD_SUFFIX, role=pyatspi.ROLE_PUSH_BUTTON, timeout=10)
        wait_for(lambda: self.service.request("GET", "/v1/dashboard/mail/messages/" + target["id"],
                                              token=token)[1]["is_read"], 10, "the service to hold the read flag")
        self.shot("message-open")

        app.press("Copy")
        app.wait("Copied", timeout=5)
        self.assertEqual((clipboard_text() or "").strip(), expected_code)
        self.shot("code-copied")

        reply_text = "Thanks, the code worked."
        app.type_into(app.wait("Write your reply…", pyatspi.ROLE_TEXT), reply_text)
        app.press("Review and send")
        app.wait("Send", pyatspi.ROLE_PUSH_BUTTON, timeout=10)  # the compose dialog, filled in for the reply
        self.assertTrue(app.shows_text(reply_text), "the draft went over into the dialog")
        self.assertTrue(app.shows_text("Re: " + target["subject"]))
        self.shot("reply-review")
        app.press("Send")
        app.wait_gone("Send", pyatspi.ROLE_PUSH_BUTTON, timeout=15)
        # The dialog closes at once; the reply waits out the five seconds of its Undo first.
        app.wait("Undo", pyatspi.ROLE_PUSH_BUTTON, timeout=5)
        self.shot("undo-send")

        def sent_record():
            status, page = self.service.request("GET", "/v1/dashboard/mail/sent?limit=30", token=token)
            return next((m for m in page["data"] if m.get("reply_to_message_id") == target["id"]), None)
        record = wait_for(sent_record, 20, "the reply at the service")
        self.assertIn(reply_text, record["body_text"])

        app.press("Sent")

        def accepted():
            row = app.wait(record["subject"], pyatspi.ROLE_PUSH_BUTTON, timeout=10)
            if "Accepted by mail server" in (row.description or ""):
                return True
            app.press("Refresh")  # as a user would, while it still reads "Sending…"
            return False
        wait_for(accepted, 30, "the reply accepted by the mail server", interval=1.0)
        self.shot("sent-accepted")

    def test_2_connect_imap_mailbox(self):
        app = self.start_signed_in("connect-mailbox")
        self.wait_for_inbox(app)
        app.press("Add mailbox")
        app.press("Other (IMAP)")
        address = "alex@imap-e2e.example"
        app.type_into(app.wait("Email address", pyatspi.ROLE_TEXT), address)
        app.type_into(app.wait("Password / app password", pyatspi.ROLE_PASSWORD_TEXT), "app-password-123")
        imap_host = app.wait("IMAP (incoming) Host", pyatspi.ROLE_TEXT)
        if not app.text_of(imap_host):
            app.type_into(imap_host, "imap.imap-e2e.example")
        smtp_host = app.wait("SMTP (outgoing) Host", pyatspi.ROLE_TEXT)
        if not app.text_of(smtp_host):
            app.type_into(smtp_host, "smtp.imap-e2e.example")
        self.shot("imap-form")
        app.press("Connect mailbox")
        app.wait(contains=address, role=pyatspi.ROLE_PUSH_BUTTON, timeout=20)  # in the sidebar
        self.shot("mailbox-added")
        app.press("Accounts")

        def status():
            """The status on the new mailbox's card (its disconnect button is named after it)."""
            button = app.find(role=pyatspi.ROLE_PUSH_BUTTON, contains=" " + address)
            card = button.parent if button is not None else None
            return next((n.name for n in walk(card) if n.name in STATUSES), None) if card is not None else None
        self.assertEqual(wait_for(status, 10, "the new mailbox's card"), "Connecting…")
        self.shot("connecting")
        wait_for(lambda: status() == "Connected", 30, "the mailbox to become connected")
        self.shot("connected")
        token = self.signed_in_token()
        status, accounts = self.service.request("GET", "/v1/dashboard/mail/accounts", token=token)
        self.assertEqual([a["status"] for a in accounts["data"] if a["email_address"] == address], ["ok"])

    def test_3_search_analytics_theme_language(self):
        app = self.start_signed_in("search-theme-language")
        # Names, not nodes: a row's node may be reused for another message while the list changes.
        first_row = self.wait_for_inbox(app)[0].name
        total_line = app.find(contains=" messages", role=pyatspi.ROLE_LABEL).name
        search = app.wait(SEARCH, pyatspi.ROLE_TEXT)
        app.type_into(search, "is:unread")
        wait_for(lambda: self.message_rows(app) and all(r.name.endswith(UNREAD_SUFFIX) for r in self.message_rows(app))
                 and app.find(contains=" messages", role=pyatspi.ROLE_LABEL).name != total_line,
                 10, "only unread rows")
        self.shot("search-unread")
        app.type_into(search, 'subject:"security code"')
        wait_for(lambda: self.message_rows(app) and all("security code" in r.name.lower() for r in self.message_rows(app)),
                 10, "only rows with the phrase in the subject")
        self.shot("search-subject")
        app.type_into(search, "")
        # A narrowed list asks for further pages, so the whole list may now hold more.
        wait_for(lambda: self.message_rows(app) and int(app.find(contains=" messages", role=pyatspi.ROLE_LABEL)
                                                        .name.split()[0]) >= int(total_line.split()[0]), 10,
                 "the whole list back")
        self.assertEqual(first_row, self.message_rows(app)[0].name)

        # Analytics and back.
        app.press("Analytics")
        app.wait_text("Top senders", timeout=20)
        self.shot("analytics")
        app.press("Inbox")
        self.wait_for_inbox(app)

        # Theme, live.
        app.press("Settings")
        app.click(app.wait("Dark", pyatspi.ROLE_TOGGLE_BUTTON))
        window = app.extents(app.frame)
        probe = os.path.join(self.work, "theme-probe")
        # The window turns dark, then light (the change fades in, so look until it has).
        wait_for(lambda: mean_brightness(screenshot(probe, "now"), window) < 0.35, 10, "a dark window")
        self.shot("settings-dark")
        app.click(app.wait("Light", pyatspi.ROLE_TOGGLE_BUTTON))
        wait_for(lambda: mean_brightness(screenshot(probe, "now"), window) > 0.65, 10, "a light window")
        self.shot("settings-light")

        # Language, live: Arabic, right to left.
        frame_x, _, frame_w, _ = app.extents(app.frame)
        middle = frame_x + frame_w / 2
        self.assertLess(app.extents(app.wait("Back", pyatspi.ROLE_PUSH_BUTTON))[0], middle)
        self.choose(app, app.wait("Language", pyatspi.ROLE_COMBO_BOX), "العربية")
        app.wait_text(ARABIC_SETTINGS, timeout=10)
        self.shot("settings-arabic")
        back = app.find_all(role=pyatspi.ROLE_PUSH_BUTTON)[0]  # the page's first button, in any language
        self.assertGreater(app.extents(back)[0], middle, "the back button moved to the right")
        app.click(back)
        self.wait_for_inbox(app, search=None)
        self.shot("inbox-arabic")
        app.press("الإعدادات")  # Settings
        self.choose(app, app.wait(role=pyatspi.ROLE_COMBO_BOX), None)  # the system language again
        app.wait_text("Settings", timeout=10)
        self.assertLess(app.extents(app.wait("Back", pyatspi.ROLE_PUSH_BUTTON))[0], middle)
        app.click(app.wait("System", pyatspi.ROLE_TOGGLE_BUTTON))

    @staticmethod
    def choose(app, combo, item_name):
        """Picks an entry of a drop-down by its text (None: the first entry)."""
        selection = combo.querySelection()
        menu = combo[0]
        names = [menu[i].name for i in range(menu.childCount)]
        for i, name in enumerate(names):
            if item_name is None or name == item_name:
                selection.selectChild(i)
                return
        raise AssertionError("no entry %r in %s" % (item_name, names))

    def test_4_service_stopped_and_restarted(self):
        app = self.start_signed_in("service-restart")
        rows = self.wait_for_inbox(app)
        names = [r.name for r in rows]
        self.shot("inbox")
        self.service.stop()
        app.press("Refresh")
        app.wait_text("Can't reach the server", timeout=30)
        self.shot("service-down")
        self.assertEqual([r.name for r in self.message_rows(app)], names, "the list stays as it was")
        count_line = app.find(contains=" messages", role=pyatspi.ROLE_LABEL).name
        self.service.start()
        app.press("Retry")
        wait_for(lambda: not app.shows_text("Can't reach the server"), 20, "the error to clear")
        # The restarted service dates its seeded mail from its new start, so the order may differ;
        # the list still holds at least what it held.
        self.assertTrue(self.message_rows(app))
        self.assertGreaterEqual(int(app.find(contains=" messages", role=pyatspi.ROLE_LABEL).name.split()[0]),
                                int(count_line.split()[0]))
        self.shot("service-back")

    def test_5_session_ended_by_service_returns_to_sign_in(self):
        app = self.start_signed_in("session-ended")
        self.wait_for_inbox(app)
        self.service.control("revoke-sessions")
        app.press("Refresh")
        app.wait_text("Sign in to Velmorin", timeout=20)
        # The sign-in screen says why the user is back there.
        app.wait_text("Your session has ended. Please sign in again.", timeout=10)
        self.shot("signed-out")
        app.close()
        # The stored session is gone: the next start asks to sign in again.
        app = self.start_app("after-401")
        app.wait_text("Sign in to Velmorin", timeout=30)

    def test_6_list_fills_its_column_after_signing_in(self):
        app = self.start_signed_in("list-width")  # the previous flow ended signed out
        rows = self.wait_for_inbox(app)
        time.sleep(1.0)
        frame_x, _, frame_w, _ = app.extents(app.frame)
        search_x, _, search_w, _ = app.extents(app.wait(SEARCH, pyatspi.ROLE_TEXT))
        self.shot("list-after-sign-in")
        self.assertGreater(app.extents(rows[0])[2], search_w, "a row is at least as wide as the search box above it")

    def test_7_keyboard_after_real_clicks(self):
        """Real pointer clicks and key presses: after clicking what a redraw replaces or
        disables, the keys still reach the workspace."""
        app = self.start_signed_in("keyboard")
        self.wait_for_inbox(app)
        time.sleep(0.5)

        def opened():
            return app.find("All from this sender", pyatspi.ROLE_PUSH_BUTTON)

        def keys_reach_the_workspace(after):
            key("j")
            wait_for(opened, 10, "j to open a message after %s" % after)
            key("Escape")
            wait_for(lambda: not opened(), 10, "Escape to close the message after %s" % after)

        app.real_click(app.wait("Inbox", pyatspi.ROLE_PUSH_BUTTON))
        self.wait_for_inbox(app)
        keys_reach_the_workspace("clicking Inbox")
        refresh = app.wait("Refresh", pyatspi.ROLE_PUSH_BUTTON)
        app.real_click(refresh)
        wait_for(lambda: refresh.getState().contains(pyatspi.STATE_SENSITIVE), 20, "the refresh to end")
        keys_reach_the_workspace("clicking Refresh")
        app.real_click(app.wait("Unread", pyatspi.ROLE_RADIO_BUTTON))
        wait_for(lambda: all(r.name.endswith(UNREAD_SUFFIX) for r in self.message_rows(app)), 10, "unread rows")
        keys_reach_the_workspace("clicking the Unread tab")
        app.real_click(app.wait("All", pyatspi.ROLE_RADIO_BUTTON))
        category = app.wait("Category", pyatspi.ROLE_TOGGLE_BUTTON)
        app.real_click(category)
        entry = app.wait("All mail", pyatspi.ROLE_PUSH_BUTTON)
        time.sleep(0.3)  # the menu slides open
        app.real_click(entry)
        wait_for(lambda: not category.getState().contains(pyatspi.STATE_CHECKED), 10, "the menu to close")
        time.sleep(0.3)
        keys_reach_the_workspace("choosing in the category menu")
        self.shot("keys-after-clicks")

        # The search box: typing types, Escape leaves it with the query kept.
        search = app.wait(SEARCH, pyatspi.ROLE_TEXT)
        key("slash")
        app.wait_focused(search)
        type_text("zzqx")
        wait_for(lambda: app.text_of(search) == "zzqx", 10, "the typed search read back")
        key("Escape")
        wait_for(lambda: not search.getState().contains(pyatspi.STATE_FOCUSED), 10, "Escape to leave the box")
        self.assertEqual(app.text_of(search), "zzqx", "leaving the box keeps the query")
        app.real_click(search)
        app.wait_focused(search)
        key("ctrl+a")
        key("BackSpace")
        wait_for(lambda: app.text_of(search) == "", 10, "the search emptied")
        key("Escape")
        keys_reach_the_workspace("leaving the search box")

        # In the reply draft R is typed, not a command.
        key("j")
        wait_for(opened, 10, "a message opened by j")
        draft = app.wait("Write your reply…", pyatspi.ROLE_TEXT)
        app.real_click(draft)
        app.wait_focused(draft)
        type_text("Thanks r")
        wait_for(lambda: app.text_of(draft) == "Thanks r", 10, "the draft typed")
        self.shot("reply-typed")
        key("Escape")
        key("Escape")
        wait_for(lambda: not opened(), 10, "the message closed")

        # A Russian first layout: the J key gives a Cyrillic letter and still moves.
        subprocess.run(["setxkbmap", "-layout", "ru,us"], check=True)
        try:
            key("Cyrillic_o")
            wait_for(opened, 10, "J on the Russian layout to open a message")
            key("Escape")
            wait_for(lambda: not opened(), 10, "the message closed")
        finally:
            subprocess.run(["setxkbmap", "-layout", "us"], check=True)

        # The row's read toggle shows under the pointer.
        row = self.message_rows(app)[0]
        app.point_at(row)
        toggle = wait_for(lambda: app.find("Mark as read", pyatspi.ROLE_PUSH_BUTTON)
                          or app.find("Mark unread", pyatspi.ROLE_PUSH_BUTTON), 10, "the row's read toggle")
        self.assertGreaterEqual(app.extents(toggle)[2], 26)
        self.shot("row-hover")

        # Compact: the message replaces the list and still takes keys.
        app.resize(1000, 720)
        wait_for(lambda: app.find("Navigation menu", pyatspi.ROLE_PUSH_BUTTON), 10, "the compact arrangement")
        time.sleep(0.5)
        app.real_click(self.message_rows(app)[0])
        app.wait("Back to messages", pyatspi.ROLE_PUSH_BUTTON)
        self.shot("compact-reader")
        key("Escape")
        app.wait_gone("Back to messages", pyatspi.ROLE_PUSH_BUTTON, timeout=10)
        app.real_click(self.message_rows(app)[0])
        app.wait("Back to messages", pyatspi.ROLE_PUSH_BUTTON)
        key("j")
        time.sleep(0.5)
        key("slash")
        search = app.wait(SEARCH, pyatspi.ROLE_TEXT)
        app.wait_focused(search)
        type_text("qq")
        wait_for(lambda: app.text_of(search) == "qq", 10, "the compact search read back")
        self.assertIsNone(app.find("Back to messages", pyatspi.ROLE_PUSH_BUTTON), "the list, not the reader")
        self.shot("compact-search")
        key("Escape")
        app.resize(1280, 720)

    def test_8_newsletter_as_html_scrolls_under_the_wheel(self):
        """The original view of an HTML newsletter, scrolled with the mouse wheel as a person
        scrolls it: the page moves with the message, and the view of it keeps showing it."""
        app = self.start_signed_in("newsletter")
        self.wait_for_inbox(app)
        app.resize(1280, 960)
        app.type_into(app.wait(SEARCH, pyatspi.ROLE_TEXT), 'subject:"Brightwave Weekly #412"')
        row = app.wait(contains="Brightwave Weekly #412", role=pyatspi.ROLE_PUSH_BUTTON)
        app.real_click(row)
        app.real_click(app.wait("Original view", pyatspi.ROLE_PUSH_BUTTON))
        app.wait("Readable text", pyatspi.ROLE_PUSH_BUTTON)
        time.sleep(1.0)  # the page in, at its height
        self.shot("newsletter-top")

        def positions():
            values = []
            for bar in app.find_all(role=pyatspi.ROLE_SCROLL_BAR):
                try:
                    values.append(bar.queryValue().currentValue)
                except Exception:
                    values.append(None)
            return values
        before = positions()
        # The wheel over the page itself (under the "Readable text" button, inside the page).
        app.point_at(app.find("Readable text", pyatspi.ROLE_PUSH_BUTTON))
        subprocess.run(["xdotool", "mousemove_relative", "--sync", "--", "-200", "150"], check=True)
        for _ in range(4):
            subprocess.run(["xdotool", "click", "5"], check=True)
            time.sleep(0.1)
        wait_for(lambda: any(b is not None and a is not None and a > b + 50 for a, b in zip(positions(), before)),
                 10, "the message to scroll under the wheel over its page")
        time.sleep(0.8)
        self.shot("newsletter-scrolled")
        for _ in range(4):
            subprocess.run(["xdotool", "click", "5"], check=True)
            time.sleep(0.1)
        time.sleep(0.8)
        self.shot("newsletter-scrolled-more")
        app.resize(1280, 720)

    def test_9_saved_mail_read_offline_after_restart(self):
        app = self.start_signed_in("saved-mail")
        names = [r.name for r in self.wait_for_inbox(app)]
        app.press("Settings")
        switch = app.wait("Keep mail on this computer", pyatspi.ROLE_TOGGLE_BUTTON)
        self.assertFalse(switch.getState().contains(pyatspi.STATE_CHECKED), "off by default")
        app.real_click(switch)
        wait_for(lambda: switch.getState().contains(pyatspi.STATE_CHECKED), 10, "the switch to turn on")
        self.shot("keep-mail-on")
        app.press("Back")
        app.press("Refresh")  # the inbox as the service gives it now goes into the saved mail
        time.sleep(2)
        app.close()
        self.service.stop()
        app = self.start_app("saved-mail-offline")
        app.wait_text("Offline — showing saved mail", timeout=30)
        rows = wait_for(lambda: self.message_rows(app), 20, "saved rows in the list")
        self.assertEqual([r.name for r in rows][:3], names[:3], "the saved inbox, in its order")
        self.shot("offline-saved-mail")
        self.service.start()
        app.press("Retry")
        wait_for(lambda: not app.shows_text("Offline — showing saved mail"), 20, "the offline bar to go")
        self.shot("back-online")



if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--build-dir", required=True)
    ARGS, rest = parser.parse_known_args()
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    unittest.main(argv=[sys.argv[0], "-v", *rest])
