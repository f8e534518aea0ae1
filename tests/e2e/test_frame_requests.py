"""What a page's child frame from another site may show: its script dialogs name its own
site and can be silenced, it prints only after the user acted in it, and a permission
question it was allowed to ask names it, not the service."""

import os
import subprocess
import time

from harness import SERVICE_HOST, E2ETestCase

PAGE = """<!doctype html><title>Inbox</title><script src="/__harness.js"></script>
<body style="margin:0;background:#2a6f4e">
<button id="print" style="margin:40px;width:200px;height:60px"
        onclick="print(); reportToHarness('printed')">Print</button>
<iframe id="outside" src="https://outside.example/{frame}" allow="geolocation"
        style="position:absolute;left:0;top:200px;width:400px;height:200px;border:0"></iframe>
"""

FRAMES = {
    "alerts": """<script src="/__harness.js"></script><script>
addEventListener('load', () => setTimeout(() => {
  for (let i = 1; i <= 3; ++i) alert('Alert ' + i + ' from a frame');
  reportToHarness('alerts-done', {});
}, 300));</script>""",
    "confirms": """<script src="/__harness.js"></script><script>
addEventListener('load', () => setTimeout(() => {
  const answers = [];
  for (let i = 1; i <= 3; ++i) answers.push(confirm('Delete draft ' + i + '?'));
  reportToHarness('confirms-done', answers);
}, 300));</script>""",
    "print": """<script src="/__harness.js"></script>
<button id="print" style="position:absolute;left:0;top:0;width:300px;height:100px"
        onclick="print(); reportToHarness('frame-printed-by-click')">Print</button><script>
addEventListener('load', () => setTimeout(() => {
  print();
  reportToHarness('frame-printed', {});
}, 300));</script>""",
    "geo": """<script src="/__harness.js"></script><script>
addEventListener('load', () => navigator.geolocation.getCurrentPosition(
  () => reportToHarness('geo', 'allowed'), (e) => reportToHarness('geo', 'refused ' + e.code)));
</script>""",
}


class FrameRequestTest(E2ETestCase):
    def start_with_frame(self, frame, wait_for_loads=True):
        self.env.server.add_page("/inbox", PAGE.format(frame=frame))
        self.env.server.add_page("/" + frame, FRAMES[frame], host="outside.example")
        app = self.launch()
        self.addCleanup(app.kill)
        app.wait_window()
        if not wait_for_loads:
            return app, None, None
        load = self.env.server.wait_for_report(
            "load", predicate=lambda r: r["host"] == SERVICE_HOST, since=app.started)
        frame_load = self.env.server.wait_for_report(
            "load", predicate=lambda r: r["host"] == "outside.example", since=app.started)
        return app, load, frame_load

    def dialogs(self, app):
        return [w for w in app.windows() if w != app.window]

    def wait_for_dialog(self, app, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            windows = self.dialogs(app)
            if windows:
                self.env.wait_painted(windows[0])
                return windows[0]
            time.sleep(0.05)
        self.fail("no dialog appeared")

    def title_of(self, window):
        return subprocess.run(["xdotool", "getwindowname", str(window)], check=True, timeout=10,
                              env=self.x_env(), capture_output=True, text=True).stdout.strip()

    def key_to(self, window, keys):
        """Without a window manager nothing gives a new window the keyboard: done here."""
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window), "key", keys],
                       check=True, timeout=10, env=self.x_env())

    def x_env(self):
        return {"DISPLAY": self.env.display, "PATH": os.environ["PATH"]}

    def test_dialogs_name_the_frames_site_and_can_be_silenced(self):
        # The dialogs hold the page's content process: its load reports may wait.
        app, _, _ = self.start_with_frame("alerts", wait_for_loads=False)
        first = self.wait_for_dialog(app)
        self.env.screenshot("frame-alert", window=first)
        self.assertEqual(self.title_of(first), "outside.example")
        self.key_to(first, "Return")
        second = self.wait_for_dialog(app)
        self.env.screenshot("frame-alert-second", window=second)
        self.assertEqual(self.title_of(second), "outside.example")
        # From the second on the user may silence the page: the third returns at once.
        self.key_to(second, "alt+d")
        self.key_to(second, "alt+o")
        self.env.server.wait_for_report("alerts-done", since=app.started)
        self.assertEqual(self.dialogs(app), [])

    def test_enter_answers_each_dialog_and_silences_nothing(self):
        # Also the dialogs from the second on, which offer to silence the page.
        app, _, _ = self.start_with_frame("confirms", wait_for_loads=False)
        for number in range(1, 4):
            dialog = self.wait_for_dialog(app)
            self.key_to(dialog, "Return")
            deadline = time.monotonic() + 10
            while dialog in self.dialogs(app):
                self.assertLess(time.monotonic(), deadline, f"Enter left dialog {number} open")
                time.sleep(0.05)
        done = self.env.server.wait_for_report("confirms-done", since=app.started)
        self.assertEqual(done["data"], [True, True, True])

    def test_an_outside_frame_prints_only_after_the_user_acted_in_it(self):
        # Written by the engine's own print dialog as it goes (as in the permissions
        # tests); no window of the program's is destroyed then.
        self.allow_critical(r"gtk_window_destroy: assertion 'GTK_IS_WINDOW \(window\)' failed")
        app, load, frame = self.start_with_frame("print")
        self.env.server.wait_for_report("frame-printed", since=frame["t"])
        # print() has returned, which a print dialog would have held: any window it mapped
        # is known once the screen's events are through.
        self.env.sync_mapped_windows()
        self.assertEqual(self.env.mapped_windows(since=frame["t"]), [])
        self.assertEqual(self.dialogs(app), [])
        # A click in the frame: its print() opens the desktop's print dialog.
        left, top, width, height = frame["data"]["elements"]["print"]
        frame_left, frame_top = load["data"]["elements"]["outside"][:2]
        since = time.monotonic()
        app.click(frame_left + left + width / 2, frame_top + top + height / 2)
        dialog = self.wait_for_dialog(app)
        self.key_to(dialog, "Escape")
        self.env.server.wait_for_report("frame-printed-by-click", since=since)

    def test_a_delegated_permission_question_names_the_asking_frame(self):
        app, _, frame = self.start_with_frame("geo")
        dialog = self.wait_for_dialog(app)
        self.env.screenshot("frame-permission", window=dialog)
        self.assertEqual(self.title_of(dialog), "Permission Request from outside.example")
        self.key_to(dialog, "Escape")
        answer = self.env.server.wait_for_report("geo", since=frame["t"])
        self.assertEqual(answer["data"], "refused 1")
