"""The window as assistive tools read it on the accessibility bus: our own pieces with
roles, names and keyboard access, no toolkit names, and the page's content as the
engine publishes it."""

import os
import re
import signal
import subprocess
import time

from harness import SERVICE_HOST, E2ETestCase, Response
from harness.accessibility import AccessibilityBus, find_all, format_tree, walk

INBOX_TITLE = "Inbox \u2013 Tessaly"
# What a toolkit or engine class is called; such a name tells a screen reader's user nothing.
# (GTK 4.8's scrollbars name themselves and their inner range so; nothing of ours does.)
TYPE_NAME = re.compile(r"^(Gtk|Gdk|WebKit|Adw)(?!Scrollbar$|Range$)[A-Z]\w*$")

DOWNLOAD_PAGE = """<!doctype html><title>Files</title><script src="/__harness.js"></script>
<body style="margin:0;background:#2a6f4e">
<a id="report" href="/files/report" style="display:block;margin:40px;color:white">Report</a>
</body>"""

PERMISSION_PAGE = """<!doctype html><title>Inbox</title><script src="/__harness.js"></script>
<button id="ask" style="margin:40px;width:200px;height:60px">Turn on notifications</button>
<script>
  document.getElementById('ask').onclick = async () =>
    reportToHarness('permission', await Notification.requestPermission());
</script>"""

# One click, two dialogs of the page's, one after the other.
PAGE_DIALOGS_PAGE = """<!doctype html><title>Inbox</title><script src="/__harness.js"></script>
<button id="ask" style="margin:40px;width:200px;height:60px">Tidy up</button>
<script>
  document.getElementById('ask').onclick = () => {
    reportToHarness('confirm', confirm('Delete this conversation?'));
    reportToHarness('prompt', prompt('Name of the new folder:', 'Projects'));
  };
</script>"""


class AccessibilityTestCase(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.bus = AccessibilityBus(self.env)

    def start(self, **kwargs):
        app = self.launch(**kwargs)
        app.wait_window()
        load = self.env.server.wait_for_report(
            "load", predicate=lambda r: r["host"] == SERVICE_HOST, since=app.started)
        return app, load

    def window_tree(self, app, until=lambda window: True, what="the window's tree"):
        """The program's application node once until(it) holds; saved beside the test's
        other artifacts as a screen reader's tree view would show it."""
        def found(tree):
            window = self.bus.application_of(tree, app)
            return window if window and until(window) else None

        window = self.bus.wait_for(found, what=what)
        with open(os.path.join(self.env.artifacts, "tree.txt"), "w") as f:
            f.write(format_tree(window, states=("focusable", "focused", "showing")) + "\n")
        return window

    def assert_no_type_names(self, node):
        named = [n["name"] for n in walk(node) if TYPE_NAME.match(n.get("name", ""))]
        self.assertEqual(named, [], "toolkit names reach assistive tools:\n" + format_tree(node))

    def assert_usable(self, node):
        """Every button and entry in node has a name, the words it shows when it shows
        any, and can take the keyboard focus."""
        for control in walk(node):
            if control["role"] in ("push button", "toggle button", "check box", "entry", "text"):
                self.assertTrue(control["name"].strip(), f"unnamed {control['role']}")
                self.assertIn("focusable", control["states"], control["name"])
                name = control["name"].strip()  # GTK 4.8 ends some with a space
                half = len(name) // 2
                self.assertFalse(len(name) % 2 and name[:half] == name[half + 1:],
                                 f"a name said twice: {name!r}")
                self.assertNotIn("_", name)  # a mnemonic's mark


class WindowAccessibilityTest(AccessibilityTestCase):
    def test_application_window_and_view_are_named_for_people(self):
        app, _ = self.start()
        with app:
            window = self.window_tree(app, until=lambda w: find_all(w, name=INBOX_TITLE))
            # Announced by the profile's name, not by the identifier.
            self.assertEqual((window["role"], window["name"]), ("application", "Tessaly"))
            frames = window["children"]
            self.assertEqual([(f["role"], f["name"]) for f in frames], [("frame", "Tessaly")])
            self.assert_no_type_names(window)
            # The holder over the view is a plain, nameless container; the view is a group
            # named after the page it shows.
            holder, = frames[0]["children"]
            self.assertEqual((holder["role"], holder["name"]), ("filler", ""))
            view = holder["children"][0]
            self.assertEqual((view["role"], view["name"]), ("panel", INBOX_TITLE))
            self.assertIn("focused", view["states"])
            # Hidden notices and messages are not in the way.
            self.assertEqual(len(holder["children"]), 1, format_tree(holder))
            self.close_and_expect_exit(app)

    def test_view_name_follows_navigation(self):
        app, load = self.start()
        with app:
            app.wait_painted()
            app.click_element("nav-sent", load)
            self.window_tree(app, until=lambda w: find_all(w, role="panel",
                                                           name="Sent \u2013 Tessaly"),
                             what="the view named after the page it went to")
            self.close_and_expect_exit(app)


class WindowAccessibilityWaylandTest(WindowAccessibilityTest):
    display_server = "wayland"


class NativePiecesAccessibilityTest(AccessibilityTestCase):
    def test_downloads_panel_has_named_buttons(self):
        self.env.server.add_page("/inbox", DOWNLOAD_PAGE)
        self.env.server.add_page("/files/report", Response(
            "figures\n", content_type="text/plain",
            headers={"Content-Disposition": 'attachment; filename="report.txt"'}))
        app, load = self.start()
        with app:
            app.wait_painted()
            app.click_element("report", load)
            window = self.window_tree(
                app, until=lambda w: find_all(w, role="list item", name="report.txt"),
                what="the finished download in the downloads panel")
            panel, = find_all(window, role="panel", name="Downloads")
            self.assertGreaterEqual(len(find_all(panel, role="push button")), 2)
            self.assert_usable(panel)
            self.assert_no_type_names(window)
            self.close_and_expect_exit(app)

    def test_running_count_is_a_named_status(self):
        def slow(request):  # a few seconds: the count shows while it runs
            def chunks():
                for _ in range(40):
                    time.sleep(0.25)
                    yield b"x" * 1024
            return Response(chunks(), content_type="application/octet-stream",
                            length=40 * 1024,
                            headers={"Content-Disposition": 'attachment; filename="archive.zip"'})

        self.env.server.add_page("/inbox", DOWNLOAD_PAGE)
        self.env.server.add_page("/files/report", slow)
        app, load = self.start()
        with app:
            app.wait_painted()
            app.click_element("report", load)
            self.window_tree(app, until=lambda w: find_all(w, role="list item",
                                                           name="archive.zip"),
                             what="the running download in the list")
            app.key("ctrl+j")  # the list closes; the count takes its corner
            window = self.window_tree(app, until=lambda w: find_all(w, role="status bar"),
                                      what="the count of running downloads")
            status, = find_all(window, role="status bar")
            self.assertEqual(status["name"], "Downloads, 1 running (Ctrl+J)")
            self.assert_no_type_names(window)

    def test_crash_message_is_an_alert_whose_button_has_the_keyboard(self):
        app, _ = self.start()
        with app:
            for death in range(3):  # the third within the minute is not reloaded
                killed = time.monotonic()
                pids = [pid for pid, cmd in self.env.processes()
                        if os.path.basename(cmd.split(" ", 1)[0]) == "WebKitWebProcess"]
                self.assertEqual(len(pids), 1, self.env.processes())
                os.kill(pids[0], signal.SIGKILL)
                if death < 2:
                    self.env.server.wait_for_report("load", since=killed, timeout=15)
            window = self.window_tree(app, until=lambda w: find_all(w, role="alert"),
                                      what="the crash message")
            message, = find_all(window, role="alert")
            self.assertTrue(message["name"].strip())
            self.assertTrue(message["description"].strip())
            button, = find_all(message, role="push button")
            self.assertIn("focused", button["states"])
            self.assert_usable(message)
            self.assert_no_type_names(window)
            app.key("Return")
            self.env.server.wait_for_report("load", since=killed, timeout=15)
            self.close_and_expect_exit(app)

    def test_permission_question_is_a_dialog_with_named_buttons(self):
        self.env.server.add_page("/inbox", PERMISSION_PAGE)
        app, load = self.start()
        with app:
            app.wait_painted()
            app.click_element("ask", load)
            window = self.window_tree(app, until=lambda w: len(w["children"]) == 2,
                                      what="the permission question")
            dialog, = [f for f in window["children"] if f["role"] == "dialog"]
            self.assertEqual((dialog["name"], dialog["description"]),
                             (f"Permission Request from {SERVICE_HOST}",
                              f"Allow {SERVICE_HOST} to show notifications?"))
            self.assertEqual(sorted(b["name"].strip()
                                    for b in find_all(dialog, role="push button")),
                             ["Allow", "Deny"])
            self.assert_usable(dialog)
            self.assert_no_type_names(window)
            # The question's text is readable.
            texts = " ".join(n["name"] for n in find_all(dialog, role="label"))
            self.assertIn(SERVICE_HOST, texts)
            self.assertEqual(self.env.server.reports("permission"), [])  # waits for the user
            # The keyboard answers it: the dialog's mnemonic for Allow.
            dialog_window, = [w for w in app.windows() if w != app.window]
            subprocess.run(["xdotool", "windowfocus", "--sync", str(dialog_window), "key",
                            "alt+a"], env=self.env.screen.tool_environment(), check=True,
                           timeout=10)
            answer = self.env.server.wait_for_report("permission")
            self.assertEqual(answer["data"], "granted")
            self.close_and_expect_exit(app)


    def test_page_dialogs_have_named_controls(self):
        """The page's confirm, then its prompt: the second of a page's dialogs offers to
        silence the rest, with a check box."""
        self.env.server.add_page("/inbox", PAGE_DIALOGS_PAGE)
        app, load = self.start()
        with app:
            app.wait_painted()
            app.click_element("ask", load)
            for kind, text in (("confirm", "Delete this conversation?"),
                               ("prompt", "Name of the new folder:")):
                window = self.window_tree(
                    app, until=lambda w, text=text: find_all(w, role="label", name=text),
                    what=f"the page's {kind}")
                dialog, = [f for f in window["children"] if f["role"] == "dialog"]
                self.assertEqual(sorted(b["name"].strip()
                                        for b in find_all(dialog, role="push button")),
                                 ["Cancel", "OK"])
                self.assert_usable(dialog)
                self.assert_no_type_names(window)
                if kind == "prompt":
                    entry, = find_all(dialog, role="text")
                    self.assertEqual(entry["name"], text)
                    self.assertEqual(
                        [n["name"] for n in find_all(dialog, role="check box")],
                        ["Don't let this page show more dialogs"])
                dialog_window, = [w for w in app.windows() if w != app.window]
                subprocess.run(["xdotool", "windowfocus", "--sync", str(dialog_window), "key",
                                "Return"], env=self.env.screen.tool_environment(), check=True,
                               timeout=10)
                answer = self.env.server.wait_for_report(kind)
                self.assertEqual(answer["data"], True if kind == "confirm" else "Projects")
            self.close_and_expect_exit(app)


class PageContentAccessibilityTest(AccessibilityTestCase):
    """GTK 4.8 cannot hang another process's tree under a widget (4.14 can): the engine
    publishes the page's tree on the bus by itself, detached from the window."""

    def page_tree(self, app, title, heading):
        """The page's tree once the document and its heading are in it."""
        def found(tree):
            for root in self.bus.web_roots_of(tree, app):
                if (find_all(root, role="document web", name=title)
                        and find_all(root, role="heading", name=heading)):
                    return root
            return None

        return self.bus.wait_for(found, what=f"the page {title!r} on the bus")

    def test_page_content_is_published_readable_and_follows_navigation(self):
        app, load = self.start()
        with app:
            root = self.page_tree(app, INBOX_TITLE, "Inbox")
            with open(os.path.join(self.env.artifacts, "page-tree.txt"), "w") as f:
                f.write(format_tree(root) + "\n")
            names = lambda role: {n["name"] for n in find_all(root, role=role)}
            self.assertLessEqual({"Inbox", "Planning notes for the spring release"},
                                 names("heading"))
            self.assertLessEqual({"New message", "Sent", "Help centre", "outside.example"},
                                 names("link"))
            self.assertLessEqual({"Reply", "Archive"}, names("push button"))
            self.assertIn("Search mail", names("entry"))
            # With the content process sandboxed as shipped: its bus connection goes
            # through the sandbox's D-Bus proxy.
            with open(f"/proc/{root['pid']}/cmdline", "rb") as f:
                self.assertIn(b"xdg-dbus-proxy", f.read())

            app.wait_painted()
            app.click_element("nav-sent", load)
            sent = self.page_tree(app, "Sent \u2013 Tessaly", "Sent")
            self.assertEqual(find_all(sent, role="heading", name="Inbox"), [])
            self.close_and_expect_exit(app)

    def test_page_tree_is_not_yet_under_the_window(self):
        """Shows the day the platform starts to attach the page's tree: then the README's
        accessibility line and this test change."""
        app, _ = self.start()
        with app:
            root = self.page_tree(app, INBOX_TITLE, "Inbox")
            window = self.window_tree(app, until=lambda w: find_all(w, name=INBOX_TITLE))
            view, = find_all(window, role="panel", name=INBOX_TITLE)
            self.assertEqual(view["children"], [], "the page's tree now hangs under the view")
            self.assertEqual(root["parent"][1], "/org/a11y/atspi/null",
                             "the page's tree now has a parent")
            self.close_and_expect_exit(app)
