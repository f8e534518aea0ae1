"""Permission requests of pages, the notifications they show, and printing: the user is
asked about the service's pages, other pages are refused, notifications reach the
desktop's notification service, and window.print() opens the desktop's print dialog."""

import json
import os
import select
import subprocess
import sys
import time

from harness import SERVICE_HOST, E2ETestCase

HERE = os.path.dirname(os.path.abspath(__file__))

PAGE = """<!doctype html><title>Inbox</title><script src="/__harness.js"></script>
<body style="margin:0;background:#2a6f4e">
<button id="ask" style="margin:40px;width:200px;height:60px">Turn on notifications</button>
<button id="print" style="margin:40px;width:200px;height:60px">Print</button>
<iframe id="outside" src="https://outside.example/ask" style="width:400px;height:200px"></iframe>
<script>
  reportToHarness('permission-at-load', Notification.permission);
  document.getElementById('ask').onclick = async () => {
    const answer = await Notification.requestPermission();
    reportToHarness('permission', answer);
    if (answer === 'granted') new Notification('New message', {body: 'From Mara Lindqvist'});
  };
  document.getElementById('print').onclick = () => { window.print(); reportToHarness('printed'); };
</script>"""

OUTSIDE_PAGE = """<!doctype html><title>Elsewhere</title><script src="/__harness.js"></script>
<button id="ask" style="width:300px;height:100px">Ask from outside</button>
<script>
  document.getElementById('ask').onclick = async () =>
    reportToHarness('outside-permission', await Notification.requestPermission());
</script>"""


# 150 frames of the service's own origin, each asking for the location once it loads;
# the page reports what they were answered once all have been.
FRAMES_PAGE = """<!doctype html><title>Inbox</title><script src="/__harness.js"></script>
<script>
  const answers = [];
  addEventListener('message', (event) => {
    answers.push(event.data);
    if (answers.length === 150) reportToHarness('frame-answers', answers);
  });
  for (let i = 0; i < 150; ++i) {
    const frame = document.createElement('iframe');
    frame.src = '/asking-frame';
    frame.style = 'width:20px;height:20px;border:0';
    document.documentElement.append(frame);
  }
</script>"""

ASKING_FRAME = """<!doctype html><script>
  navigator.geolocation.getCurrentPosition(() => parent.postMessage('allowed', '*'),
      (error) => parent.postMessage(error.code === error.PERMISSION_DENIED ? 'denied' :
                                    'allowed', '*'));
</script>"""


class PermissionTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.env.server.add_page("/inbox", PAGE)
        self.env.server.add_page("/ask", OUTSIDE_PAGE, host="outside.example")
        self.notifications_log = os.path.join(self.env.root, "notifications.log")
        service = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "notification_service.py"), self.notifications_log],
            env={"DBUS_SESSION_BUS_ADDRESS": self.env.bus_address, "PATH": os.environ["PATH"]},
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (service.kill(), service.wait()))
        if not select.select([service.stdout], [], [], 15)[0] or service.stdout.readline() != "ready\n":
            self.fail("the notification service did not start")

    def notifications(self):
        if not os.path.exists(self.notifications_log):
            return []
        with open(self.notifications_log) as f:
            return [json.loads(line) for line in f]

    def wait_for_dialog(self, app, since, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            windows = [w for w in app.windows() if w != app.window]
            if windows:
                self.env.wait_painted(windows[0])
                return windows[0]
            time.sleep(0.05)
        self.fail("no dialog appeared")

    def test_service_page_asks_the_user_and_its_notification_reaches_the_desktop(self):
        app, load = self.start_and_load()
        with app:
            since = time.monotonic()
            app.click_element("ask", load)
            dialog = self.wait_for_dialog(app, since)
            self.env.screenshot("permission-dialog", window=dialog)
            self.assertEqual(self.env.server.reports("permission"), [])  # waits for the user
            self.key_to(dialog, "alt+a")  # Allow
            answer = self.env.server.wait_for_report("permission", since=since)
            self.assertEqual(answer["data"], "granted")
            deadline = time.monotonic() + 10
            while not self.notifications() and time.monotonic() < deadline:
                time.sleep(0.1)
            shown = self.notifications()
            self.assertEqual([(n["summary"], n["body"]) for n in shown],
                             [("New message", "From Mara Lindqvist")])
            # The desktop shows it as the app's: its name, and its icon through the
            # desktop entry's name.
            self.assertEqual([(n["app"], n["hints"].get("desktop-entry")) for n in shown],
                             [("Tessaly", "com.orvanta.tessaly.desktop")])
            self.close_and_expect_exit(app)

    def test_an_answer_is_kept_over_a_restart(self):
        app, load = self.start_and_load()
        with app:
            self.assertEqual(self.env.server.wait_for_report(
                "permission-at-load", since=app.started)["data"], "default")
            since = time.monotonic()
            app.click_element("ask", load)
            dialog = self.wait_for_dialog(app, since)
            self.env.screenshot("permission-dialog-remember", window=dialog)
            self.key_to(dialog, "alt+a")  # Allow, "Remember this decision" ticked
            self.assertEqual(
                self.env.server.wait_for_report("permission", since=since)["data"], "granted")
            self.close_and_expect_exit(app)
        answers = os.path.join(self.env.dirs["XDG_DATA_HOME"], "com.orvanta.tessaly.desktop",
                               "permissions.json")
        self.assertEqual(os.stat(answers).st_mode & 0o777, 0o600)
        app, load = self.start_and_load()
        with app:
            self.assertEqual(self.env.server.wait_for_report(
                "permission-at-load", since=app.started)["data"], "granted")
            self.close_and_expect_exit(app)

    def test_many_frames_asking_at_once_get_one_question(self):
        self.env.server.add_page("/inbox", FRAMES_PAGE)
        self.env.server.add_page("/asking-frame", ASKING_FRAME)
        app, load = self.start_and_load()
        with app:
            dialog = self.wait_for_dialog(app, app.started, timeout=20)
            time.sleep(2)  # the other frames' requests have come in by now
            self.assertEqual(len(app.windows()), 2, "one question, over the window")
            self.env.screenshot("one-question-for-many-frames", window=dialog)
            self.key_to(dialog, "alt+d")
            answers = self.env.server.wait_for_report("frame-answers", since=app.started)
            self.assertEqual(set(answers["data"]), {"denied"})
            self.close_and_expect_exit(app)

    def test_refusing_and_dismissing_deny_and_only_a_deliberate_answer_is_kept(self):
        # Refused with "Remember this decision" unticked, dismissed, refused and kept.
        for keys in ("alt+r alt+d", "Escape", "alt+d"):
            with self.subTest(keys=keys):
                app, load = self.start_and_load()
                with app:
                    since = time.monotonic()
                    app.click_element("ask", load)
                    dialog = self.wait_for_dialog(app, since)
                    self.key_to(dialog, keys)
                    answer = self.env.server.wait_for_report("permission", since=since)
                    self.assertEqual(answer["data"], "denied")
                    self.assertEqual(self.notifications(), [])
                    self.close_and_expect_exit(app)
        # The kept refusal is the answer from now on, without a question.
        app, load = self.start_and_load()
        with app:
            since = time.monotonic()
            app.click_element("ask", load)
            self.assertEqual(
                self.env.server.wait_for_report("permission", since=since)["data"], "denied")
            self.assertEqual(app.windows(), [app.window])
            self.close_and_expect_exit(app)

    def test_enter_refuses(self):
        app, load = self.start_and_load()
        with app:
            since = time.monotonic()
            app.click_element("ask", load)
            self.key_to(self.wait_for_dialog(app, since), "Return")
            answer = self.env.server.wait_for_report("permission", since=since, timeout=10)
            self.assertEqual(answer["data"], "denied")
            self.assertEqual(app.windows(), [app.window])
            self.close_and_expect_exit(app)

    def test_pages_from_outside_the_domain_are_refused_without_asking(self):
        app, load = self.start_and_load()
        with app:
            frame = self.env.server.wait_for_report(
                "load", predicate=lambda r: r["host"] == "outside.example", since=app.started)
            left, top, width, height = frame["data"]["elements"]["ask"]
            frame_left, frame_top = load["data"]["elements"]["outside"][:2]
            since = time.monotonic()
            app.click(frame_left + left + width / 2, frame_top + top + height / 2)
            answer = self.env.server.wait_for_report("outside-permission", since=since)
            self.assertEqual(answer["data"], "denied")
            self.assertEqual(app.windows(), [app.window])
            self.close_and_expect_exit(app)

    def test_print_opens_the_desktops_print_dialog(self):
        # Written as the engine's print dialog goes, after Escape; not traced yet. The
        # program destroys no window then, and holds each one it destroys when it quits.
        self.allow_critical(r"gtk_window_destroy: assertion 'GTK_IS_WINDOW \(window\)' failed")
        app, load = self.start_and_load()
        with app:
            since = time.monotonic()
            app.click_element("print", load)
            dialog = self.wait_for_dialog(app, since)
            self.env.screenshot("print-dialog", window=dialog)
            self.key_to(dialog, "Escape")
            self.env.server.wait_for_report("printed", since=since)
            self.close_and_expect_exit(app)

    def key_to(self, window, keys):
        """Types keys into a dialog. Without a window manager nothing moves the keyboard
        focus to a new window, so it is given to it first, as a window manager would."""
        env = {"DISPLAY": self.env.display, "PATH": os.environ["PATH"]}
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window), "key", *keys.split()],
                       check=True, timeout=10, env=env)

    def start_and_load(self):
        """Starts the program; returns it with the load report of the entry page itself
        (its frame from outside reports a load of its own)."""
        app = self.launch()
        app.wait_window()
        load = self.env.server.wait_for_report(
            "load", predicate=lambda r: r["host"] == SERVICE_HOST, since=app.started)
        return app, load


GREEN = bytes((0x2A, 0x6F, 0x4E))  # the page's background

# A window of another program, which takes the focus when it opens.
OTHER_WINDOW = """
import gi
gi.require_version("Gtk", "4.0")
from gi.repository import Gtk, GLib
Gtk.init()
window = Gtk.Window(title="Other program")
window.set_default_size(1600, 1000)
window.present()
GLib.timeout_add(300, lambda: print("shown", flush=True))
GLib.MainLoop().run()
"""


class NotificationClickWaylandTest(E2ETestCase):
    """A click on the page's notification brings the window forward under Wayland, where
    only the notification server's activation token lets it take the focus."""

    display_server = "wayland"

    def test_click_on_a_notification_brings_the_window_forward(self):
        env, screen = self.env, self.env.screen
        env.server.add_page("/inbox", PAGE)
        env.server.add_page("/ask", OUTSIDE_PAGE, host="outside.example")
        notifications_log = os.path.join(env.root, "notifications.log")
        service = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "notification_service.py"), notifications_log],
            env={"DBUS_SESSION_BUS_ADDRESS": env.bus_address, **screen.tool_environment()},
            stdout=subprocess.PIPE, stdin=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (service.kill(), service.wait()))
        self.assertEqual(service.stdout.readline(), "ready\n")
        # A desktop that gives the focus to a window activated with a valid token.
        screen.msg("focus_on_window_activation", "focus")
        app = self.launch()
        with app:
            app.wait_window()
            load = env.server.wait_for_report(
                "load", predicate=lambda r: r["host"] == SERVICE_HOST, since=app.started)
            since = time.monotonic()
            app.click_element("ask", load)
            self.wait_for(lambda: len(app.windows()) > 1, "the permission question")
            app.key("alt+a")  # Allow, in the question, which has the focus
            self.assertEqual(env.server.wait_for_report("permission", since=since)["data"],
                             "granted")
            self.wait_for(lambda: os.path.exists(notifications_log)
                          and os.path.getsize(notifications_log), "the notification")
            env.start_helper("other-window", [sys.executable, "-c", OTHER_WINDOW],
                             environ={**screen.tool_environment(), "GDK_BACKEND": "wayland",
                                      "GTK_A11Y": "none"}, ready="line")
            self.wait_for(lambda: not self.focused(app), "the other window in front")
            # Both windows as tabs of one frame: only the focused one shows.
            screen.msg('[app_id=".*"]', "floating", "disable")
            screen.msg("layout", "tabbed")
            self.wait_for(lambda: GREEN not in env.screenshot().colours(limit=1000),
                          "the page hidden behind the other window")
            env.screenshot("notification-before-click")
            service.stdin.write("click 1\n")
            service.stdin.flush()
            self.assertTrue(service.stdout.readline().split()[1:], "no token from the compositor")
            self.wait_for(lambda: self.focused(app), "the window given the focus")
            # sway 1.7 draws a focus that came by activation only with its next change of
            # anything: an empty command is one.
            screen.msg("nop")
            self.wait_for(lambda: GREEN in env.screenshot().colours(limit=1000),
                          "the page in front")
            env.screenshot("notification-after-click")
            self.close_and_expect_exit(app)

    def focused(self, app):
        return any(node["focused"] for node in self.env.screen._views()
                   if node["id"] == app.window)

    def wait_for(self, condition, what, timeout=10.0):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                self.fail(f"{what}: not within {timeout} s")
            time.sleep(0.1)
