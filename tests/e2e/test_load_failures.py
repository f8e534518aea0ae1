"""The service cannot be loaded: the window says why in plain words, on a page of its own
with a button to try again, never lets an insecure connection through, and shows the
service's own page for a server error that has one."""

import re
import time

from harness import E2ETestCase, Response, SERVICE_HOST, widget_tree as accessibility, net

FAILURE_TITLES = ("Tessaly can't reach its service", "You're offline",
                  f"The connection to {SERVICE_HOST} isn't secure", "The service had a problem")


def showing(nodes, role=None):
    """Visible nodes (the toolkit leaves hidden widgets out and sets no "showing" state)."""
    return [n for n in nodes if n["visible"] and (role is None or n["role"] == role)]


def failure_page(nodes):
    """(title, text, Try Again button node) of the failure page as the window shows it, or
    None. The page is a group named by its title and described by its text."""
    for node in showing(nodes, "panel") + showing(nodes, "grouping"):
        if node["name"].startswith(FAILURE_TITLES):
            buttons = [n for n in showing(nodes, "push button") if n["name"] == "Try Again"]
            labels = {n["name"] for n in showing(nodes, "label")}
            if buttons and node["name"] in labels and node["description"] in labels:
                return node["name"], node["description"], buttons[0]
    return None


COUNTDOWN = re.compile(r"Trying again in (\d+) seconds?$")


def countdown(nodes):
    """The seconds the failure page says are left until its next try, or None."""
    for node in showing(nodes, "label"):
        found = COUNTDOWN.match(node["name"])
        if found:
            return int(found.group(1))
    return None


def luminance(rgb):
    """Relative luminance of an sRGB colour (WCAG 2)."""
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def text_contrasts(shot):
    """The contrast against the background of each block of text on a message page: rows
    with anything on them, taken together where less than 5 blank rows part them (the
    lines of one label, the pieces of the icon), each judged by its darkest pixel (a
    letter's stem). The progress line along the top edge and the first block below it, the
    icon, are left out, and so is the button, which has a colour of its own."""
    background = shot.pixel(2, shot.height // 2)
    stride = shot.width * 3
    blank = bytes(background) * shot.width
    bands, current, gap = [], [], 0
    for y in range(shot.height):
        if shot.rgb[y * stride:(y + 1) * stride] != blank:
            current.append(y)
            gap = 0
        elif current:
            gap += 1
            if gap == 5:
                bands.append(current)
                current = []
    contrasts = []
    for band in [band for band in bands if band[0] > 10][1:]:
        pixels = [shot.pixel(x, y) for y in band for x in range(shot.width)]
        if any(max(p) - min(p) > 60 for p in pixels):
            continue  # the button
        dark = min(luminance(p) for p in pixels)
        light = luminance(background)
        contrasts.append(round((max(dark, light) + 0.05) / (min(dark, light) + 0.05), 2))
    return contrasts


class FailurePageCheck(E2ETestCase):
    """Makes the service fail one way, starts the program and checks its failure page
    (read from its widgets) and what the server saw."""

    def setUp(self):
        super().setUp()
        accessibility.start_bus(self.env)

    def check_case(self, name, how, title, text, seen):
        self.fail_service(how)
        try:
            self.check_failure_page(name, title, text, seen)
        finally:
            self.mend_service()

    def fail_service(self, how):
        server = self.env.server
        if how == "refuse":
            server.stop_listening()
        elif how in ("reset", "silent"):
            server.set_fault(how)
        elif how == "drop-name":
            net.set_resolvable([h for h in net.ALL_HOSTS if h != SERVICE_HOST])
        elif how in net.BAD_CERTIFICATES:
            server.set_certificate(how)
        elif how.startswith("empty-"):
            server.add_page("/inbox", Response("", int(how.split("-")[1])))

    def mend_service(self):
        server = self.env.server
        server.start_listening()
        server.set_fault(None)
        server.set_certificate(None)
        net.set_resolvable()
        server.remove_page("/inbox")

    def check_failure_page(self, name, title, text, seen):
        server = self.env.server
        requests_before = len(server.requests(SERVICE_HOST, "/inbox"))
        handshakes_before = server.handshakes().count(SERVICE_HOST)
        app = self.launch()
        with app:
            app.wait_window()
            shown_title, shown_text, button = accessibility.wait_for(
                self.env, app, failure_page, timeout=45, what=f"failure page for {name}")
            self.assertEqual(shown_title, title)
            self.assertTrue(shown_text.startswith(text), shown_text)
            self.assertTrue(button["focused"], "Try Again has the keyboard focus")
            shot = app.wait_painted(name=f"failure-{name}")
            self.assertGreater(len(shot.colours(limit=50)), 2, "text on the page")
            # Title, explanation and the countdown to the next try, each readable: at
            # least 4.5:1 against the page.
            contrasts = text_contrasts(shot)
            self.assertGreaterEqual(len(contrasts), 3, contrasts)
            self.assertGreaterEqual(min(contrasts), 4.5, contrasts)
            accessibility.wait_for(self.env, app, lambda nodes: countdown(nodes) is not None,
                                   what="countdown to the next try")
            requests = server.requests(SERVICE_HOST, "/inbox")[requests_before:]
            handshakes = server.handshakes().count(SERVICE_HOST) - handshakes_before
            if seen == "nothing":
                self.assertEqual((requests, handshakes), ([], 0))
            elif seen == "handshake":
                # Never passed through: the address is asked for nowhere.
                self.assertGreater(handshakes, 0)
                self.assertEqual(requests, [])
            else:
                self.assertGreater(len(requests), 0)
            self.assertEqual(self.env.server.reports("load"), [])
            self.close_and_expect_exit(app)


class FailureTable(FailurePageCheck):
    """Each failure against what the window shows and what the server sees."""

    # (name, how the service fails, title, words in the text, what the server sees)
    CASES = (
        ("refused", "refuse", "Tessaly can't reach its service",
         f"{SERVICE_HOST} refused the connection.", "nothing"),
        ("reset", "reset", "Tessaly can't reach its service",
         f"The connection to {SERVICE_HOST} was cut off.", "request"),
        ("dns", "drop-name", "Tessaly can't reach its service",
         f"The address {SERVICE_HOST} could not be found.", "nothing"),
        ("expired", "expired", f"The connection to {SERVICE_HOST} isn't secure",
         "Its certificate has expired.", "handshake"),
        ("untrusted", "untrusted", f"The connection to {SERVICE_HOST} isn't secure",
         "Its certificate does not come from an authority this computer trusts.", "handshake"),
        ("wrong-host", "wrong-host", f"The connection to {SERVICE_HOST} isn't secure",
         "Its certificate is for a different address.", "handshake"),
        ("empty-503", "empty-503", "The service had a problem (503)",
         "It answered with an error and no page.", "request"),
        ("empty-500", "empty-500", "The service had a problem (500)",
         "It answered with an error and no page.", "request"),
    )

    def test_each_failure_shows_its_page(self):
        for case in self.CASES:
            with self.subTest(case[0]):
                self.check_case(*case)

    def test_countdown_says_when_the_next_try_comes(self):
        server = self.env.server
        server.set_fault("reset")  # the server sees each try
        try:
            app = self.launch()
            with app:
                app.wait_window()
                accessibility.wait_for(self.env, app, failure_page, timeout=45)
                seen = []  # (read from, read until, seconds left as the page says)
                deadline = time.monotonic() + 8
                while time.monotonic() < deadline:
                    start = time.monotonic()
                    left = countdown(accessibility.tree(self.env, app))
                    if left is not None:
                        seen.append((start, time.monotonic(), left))
                app.screenshot("failure-countdown")
                said = [left for _, _, left in seen]
                self.assertGreaterEqual(len(set(said)), 3, f"the figure did not move: {said}")
                # Each try's first request (the engine may send one again on a cut
                # connection). A reading takes a while: the try before the one it announces
                # may start within it, and so may the announced one when 1 second is left.
                times = sorted(r.t for r in server.requests(SERVICE_HOST, "/inbox"))
                tries = [t for i, t in enumerate(times) if i == 0 or t - times[i - 1] > 0.8]
                checked = 0
                for start, end, left in seen:
                    if end + left + 2 > time.monotonic():
                        continue  # its try may still be to come
                    announced = [t for t in tries if t > start + left - 1.2]
                    self.assertTrue(announced, (left, said))
                    self.assertLess(announced[0], end + left + 2, (left, said))
                    self.assertFalse([t for t in tries if end < t < start + left - 1.2],
                                     f"tried before the {left} seconds were up")
                    checked += 1
                self.assertGreater(checked, 5)
                self.close_and_expect_exit(app)
        finally:
            server.set_fault(None)

    def test_server_error_with_a_page_shows_the_page(self):
        page = ('<!doctype html><title>Maintenance</title><script src="/__harness.js"></script>'
                '<h1 id="notice">Back in a few minutes</h1>')
        self.env.server.add_page("/inbox", Response(page, 503))
        app, report = self.start_and_load()
        with app:
            self.assertEqual(report["title"], "Maintenance")
            app.wait_painted(name="service-503-page")
            nodes = accessibility.tree(self.env, app)
            self.assertIsNone(failure_page(nodes), showing(nodes))
            self.close_and_expect_exit(app)


class InsecureConnection(E2ETestCase):
    def setUp(self):
        super().setUp()
        accessibility.start_bus(self.env)

    def test_insecure_connection_is_never_passed_through_nor_tried_often(self):
        server = self.env.server
        server.set_certificate("untrusted")
        app = self.launch()
        with app:
            app.wait_window()
            accessibility.wait_for(self.env, app, failure_page)
            # Try Again tries once and fails the same way (the engine may open more than one
            # connection for it, within a few seconds). Nothing else tries within the minute:
            # an unreachable service would have been tried again 2 and 7 s later. Counted from
            # the try's first connection, not from the key: a loaded machine may take seconds
            # to deliver it.
            pressed = time.monotonic()
            app.key("Return")
            tried = server.wait_for(lambda: [t for t in server.handshake_times(SERVICE_HOST)
                                             if t > pressed], 20)[0]
            time.sleep(max(0.0, tried + 12 - time.monotonic()))
            late = [round(t - tried, 1) for t in server.handshake_times(SERVICE_HOST)
                    if t > tried + 5]
            self.assertEqual(late, [], "tried again within the minute")
            self.assertEqual(server.requests(SERVICE_HOST), [])
            title, _, _ = failure_page(accessibility.tree(self.env, app))
            self.assertIn("isn't secure", title)
            self.close_and_expect_exit(app)
