"""The engine's settings as the user meets them: no developer tools, no zoom, the
engine's own context menu without an inspector entry, media that plays by itself, the
user's language."""

import ctypes
import os
import select
import subprocess
import sys
import time

from harness import SERVICE_HOST, E2ETestCase, Response, widget_tree as accessibility

# Reports the page's scale several times a second, and every key that reaches it.
STILL_PAGE = """<!doctype html>
<title>Inbox</title>
<script src="/__harness.js"></script>
<body style="margin:0;background:#2a6f4e;font:20px sans-serif;color:white">
<p id="text" style="margin:40px">Plain text to right-click on.</p>
<script>
  addEventListener('keydown', (e) => reportToHarness('key', {key: e.key, ctrl: e.ctrlKey,
                                                             shift: e.shiftKey}));
  const scale = () => ({dpr: devicePixelRatio, inner: innerWidth,
                        visual: visualViewport ? visualViewport.scale : null});
  addEventListener('load', () => setInterval(() => reportToHarness('scale', scale()), 200));
</script>
"""

UNZOOMED = {"dpr": 1, "inner": 1280, "visual": 1}

HERE = os.path.dirname(os.path.abspath(__file__))


class DeveloperToolsTest(E2ETestCase):
    def test_inspector_keys_open_nothing(self):
        self.env.server.add_page("/inbox", STILL_PAGE)
        app, load = self.start_and_load()
        with app:
            before = app.wait_painted()
            since = time.monotonic()
            for keys in ("F12", "ctrl+shift+i", "ctrl+shift+c", "ctrl+shift+j", "ctrl+shift+d"):
                app.key(keys)
                time.sleep(0.7)  # an inspector takes a moment to appear
            # The engine's and the toolkit's inspectors are windows of their own, or take a
            # part of the window: neither appeared.
            self.assertEqual(self.env.mapped_windows(since=since, top_level_only=False), [])
            self.assertEqual(app.screenshot().rgb, before.rgb)
            self.assertEqual(app.windows(), [app.window])
            # The page still has the keyboard: F12 and the engine's keys reach it.
            keys = {r["data"]["key"] for r in self.env.server.reports("key")}
            self.assertIn("F12", keys)
            self.close_and_expect_exit(app)


class ZoomTest(E2ETestCase):
    def latest_scale(self, since):
        # The page reports every 200 ms: the second report from now on was made after
        # the last key had been handled.
        now = max(time.monotonic(), since)

        def two_new_reports():
            found = [r for r in self.env.server.reports("scale") if r["t"] >= now]
            return found if len(found) >= 2 else None

        return self.env.server.wait_for(two_new_reports)[-1]["data"]

    def test_ctrl_wheel_and_ctrl_plus_minus_zero_keep_100_percent(self):
        self.env.server.add_page("/inbox", STILL_PAGE)
        app, load = self.start_and_load()
        with app:
            self.assertEqual(self.latest_scale(0), UNZOOMED)
            x, y = load["data"]["elements"]["text"][:2]
            # Ctrl with the wheel, both ways (buttons 4 and 5), over the page.
            since = time.monotonic()
            app.click(x + 5, y + 5, button=4, modifiers=("ctrl",))
            app.click(x + 5, y + 5, button=4, modifiers=("ctrl",))
            self.assertEqual(self.latest_scale(since), UNZOOMED)
            since = time.monotonic()
            app.click(x + 5, y + 5, button=5, modifiers=("ctrl",))
            self.assertEqual(self.latest_scale(since), UNZOOMED)
            for keys in ("ctrl+equal", "ctrl+KP_Add", "ctrl+plus", "ctrl+minus",
                         "ctrl+KP_Subtract", "ctrl+0"):
                with self.subTest(keys=keys):
                    since = time.monotonic()
                    app.key(keys)
                    self.assertEqual(self.latest_scale(since), UNZOOMED)
            self.close_and_expect_exit(app)


MENU_PAGE = """<!doctype html><title>Inbox</title><script src="/__harness.js"></script>
<body style="margin:0;background:#fff;font:24px sans-serif">
<a id="link" href="/sent" style="position:absolute;left:40px;top:40px">Sent</a>
<a href="/sent"><img id="picture" style="position:absolute;left:40px;top:120px" width="120"
  height="90" src="data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='120'
  height='90'%3E%3Crect width='120' height='90' fill='%232a6f4e'/%3E%3C/svg%3E"></a>"""


class ContextMenuTest(E2ETestCase):
    def test_engine_menu_without_inspect_entry(self):
        self.env.server.add_page("/inbox", STILL_PAGE)
        app, load = self.start_and_load()
        with app:
            app.wait_painted()
            left, top = load["data"]["elements"]["text"][:2]
            since = time.monotonic()
            app.click(left + 10, top + 10, button=3)
            menu = self.wait_for_menu(since)
            shot = self.env.screenshot("context-menu", window=menu)
            # The engine's menu for plain text: Back, Forward, Stop and Reload. An entry
            # to inspect the page would add a row under a separator.
            self.assertEqual(self.menu_rows(shot), 4, "see context-menu.png")
            app.key("Escape")
            self.close_and_expect_exit(app)

    def test_no_entry_offers_another_window(self):
        # A link, and an image in a link: the engine's menus offer to open either in a new
        # window, which this program never opens.
        self.env.server.add_page("/inbox", MENU_PAGE)
        accessibility.start_bus(self.env)
        app, load = self.start_and_load()
        with app:
            app.wait_painted()
            for element, kept in (("link", "Copy Link Location"), ("picture", "Copy Image")):
                with self.subTest(element=element):
                    left, top, width, height = load["data"]["elements"][element]
                    since = time.monotonic()
                    app.click(left + width / 2, top + height / 2, button=3)
                    menu = self.wait_for_menu(since)
                    self.env.screenshot(f"context-menu-{element}", window=menu)
                    items = accessibility.wait_for(self.env, app, lambda nodes: [
                        n["name"] for n in nodes if n["role"] == "menu item" and n["visible"]
                        and n["name"]] or None, what="menu items")
                    print(f"\n{element}: {items}")
                    self.assertIn(kept, items)
                    self.assertEqual([i for i in items if "New Window" in i], [], items)
                    app.env.screen._x("xdotool", "mousemove", "--window", str(menu), "5", "5",
                                      "key", "Escape")
                    time.sleep(0.5)  # the menu has gone
            self.close_and_expect_exit(app)

    def wait_for_menu(self, since, timeout=5.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            popups = [m for m in self.env.mapped_windows(since=since, top_level_only=False)
                      if m["override_redirect"]]
            if popups:
                self.env.wait_painted(popups[-1]["window"])
                return popups[-1]["window"]
            time.sleep(0.05)
        self.fail("no context menu appeared")

    @staticmethod
    def menu_rows(shot, inset=10):
        """Rows of the menu: runs of lines holding anything but the menu's light
        background (text, greyed text, a separator), inside its rounded border."""
        rows, in_row = 0, False
        for y in range(inset, shot.height - inset):
            marked = any(sum(shot.pixel(x, y)) < 600
                         for x in range(inset, shot.width - inset))
            if marked and not in_row:
                rows += 1
            in_row = marked
        return rows


class LanguageTest(E2ETestCase):
    PAGE = """<!doctype html><title>Inbox</title><script src="/__harness.js"></script>
    <script>addEventListener('load', () => reportToHarness('language',
      {language: navigator.language, languages: navigator.languages}));</script>"""

    def test_pages_see_the_users_locale_as_a_language_tag(self):
        self.env.server.add_page("/inbox", self.PAGE)
        cases = [
            ({"LANG": "de_DE.UTF-8"}, "de-DE"),
            ({"LANG": "de_DE.UTF-8", "LC_MESSAGES": "pt_BR.UTF-8"}, "pt-BR"),
            ({"LANG": "de_DE.UTF-8", "LC_ALL": "sr_RS.UTF-8@latin"}, "sr-Latn-RS"),
            # No language in the C locale: American English, not the locale's name.
            ({"LANG": "C.UTF-8"}, "en-US"),
        ]
        for env, tag in cases:
            with self.subTest(env=env), self.launch(env=env) as app:
                app.wait_window()
                report = self.env.server.wait_for_report("language", since=app.started)
                request = self.env.server.wait_for_request(SERVICE_HOST, "/inbox",
                                                           since=app.started)
                self.assertEqual(report["data"], {"language": tag, "languages": [tag]})
                self.assertEqual(request.headers.get("Accept-Language"), tag)
                self.close_and_expect_exit(app)


def make_video(path, seconds=3):
    """Writes a WebM with a test picture and a 440 Hz tone, through the engine's own
    media library (GStreamer)."""
    gst = ctypes.CDLL("libgstreamer-1.0.so.0")
    gst.gst_init.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    gst.gst_parse_launch.restype = ctypes.c_void_p
    gst.gst_parse_launch.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p)]
    gst.gst_element_set_state.argtypes = [ctypes.c_void_p, ctypes.c_int]
    gst.gst_element_get_bus.restype = ctypes.c_void_p
    gst.gst_element_get_bus.argtypes = [ctypes.c_void_p]
    gst.gst_bus_timed_pop_filtered.restype = ctypes.c_void_p
    gst.gst_bus_timed_pop_filtered.argtypes = [ctypes.c_void_p, ctypes.c_uint64, ctypes.c_int]
    gst.gst_object_unref.argtypes = [ctypes.c_void_p]
    gst.gst_init(None, None)
    pipeline = gst.gst_parse_launch(
        (f"webmmux name=mux ! filesink location={path} "
         f"videotestsrc num-buffers={seconds * 25} ! "
         "video/x-raw,width=320,height=240,framerate=25/1 ! vp8enc deadline=1 ! mux. "
         f"audiotestsrc num-buffers={seconds * 43} samplesperbuffer=1024 freq=440 ! "
         "audio/x-raw,rate=44100,channels=1 ! audioconvert ! vorbisenc ! mux.").encode(), None)
    playing, null, eos, error = 4, 1, 1 << 0, 1 << 1
    gst.gst_element_set_state(pipeline, playing)
    bus = gst.gst_element_get_bus(pipeline)
    gst.gst_bus_timed_pop_filtered(bus, 30 * 10**9, eos | error)
    gst.gst_element_set_state(pipeline, null)
    gst.gst_object_unref(bus)
    gst.gst_object_unref(pipeline)
    if os.path.getsize(path) < 10_000:
        raise RuntimeError(f"{path}: the test video was not written")


class AutoplayTest(E2ETestCase):
    PAGE = """<!doctype html><title>Inbox</title><script src="/__harness.js"></script>
    <video id="call" autoplay src="/greeting.webm" width="320" height="240"></video>
    <script>
      const video = document.getElementById('call');
      video.addEventListener('error', () => reportToHarness('video-error', video.error.code));
      addEventListener('load', () => setTimeout(() => reportToHarness('video', {
        paused: video.paused, time: video.currentTime, muted: video.muted,
        volume: video.volume}), 1500));
    </script>"""

    def test_video_with_sound_plays_without_a_gesture(self):
        video = os.path.join(self.env.root, "greeting.webm")
        make_video(video)
        with open(video, "rb") as f:
            self.env.server.add_page("/greeting.webm", Response(f.read(), content_type="video/webm"))
        self.env.server.add_page("/inbox", self.PAGE)
        app, _ = self.start_and_load()
        with app:
            report = self.env.server.wait_for_report("video", since=app.started)
            self.assertEqual(self.env.server.reports("video-error"), [])
            state = report["data"]
            self.assertEqual((state["paused"], state["muted"], state["volume"]), (False, False, 1))
            self.assertGreater(state["time"], 0.5)
            self.close_and_expect_exit(app)


class ColourSchemeTest(E2ETestCase):
    PAGE = """<!doctype html><title>Inbox</title><script src="/__harness.js"></script>
    <script>addEventListener('load', () => reportToHarness('scheme',
      matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light'));</script>"""

    def start_portal(self, scheme, delay=0, changes=False):
        portal = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "appearance_portal.py"), str(scheme), str(delay)],
            env={"DBUS_SESSION_BUS_ADDRESS": self.env.bus_address, "PATH": os.environ["PATH"]},
            stdout=subprocess.PIPE, stdin=subprocess.PIPE if changes else subprocess.DEVNULL,
            text=True)
        self.addCleanup(lambda: (portal.kill(), portal.wait()))
        if (not select.select([portal.stdout], [], [], 15)[0]
                or portal.stdout.readline() != "ready\n"):
            self.fail("the settings portal did not start")
        return portal

    def scheme_seen(self, env=None):
        with self.launch(env=env) as app:
            app.wait_window()
            report = self.env.server.wait_for_report("scheme", since=app.started)
            self.close_and_expect_exit(app)
        return report["data"]

    def test_pages_follow_the_desktops_colour_scheme(self):
        self.env.server.add_page("/inbox", self.PAGE)
        # The toolkit's own theme, with no portal to ask.
        self.assertEqual(self.scheme_seen(), "light")
        self.assertEqual(self.scheme_seen(env={"GTK_THEME": "Adwaita:dark"}), "dark")
        # The desktop's preference as its settings portal gives it.
        portal = self.start_portal(1)
        self.assertEqual(self.scheme_seen(), "dark")
        portal.kill()
        portal.wait()
        self.start_portal(2)
        self.assertEqual(self.scheme_seen(), "light")

    def test_a_portal_that_hangs_holds_nothing_up(self):
        self.env.server.add_page("/inbox", self.PAGE)
        # It answers "dark" long after the program has stopped waiting for it.
        portal = self.start_portal(1, delay=15)
        with self.launch() as app:
            app.wait_window()
            self.assertEqual(
                self.env.server.wait_for_report("scheme", since=app.started)["data"], "light")
            # The page loaded while the portal still had not answered.
            self.assertEqual(select.select([portal.stdout], [], [], 0)[0], [])
            self.close_and_expect_exit(app)

    def test_a_change_while_running_reaches_the_window_but_not_the_page(self):
        # The page would change colour by itself if its scheme changed (color-scheme), and
        # says so.
        self.env.server.add_page("/inbox", """<!doctype html><title>Inbox</title>
<meta name="color-scheme" content="light dark"><script src="/__harness.js"></script>
<body style="margin:0"><script>
  const dark = matchMedia('(prefers-color-scheme: dark)');
  addEventListener('load', () => reportToHarness('scheme', dark.matches ? 'dark' : 'light'));
  dark.addEventListener('change', () => reportToHarness('scheme-change', dark.matches));
</script>""")
        # (scheme at start, as the page sees it, scheme changed to, the find bar's change)
        for start, seen, change, darker in ((2, "light", 1, True), (1, "dark", 2, False)):
            with self.subTest(seen=seen):
                portal = self.start_portal(start, changes=True)
                self.check_change(portal, seen, change, darker)
                portal.kill()
                portal.wait()

    def check_change(self, portal, seen, change, darker):
        with self.launch() as app:
            app.wait_window()
            since = app.started
            self.assertEqual(self.env.server.wait_for_report("scheme", since=since)["data"], seen)
            # The find bar: the program's own, over the page.
            app.key("ctrl+f")
            time.sleep(0.5)
            before = app.wait_painted(name=f"scheme-{seen}-before-change")
            page = before.pixel(5, before.height - 5)
            bar = [i for i in range(0, len(before.rgb), 3) if before.rgb[i:i + 3] != bytes(page)]
            self.assertGreater(len(bar), 500, "no find bar over the page")
            portal.stdin.write(f"{change}\n")
            portal.stdin.flush()
            self.assertEqual(portal.stdout.readline(), "changed\n")
            deadline = time.monotonic() + 10
            while True:
                after = app.screenshot()
                moved = brightness(after, bar) - brightness(before, bar)
                if (-moved if darker else moved) > 60:
                    break
                if time.monotonic() > deadline:
                    app.screenshot(f"scheme-{seen}-after-change")
                    self.fail(f"the find bar kept its colours: {brightness(before, bar):.0f}"
                              f" -> {brightness(after, bar):.0f}")
                time.sleep(0.1)
            app.screenshot(f"scheme-{seen}-after-change")
            time.sleep(0.5)
            self.assertEqual(self.env.server.reports("scheme-change"), [])
            self.assertEqual(after.pixel(5, after.height - 5), page, "the page changed colour")
            self.close_and_expect_exit(app)


def brightness(shot, offsets):
    """The mean of the channels at the given byte offsets of a screenshot."""
    return sum(sum(shot.rgb[i:i + 3]) / 3 for i in offsets) / len(offsets)
