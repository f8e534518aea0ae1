"""The browser's keys in the window, after the page: reload (and past the cache), back
and forward (keys and the mouse's side buttons), Esc stopping a load, find in page,
print, and spell checking in editable text. The keys run under X and under Wayland; the
print dialog and the spelling menu, read with X tools, under X only."""

import os
import re
import socket
import ssl
import threading
import time

import test_engine_settings as settings_tests
from harness import SERVICE_HOST, E2ETestCase, Response, redirect
from harness import namespace, widget_tree as accessibility
from test_page_bridge import rss_mb

# Reports every keydown and every time the page is shown (a history move may bring it
# back from the engine's page cache, without a new load).
HISTORY_PAGE = """<!doctype html><title>Inbox</title><script src="/__harness.js"></script>
<body style="margin:0;background:#2a6f4e;font:20px sans-serif">
<a id="next" href="/sent" style="display:block;margin:40px;color:white">Sent</a>
<script>
  addEventListener('keydown', (e) => reportToHarness('key', e.key));
  addEventListener('pageshow', () => reportToHarness('shown', location.pathname));
</script>"""

# Prevents Ctrl+F, F5, Alt+Left and Ctrl+J; F3 is left alone.
KEEPING_PAGE = """<!doctype html><title>Inbox</title><script src="/__harness.js"></script>
<body style="margin:0;background:#4e2a6f;font:20px sans-serif">
<a id="next" href="/sent" style="display:block;margin:40px;color:white">Sent</a>
<script>
  addEventListener('keydown', (e) => {
    const kept = (e.ctrlKey && e.key === 'f') || e.key === 'F5' ||
                 (e.altKey && e.key === 'ArrowLeft') || (e.ctrlKey && e.key === 'j');
    if (kept) e.preventDefault();
    reportToHarness('key', {key: e.key, kept});
  });
  addEventListener('pageshow', () => reportToHarness('shown', location.pathname));
</script>"""

# Five "kestrel" in three spellings and two "heron", the second heron selected at first.
# The page reports where the selection is whenever it moves.
FIND_PAGE = """<!doctype html><title>Inbox</title><script src="/__harness.js"></script>
<body style="margin:0;background:#fff;font:24px sans-serif">
<div style="margin:90px 40px">
<p>The <span id="m1">kestrel</span> hovers, a <span id="h1">heron</span> waits.</p>
<p><span id="m2">Kestrel</span> nests where the <span id="m3">KESTREL</span> calls.</p>
<p>One <span id="m4">kestrel</span>, one <span id="h2">heron</span>,
   one more <span id="m5">kestrel</span>.</p>
</div>
<script>
  getSelection().selectAllChildren(document.getElementById('h2'));
  document.addEventListener('selectionchange', () => {
    const s = getSelection();
    const parent = s.anchorNode && s.anchorNode.parentElement;
    reportToHarness('selection', {id: parent ? parent.id : null, text: s.toString()});
  });
  addEventListener('keydown', (e) => reportToHarness('key', e.key));
</script>"""

# Reports every mouse button event, and every time the page is shown.
BUTTONS_PAGE = """<!doctype html><title>Inbox</title><script src="/__harness.js"></script>
<body style="margin:0;background:#6f4e2a;font:20px sans-serif">
<a id="next" href="/sent" style="display:block;margin:40px;padding:200px;color:white">Sent</a>
<script>
  for (const type of ['mousedown', 'mouseup', 'click', 'auxclick', 'contextmenu'])
    addEventListener(type, (e) => reportToHarness('mouse', {type, button: e.button}));
  addEventListener('pageshow', () => reportToHarness('shown', location.pathname));
</script>"""


def wait_for_new_window(env, since, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = env.mapped_windows(since=since)
        if found:
            return found[-1]["window"]
        time.sleep(0.1)
    raise AssertionError(f"no new window within {timeout} s")


class ReloadAndHistoryTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.env.server.add_page("/inbox", HISTORY_PAGE)
        self.env.server.add_page("/sent", HISTORY_PAGE.replace("/sent", "/inbox"))

    def inbox_requests(self, since):
        return [r for r in self.env.server.requests(SERVICE_HOST, "/inbox", "GET") if r.t >= since]

    def test_reload_keys_fetch_the_page_again_and_bypass_the_cache_when_asked(self):
        app, _ = self.start_and_load()
        with app:
            app.wait_painted()
            cases = [("F5", False), ("ctrl+r", False), ("ctrl+F5", True),
                     ("ctrl+shift+r", True), ("shift+F5", True)]
            for keys, bypass in cases:
                with self.subTest(keys=keys):
                    since = time.monotonic()
                    app.key(keys)
                    request = self.env.server.wait_for_request(SERVICE_HOST, "/inbox",
                                                               since=since)
                    self.env.server.wait_for_report("shown", since=since)
                    headers = {k.lower(): v.lower() for k, v in request.headers.items()}
                    bypassed = ("no-cache" in headers.get("cache-control", "")
                                or "no-cache" in headers.get("pragma", ""))
                    self.assertEqual(bypassed, bypass, headers)
                    time.sleep(0.3)  # one key, one request
                    self.assertEqual(len(self.inbox_requests(since)), 1)
            self.close_and_expect_exit(app)

    def test_history_keys_and_side_buttons_move_back_and_forward(self):
        app, load = self.start_and_load()
        with app:
            since = time.monotonic()
            app.click_element("next", load)
            self.env.server.wait_for_report("shown", lambda r: r["data"] == "/sent", since=since)
            steps = [("key", "alt+Left", "/inbox"), ("key", "alt+Right", "/sent"),
                     ("key", "XF86Back", "/inbox"), ("key", "XF86Forward", "/sent"),
                     ("button", 8, "/inbox"), ("button", 9, "/sent")]
            for kind, what, shown in steps:
                with self.subTest(what=what):
                    since = time.monotonic()
                    if kind == "key":
                        app.key(what)
                    else:
                        app.click(200, 300, button=what)
                    self.env.server.wait_for_report("shown", lambda r: r["data"] == shown,
                                                    since=since)
            # The page saw each key first.
            keys = [r["data"] for r in self.env.server.reports("key")]
            for key in ("ArrowLeft", "ArrowRight", "BrowserBack", "BrowserForward"):
                self.assertIn(key, keys)
            self.close_and_expect_exit(app)

    def test_side_buttons_over_a_link_move_in_history_and_are_no_click_in_the_page(self):
        self.env.server.add_page("/inbox", BUTTONS_PAGE)
        self.env.server.add_page("/sent", BUTTONS_PAGE.replace("/sent", "/inbox"))
        app, load = self.start_and_load()
        with app:
            app.wait_painted()
            since = time.monotonic()
            app.click_element("next", load)
            self.env.server.wait_for_report("shown", lambda r: r["data"] == "/sent", since=since)
            # (Reports may arrive out of order.)
            self.assertEqual(sorted((r["data"]["type"], r["data"]["button"])
                                    for r in self.env.server.reports("mouse") if r["t"] >= since),
                             [("click", 0), ("mousedown", 0), ("mouseup", 0)])
            # Over the link on each page: a click there would follow it.
            for button, shown in ((8, "/inbox"), (9, "/sent")):
                with self.subTest(button=button):
                    since = time.monotonic()
                    app.click_element("next", load, button=button)
                    self.env.server.wait_for_report("shown", lambda r: r["data"] == shown,
                                                    since=since)
                    time.sleep(1.0)  # anything else the press did has come
                    self.assertEqual([r["data"] for r in self.env.server.reports("shown")
                                      if r["t"] >= since], [shown])
                    primary = [r["data"] for r in self.env.server.reports("mouse")
                               if r["t"] >= since and r["data"]["button"] == 0]
                    self.assertEqual(primary, [])
            self.close_and_expect_exit(app)


class ReloadAndHistoryWaylandTest(ReloadAndHistoryTest):
    display_server = "wayland"


# The service's page with a frame of another site. In each document: whether the page's
# own world has any way to the engine's message handlers, and in the outside frame, once
# the test says go, large strings posted to every handler it can find.
WORLD_PAGE = """<!doctype html><title>Inbox</title><script src="/__harness.js"></script>
<script>
  reportToHarness('world', {host: location.host, engine: 'webkit' in window});
</script>
<iframe src="https://evil.example/keys/frame"></iframe>"""

WORLD_FRAME = """<!doctype html><script src="/__harness.js"></script>
<script>
  const handlers = window.webkit && window.webkit.messageHandlers;
  const names = handlers ? ['browserKey', 'keys', 'key', 'page'].filter((n) => handlers[n]) : [];
  reportToHarness('world', {host: location.host, engine: 'webkit' in window, names});
  fetch('/keys/go').then(() => {
    const large = 'k'.repeat(64 << 20);
    let posted = 0;
    for (const name of names) {
      for (let i = 0; i < 4; i++) {
        try { handlers[name].postMessage(large + i); posted++; } catch (e) {}
      }
    }
    reportToHarness('posted', posted);
  });
</script>"""


class PageWorldTest(E2ETestCase):
    def test_no_frame_reaches_a_message_handler_from_the_pages_world(self):
        server = self.env.server
        go = threading.Event()
        self.addCleanup(go.set)
        server.add_page("/inbox", WORLD_PAGE)
        server.add_page("/keys/frame", WORLD_FRAME, host="evil.example")
        server.add_page("/keys/go", lambda req: Response("go", content_type="text/plain")
                        if go.wait(60) else Response("", status=504), host="evil.example")
        app, _ = self.start_and_load()
        with app:
            worlds = {}
            for host in (SERVICE_HOST, "evil.example"):
                worlds[host] = server.wait_for_report(
                    "world", lambda r, h=host: r["data"]["host"] == h)["data"]
            app.wait_painted()
            before = rss_mb(app.pid)
            go.set()
            posted = server.wait_for_report("posted", timeout=60)["data"]
            peak = before
            deadline = time.monotonic() + (3.0 if posted else 0.0)
            while time.monotonic() < deadline:
                peak = max(peak, rss_mb(app.pid))
                time.sleep(0.05)
            print(f"\nprogram: {before:.0f} MB before, peak {peak:.0f} MB after {posted} posts "
                  f"of 64 MiB from the outside frame; worlds {worlds}")
            for host, world in worlds.items():
                with self.subTest(document=host):
                    self.assertFalse(world["engine"], world)
            self.assertLess(peak - before, 50)
            self.close_and_expect_exit(app)


class PrintKeyTest(E2ETestCase):
    """X only: the dialog is found, shot and cancelled with X tools."""

    def test_ctrl_p_opens_the_print_dialog(self):
        self.env.server.add_page("/inbox", HISTORY_PAGE)
        app, _ = self.start_and_load()
        with app:
            app.wait_painted()
            # Ctrl+P: the desktop's print dialog, a window of its own.
            since = time.monotonic()
            app.key("ctrl+p")
            dialog = wait_for_new_window(self.env, since)
            time.sleep(1.0)  # painted
            self.env.screenshot("print-dialog", window=dialog)
            # Cancelled with its Cancel button, at the bottom right.
            info = app.env.screen._x("xwininfo", "-id", str(dialog))
            width = int(re.search(r"Width: (\d+)", info).group(1))
            height = int(re.search(r"Height: (\d+)", info).group(1))
            app.env.screen._x("xdotool", "mousemove", "--window", str(dialog), str(width - 116),
                   str(height - 29), "click", "1")
            deadline = time.monotonic() + 10
            while dialog in app.windows() and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertEqual(app.windows(), [app.window])
            self.close_and_expect_exit(app)


class PageFirstTest(E2ETestCase):
    def test_keys_the_page_prevents_stay_with_the_page(self):
        self.env.server.add_page("/inbox", KEEPING_PAGE)
        self.env.server.add_page("/sent", KEEPING_PAGE.replace("/sent", "/inbox"))
        app, load = self.start_and_load()
        with app:
            since = time.monotonic()
            app.click_element("next", load)
            self.env.server.wait_for_report("shown", lambda r: r["data"] == "/sent", since=since)
            before = app.wait_painted()
            since = time.monotonic()
            for keys in ("ctrl+f", "F5", "alt+Left", "ctrl+j"):
                app.key(keys)
            self.env.server.wait_for_report("key", lambda r: r["data"]["key"] == "j",
                                            since=since)
            time.sleep(1.5)  # what the keys would have done has had time to show
            # No find bar, no reload, no history move, no downloads list.
            self.assertEqual(app.screenshot("kept-keys").rgb, before.rgb)
            self.assertLess(self.env.server.requests(SERVICE_HOST, "/sent", "GET")[-1].t, since)
            self.assertEqual([r for r in self.env.server.reports("shown") if r["t"] >= since], [])
            # A key the page lets pass still works: Ctrl+R reloads.
            since = time.monotonic()
            app.key("ctrl+r")
            self.env.server.wait_for_request(SERVICE_HOST, "/sent", since=since)
            self.close_and_expect_exit(app)


class PageFirstWaylandTest(PageFirstTest):
    display_server = "wayland"


class StopTest(E2ETestCase):
    """Esc stops a load: the server sees the connection dropped and the page that was there
    stays. A server on a port of its own holds the request without answering."""

    def hold_requests(self):
        config = namespace.load_config()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(config["server_cert"], config["server_key"])
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)
        self.held = []  # (time the request came, time the connection was dropped)
        self.held_lock = threading.Lock()

        def serve(connection):
            try:
                with context.wrap_socket(connection, server_side=True) as tls:
                    data = b""
                    while b"\r\n\r\n" not in data:
                        chunk = tls.recv(4096)
                        if not chunk:
                            return
                        data += chunk
                    with self.held_lock:
                        self.held.append([time.monotonic(), None])
                        entry = self.held[-1]
                    tls.settimeout(60)
                    try:
                        while tls.recv(4096):
                            pass
                    except OSError:
                        pass
                    with self.held_lock:
                        entry[1] = time.monotonic()
            except (OSError, ssl.SSLError):
                pass

        def accept():
            while True:
                try:
                    connection, _ = listener.accept()
                except OSError:
                    return
                threading.Thread(target=serve, args=(connection,), daemon=True).start()

        threading.Thread(target=accept, daemon=True).start()
        return f"https://{SERVICE_HOST}:{listener.getsockname()[1]}/slow"

    def wait_held(self, dropped, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.held_lock:
                if self.held and (self.held[-1][1] is not None) == dropped:
                    return self.held[-1]
            time.sleep(0.05)
        self.fail(f"held requests: {self.held}; expected the last one "
                  f"{'dropped' if dropped else 'open'}")

    def test_escape_stops_a_slow_page_and_the_old_page_stays(self):
        slow = self.hold_requests()
        self.env.server.add_page("/inbox", HISTORY_PAGE.replace("/sent", slow))
        app, load = self.start_and_load()
        with app:
            app.click_element("next", load)
            self.wait_held(dropped=False)
            since = time.monotonic()
            app.key("Escape")
            self.wait_held(dropped=True)
            # Still the inbox, and it still answers.
            app.key("x")
            self.env.server.wait_for_report("key", lambda r: r["data"] == "x", since=since)
            self.assertEqual(self.env.server.reports("shown")[-1]["data"], "/inbox")
            self.close_and_expect_exit(app)

    def test_escape_stops_the_first_load_before_any_document(self):
        slow = self.hold_requests()
        self.env.server.add_page("/inbox", redirect(slow))
        with self.launch() as app:
            app.wait_window()
            self.wait_held(dropped=False, timeout=30.0)
            app.key("Escape")
            self.wait_held(dropped=True)
            self.close_and_expect_exit(app)


class StopWaylandTest(StopTest):
    display_server = "wayland"


def overlaps(a, b):
    ax, ay, aw, ah = a
    bx, by, bw, bh = b
    return ax < bx + bw and bx < ax + aw and ay < by + bh and by < ay + ah


class FindInPageTest(E2ETestCase):
    def wait_selection(self, element_id, since):
        return self.env.server.wait_for_report(
            "selection", lambda r: r["data"]["id"] == element_id, since=since)

    # (GTK 4.8 marks none of the window's widgets "showing"; hidden ones lose "visible".)
    def wait_count(self, app, text):
        """The bar's count reads `text`, and so does its entry for screen readers."""
        def shown(nodes):
            label = any(n["role"] == "label" and n["name"] == text and n["visible"]
                        for n in nodes)
            entry = any(n["name"] == "Find in page" and n["description"] == text
                        and n["role"] != "tool bar" for n in nodes)
            return label and entry
        accessibility.wait_for(self.env, app, shown, timeout=10, what=f"find count {text!r}")

    def find_bar_parts(self, app):
        nodes = accessibility.tree(self.env, app)
        bar = next(n for n in nodes if n["role"] == "tool bar" and n["name"] == "Find in page"
                   and n["visible"])
        entry = next(n for n in nodes if n["role"] != "tool bar" and n["name"] == "Find in page"
                     and n["visible"])
        panel = next((n for n in nodes if n["role"] == "panel" and n["name"] == "Downloads"
                      and n["visible"]), None)
        return bar["extents"], entry["extents"], panel and panel["extents"]

    def orange_in(self, shot, box, ratio):
        """Pixels of the current match's colour in the box of an element (CSS pixels)."""
        left, top, width, height = (round(v * ratio) for v in box)
        count = 0
        for y in range(top, top + height):
            for x in range(left, left + width):
                r, g, b = shot.pixel(x, y)
                count += r > 200 and 80 < g < 170 and b < 90
        return count

    def test_find_bar_counts_moves_and_closes(self):
        self.env.server.add_page("/inbox", FIND_PAGE)
        accessibility.start_bus(self.env)
        app, load = self.start_and_load()
        boxes = load["data"]["elements"]
        ratio = load["data"].get("device_pixel_ratio", 1)
        with app:
            before = app.wait_painted()
            # The selected word is the first query: the search moves from the second heron
            # to the first.
            since = time.monotonic()
            app.key("ctrl+f")
            self.wait_selection("h1", since)
            # Typing replaces it and searches as it goes, in any case.
            since = time.monotonic()
            app.key(*"kestrel")
            self.wait_selection("m1", since)
            self.wait_count(app, "1 of 5")
            shot = app.screenshot("find-bar")
            self.assertNotEqual(shot.rgb, before.rgb)
            # Next and previous, by every key, wrapping at both ends; the count follows and
            # the current match is painted apart from the others.
            steps = [("Return", "m2", 2), ("F3", "m3", 3), ("ctrl+g", "m4", 4),
                     ("shift+Return", "m3", 3), ("shift+F3", "m2", 2),
                     ("ctrl+shift+g", "m1", 1), ("shift+F3", "m5", 5), ("F3", "m1", 1)]
            for keys, expected, position in steps:
                with self.subTest(keys=keys):
                    since = time.monotonic()
                    app.key(keys)
                    self.wait_selection(expected, since)
                    self.wait_count(app, f"{position} of 5")
                    shot = app.screenshot(f"find-step-{position}")
                    painted = {m: self.orange_in(shot, boxes[m], ratio)
                               for m in ("m1", "m2", "m3", "m4", "m5")}
                    self.assertGreater(painted[expected], 50, painted)
                    self.assertEqual([m for m, n in painted.items() if n > 0 and m != expected],
                                     [], painted)
            # None to find.
            app.key("ctrl+a", *"zzz")
            self.wait_count(app, "No matches")
            app.screenshot("find-bar-no-matches")
            # Esc closes it and gives the keyboard back to the page.
            app.key("Escape")
            since = time.monotonic()
            app.key("q")
            self.env.server.wait_for_report("key", lambda r: r["data"] == "q", since=since)
            # F3 with the bar closed opens it with the last query.
            since = time.monotonic()
            app.key("ctrl+f", "ctrl+a", *"heron")
            self.wait_selection("h1", since)
            app.key("Escape")
            since = time.monotonic()
            app.key("F3")
            self.wait_selection("h1", since)
            self.close_and_expect_exit(app)

    def test_find_bar_keeps_clear_of_the_downloads_list_and_fits_the_narrowest_window(self):
        self.env.server.add_page("/inbox", FIND_PAGE)
        accessibility.start_bus(self.env)
        app, _ = self.start_and_load()
        with app:
            app.wait_painted()
            # The downloads list open, then the find bar from the keyboard in it.
            app.key("ctrl+j")
            accessibility.wait_for(self.env, app, lambda nodes: any(
                n["role"] == "panel" and n["name"] == "Downloads" and n["visible"]
                for n in nodes), what="downloads list")
            since = time.monotonic()
            app.key("ctrl+f", *"kestrel")
            self.wait_selection("m1", since)
            self.wait_count(app, "1 of 5")
            for size in (None, (400, 560)):
                with self.subTest(size=size):
                    if size:
                        app.resize(*size)
                        self.assertEqual(app.wait_for_size(size), size)
                        time.sleep(0.5)  # laid out again
                    shot = app.screenshot(f"find-bar-with-downloads-{size[0] if size else 'wide'}")
                    width = shot.width
                    bar, entry, panel = self.find_bar_parts(app)
                    print(f"\nwindow {width} px wide: find bar {bar}, its entry {entry}, "
                          f"downloads list {panel}")
                    self.assertIsNotNone(panel)
                    self.assertFalse(overlaps(bar, panel), (bar, panel))
                    self.assertGreaterEqual(bar[0], 0)
                    self.assertLessEqual(bar[0] + bar[2], width)
                    self.assertGreaterEqual(entry[2], 60)
            self.close_and_expect_exit(app)


class FindInPageWaylandTest(FindInPageTest):
    display_server = "wayland"


class SpellCheckTest(E2ETestCase):
    PAGE = """<!doctype html><title>Inbox</title><script src="/__harness.js"></script>
    <body style="margin:0;background:#dde6ee">
    <!-- The parser drops the newline right after the tag: the first line is empty. -->
    <textarea id="text" style="position:absolute;left:40px;top:40px;width:600px;height:200px;
      font:24px/40px monospace;padding:0;margin:0;border:0;outline:none">

receive</textarea>
    """

    def right_click_menu(self, app, x, y):
        since = time.monotonic()
        app.click(x, y, button=3)
        return settings_tests.ContextMenuTest.wait_for_menu(self, since)

    def test_misspelled_word_gets_suggestions(self):
        self.assertTrue(os.path.exists("/usr/share/hunspell/en_US.dic"),
                        "no en_US dictionary: scripts/install-deps.sh installs hunspell-en-us")
        self.env.server.add_page("/inbox", self.PAGE)
        app, load = self.start_and_load(env={"LANG": "en_US.UTF-8"})
        with app:
            app.wait_painted()
            # A misspelled word typed on the first line, above a correct one.
            app.click(40 + 10, 40 + 20)
            app.key(*"recieve", "space")
            time.sleep(1.0)
            app.screenshot("spelling-underline")
            rows = {}
            for word, line in (("recieve", 0), ("receive", 1)):
                menu = self.right_click_menu(app, 40 + 30, 40 + 20 + 40 * line)
                shot = self.env.screenshot(f"spelling-menu-{word}", window=menu)
                rows[word] = settings_tests.ContextMenuTest.menu_rows(shot)
                app.env.screen._x("xdotool", "mousemove", "--window", str(menu), "5", "5", "key", "Escape")
                time.sleep(0.5)
            # The engine puts its suggestions, and entries to ignore or learn the word, above
            # the usual ones.
            self.assertGreater(rows["recieve"], rows["receive"] + 1, rows)
            self.close_and_expect_exit(app)

    # Two made-up names on the first line, 24 px monospace: 14.45 px a letter.
    LEARNED, IGNORED = "Vellmora", "Quorvanth"
    WORDS = {LEARNED: (40, 156), IGNORED: (170, 300)}  # each word's columns in the page

    def test_learned_words_stay_learned_and_ignored_ones_for_the_run(self):
        self.env.server.add_page("/inbox", self.PAGE)
        words = os.path.join(self.env.dirs["XDG_DATA_HOME"], "com.orvanta.tessaly.desktop",
                             "spelling", "en_US.dic")
        app = self.type_names()
        with app:
            self.assertEqual(self.underlined(app), {self.LEARNED, self.IGNORED})
            for word, entry in ((self.LEARNED, "learn"), (self.IGNORED, "ignore")):
                left, right = self.WORDS[word]
                menu = self.right_click_menu(app, (left + right) // 2, 40 + 20)
                shot = self.env.screenshot(f"spelling-menu-{entry}", window=menu)
                ignore, learn = spelling_entries(shot)
                self.assertEqual((ignore["greyed"], learn["greyed"]), (False, False))
                chosen = learn if entry == "learn" else ignore
                app.env.screen._x("xdotool", "mousemove", "--window", str(menu), "40",
                                  str(chosen["middle"]), "click", "1")
                deadline = time.monotonic() + 5
                while word in self.underlined(app) and time.monotonic() < deadline:
                    time.sleep(0.1)
            app.screenshot("spelling-learned-and-ignored")
            self.assertEqual(self.underlined(app), set())
            with open(words) as f:
                self.assertEqual(f.read().split(), [self.LEARNED])
            self.close_and_expect_exit(app)
        # The next run knows the learned word; the ignored one was for that run only.
        app = self.type_names()
        with app:
            app.screenshot("spelling-next-run")
            self.assertEqual(self.underlined(app), {self.IGNORED})
            self.close_and_expect_exit(app)

    def type_names(self):
        app, _ = self.start_and_load(env={"LANG": "en_US.UTF-8"})
        app.wait_painted()
        app.click(40 + 10, 40 + 20)
        app.key(*self.LEARNED, "space", *self.IGNORED, "space")
        time.sleep(1.0)
        return app

    def underlined(self, app):
        """The words of the first line with the spell checker's red mark under them."""
        shot = app.screenshot()
        return {word for word, (left, right) in self.WORDS.items()
                if any(red(shot.pixel(x, y)) for x in range(left, right) for y in range(60, 80))}


def red(pixel):
    r, g, b = pixel
    return r > 160 and g < 90 and b < 90


def spelling_entries(shot, inset=10):
    """The two entries after the suggestions of a spelling menu, "Ignore Spelling" and
    "Learn Spelling": each with its middle row and whether it is greyed out (its darkest
    text as light as the toolkit's insensitive text)."""
    runs, start = [], None
    for y in range(inset, shot.height - inset):
        darkest = min(sum(shot.pixel(x, y)) for x in range(inset, shot.width - inset))
        if darkest < 700 and start is None:
            start, lowest = y, darkest
        elif darkest < 700:
            lowest = min(lowest, darkest)
        elif start is not None:
            runs.append((start, y, lowest))
            start = None
    # A separator is a line or two high; the entries come after the first one.
    first_separator = next(i for i, (top, bottom, _) in enumerate(runs) if bottom - top <= 2)
    entries = [run for run in runs[first_separator + 1:]][:2]
    return [{"middle": (top + bottom) // 2, "greyed": lowest > 350}
            for top, bottom, lowest in entries]
