"""The main window as the desktop sees it, under X and under Wayland: title, app id,
size limits, the entry page, a click and a key from the user, closing."""

import os
import time

from harness import SERVICE_HOST, E2ETestCase, xlib

APP_ID = "com.orvanta.tessaly.desktop"  # the desktop entry's name

CHANGING_TITLE_PAGE = """<!doctype html>
<title>Title from the page</title>
<script src="/__harness.js"></script>
<body style="background:#2a6f4e">
<script>
  addEventListener('load', () => setTimeout(() => {
    document.title = 'Changed by the page';
    reportToHarness('title-changed');
  }, 100));
</script>
"""

KEYS_PAGE = """<!doctype html>
<title>Keys</title>
<script src="/__harness.js"></script>
<body style="background:#2a6f4e">
<input id="field" autofocus style="margin:40px;width:400px;font-size:24px">
<script>
  let n = 0;
  addEventListener('keydown', e => reportToHarness('keydown', {n: n++, key: e.key,
    ctrl: e.ctrlKey, shift: e.shiftKey, alt: e.altKey, target: e.target.id || e.target.tagName}));
  document.getElementById('field').addEventListener('input',
    e => reportToHarness('input', e.target.value));
</script>
"""

# Each button opens a dialog that holds the window until it is answered.
DIALOGS_PAGE = """<!doctype html>
<title>Dialogs</title>
<script src="/__harness.js"></script>
<body style="background:#2a6f4e">
<button id="alert" onclick="alert('Saved')">Alert</button>
<button id="confirm" onclick="confirm('Delete?')">Confirm</button>
<button id="permission" onclick="Notification.requestPermission()">Notify</button>
"""


class MainWindowTest(E2ETestCase):
    """Under X (Xvfb, no window manager); MainWindowWaylandTest runs the same tests
    under Wayland."""

    def test_shows_entry_page_and_exits_cleanly_when_closed(self):
        with self.launch() as app:
            app.wait_window()
            first = self.env.server.wait_for_request(method=None, since=app.started)
            self.assertEqual((first.scheme, first.host, first.method, first.path),
                             ("https", SERVICE_HOST, "GET", "/inbox"))
            load = self.env.server.wait_for_report("load", since=app.started)
            self.assertEqual(load["url"], f"https://{SERVICE_HOST}/inbox")
            shot = app.wait_painted(name="entry-page")
            # The sample inbox has text, avatars and a dark sidebar: far more than a
            # few colours once painted.
            self.assertGreater(len(shot.colours()), 16)
            self.assertEqual(len(app.windows()), 1)
            self.close_and_expect_exit(app, 0)
        if self.display_server == "x11":
            self.assertEqual(len(self.env.mapped_windows()), 1)
        self.assertEqual(self.env.server.hosts_contacted(), {SERVICE_HOST})

    def test_title_and_app_id_are_the_profiles_whatever_the_page_says(self):
        self.env.server.add_page("/inbox", CHANGING_TITLE_PAGE)
        for program, title in [("tessaly", "Tessaly"),
                               ("renamed", "Tessaly Beta \u2013 \u00dcn\u00efc\u00f8d\u00e9 \u2709")]:
            with self.subTest(program=program), self.launch(program) as app:
                app.wait_window()
                self.assertEqual((app.title(), app.app_id()), (title, APP_ID))
                if self.display_server == "x11":
                    # The class is what the desktop entry matches; the instance is the
                    # program name, which assistive tools announce.
                    wm_class = xlib.window_text_property(self.env.display, app.window,
                                                         "WM_CLASS")
                    self.assertEqual(wm_class, f"{title}\0{APP_ID}\0".encode())
                self.env.server.wait_for_report("title-changed", since=app.started)
                # The page's title must never show: watch the window's for a while.
                deadline = time.monotonic() + 0.5
                while time.monotonic() < deadline:
                    self.assertEqual(app.title(), title)
                    time.sleep(0.05)
                self.close_and_expect_exit(app)

    def test_size_and_minimum_size_in_logical_pixels(self):
        for scale in (1, 2):
            with self.subTest(scale=scale), self.launch(scale=scale) as app:
                app.wait_window()
                load = self.env.server.wait_for_report("load", since=app.started)
                inner = (1280 * scale, 820 * scale)
                self.assertEqual(app.wait_for_size(inner), inner)
                # The page is laid out in logical pixels over the whole inner area.
                self.assertEqual((load["data"]["inner"], load["data"]["device_pixel_ratio"]),
                                 ([1280, 820], scale))
                if self.display_server == "x11":
                    hints = app.size_hints()
                    self.assertEqual(hints.get("minimum size"), (400 * scale, 560 * scale))
                    self.assertNotIn("maximum size", hints)

                # Smaller than the minimum: the window keeps the minimum.
                app.resize(100 * scale, 100 * scale)
                minimum = (400 * scale, 560 * scale)
                self.assertEqual(app.wait_for_size(minimum), minimum)
                app.resize(1500 * scale, 1000 * scale)
                larger = (1500 * scale, 1000 * scale)
                self.assertEqual(app.wait_for_size(larger), larger)
                self.close_and_expect_exit(app)

    def test_click_on_an_outside_link_goes_to_the_default_handler(self):
        for scale in (1, 2):
            with self.subTest(scale=scale), self.launch(scale=scale) as app:
                app.wait_window()
                load = self.env.server.wait_for_report("load", since=app.started)
                app.wait_painted()
                recorded = len(self.env.recorded_urls())
                app.click_element("link-outside", load)
                self.assertEqual(self.env.wait_for_recorded(recorded + 1)[recorded:],
                                 [["https://outside.example/checklist"]])
                self.assertEqual(self.env.server.requests(host="outside.example"), [])
                self.close_and_expect_exit(app)

    def test_keys_reach_the_page(self):
        self.env.server.add_page("/inbox", KEYS_PAGE)
        with self.launch() as app:
            app.wait_window()
            self.env.server.wait_for_report("load", since=app.started)
            app.wait_painted()
            since = time.monotonic()
            # Select all, delete, type: the same text however often it is sent. (Under
            # Wayland each wtype run is a new keyboard, whose first keys can go before the
            # program has its key map: the keys are sent again until the page has them.)
            for _ in range(3):
                app.key("ctrl+a", "BackSpace", "h", "i")
                try:
                    self.env.server.wait_for_report(
                        "input", predicate=lambda r: r["data"] == "hi", since=since, timeout=10)
                    break
                except TimeoutError:
                    pass
            else:
                self.fail("the page never had the keys")
            # Each key with its modifier, into the field (reports may arrive out of order).
            for key, ctrl in (("a", True), ("Backspace", False), ("h", False), ("i", False)):
                def pressed(report, key=key, ctrl=ctrl):
                    return (report["data"]["key"], report["data"]["ctrl"]) == (key, ctrl)

                seen = self.env.server.wait_for_report("keydown", pressed, since=since)
                self.assertEqual(seen["data"]["target"], "field")
            self.close_and_expect_exit(app)

    def test_closing_the_window_over_a_dialog_ends_the_program(self):
        """The desktop's close request is the user's: a dialog the window shows, the page's
        or the program's own, is dismissed with it."""
        self.env.server.add_page("/inbox", DIALOGS_PAGE)
        for dialog in ("alert", "confirm", "permission", "print"):
            with self.subTest(dialog=dialog), self.launch() as app:
                app.wait_window()
                load = self.env.server.wait_for_report("load", since=app.started)
                app.wait_painted()
                if dialog == "print":
                    app.key("ctrl+p")
                else:
                    app.click_element(dialog, load)
                deadline = time.monotonic() + 20
                while len(app.windows()) < 2:
                    self.assertLess(time.monotonic(), deadline, "no dialog")
                    time.sleep(0.1)
                shot = self.env.wait_painted(app.windows()[-1])
                shot.save_png(os.path.join(self.env.artifacts, f"dialog-{dialog}.png"))
                self.close_and_expect_exit(app)


class MainWindowWaylandTest(MainWindowTest):
    """The same window under a headless Wayland compositor (sway)."""

    display_server = "wayland"
