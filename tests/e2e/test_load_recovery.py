"""The window comes back by itself once the service can be reached again: on a backoff
schedule, at once when the network returns, never in a storm; Try Again loads the failed
address; a slow document gets a progress line, a fast one none. Times are measured and
written to the test's output."""

import sys
import time

from harness import E2ETestCase, Response, SERVICE_HOST, SERVICE_URL, accessibility, net
from harness.server import delayed
from test_load_failures import failure_page, showing


def progress_line(nodes):
    return [n for n in showing(nodes, "progress bar") if n["name"] == "Loading"]


def note(what, seconds):
    sys.stderr.write(f"measured: {what}: {seconds:.2f} s\n")


class Recovery(E2ETestCase):
    def setUp(self):
        super().setUp()
        accessibility.start_bus(self.env)
        self.addCleanup(net.link_up)  # the link is the whole namespace's

    def wait_for_failure_page(self, app):
        return accessibility.wait_for(self.env, app, failure_page, what="failure page")

    def test_try_again_loads_the_failed_address(self):
        server = self.env.server
        server.add_page("/inbox", Response("", 503))
        app = self.launch()
        with app:
            app.wait_window()
            self.wait_for_failure_page(app)
            # The first automatic try comes 2 s after the failure, the next 5 s after that:
            # a load right after the key press is the button's.
            second = server.wait_for(lambda: server.requests(SERVICE_HOST, "/inbox")[1:2], 10)[0]
            server.remove_page("/inbox")
            time.sleep(0.5)
            pressed = time.monotonic()
            app.key("Return")
            report = server.wait_for_report("load", since=pressed, timeout=10)
            self.assertEqual(report["url"], SERVICE_URL)
            self.assertLess(report["t"] - pressed, second.t + 5 - pressed)
            note("Try Again to the page's load report", report["t"] - pressed)
            nodes = accessibility.tree(self.env, app)
            self.assertIsNone(failure_page(nodes))
            app.wait_painted(name="after-try-again")
            self.close_and_expect_exit(app)

    def test_service_back_is_loaded_by_itself_within_the_backoff(self):
        server = self.env.server
        server.stop_listening()
        app = self.launch()
        with app:
            app.wait_window()
            self.wait_for_failure_page(app)
            failed = time.monotonic()
            # Tries at about 2 and 7 s after the failure; the next at about 17 s.
            time.sleep(max(0.0, failed + 8.5 - time.monotonic()))
            server.start_listening()
            back = time.monotonic()
            report = server.wait_for_report("load", since=back, timeout=20)
            self.assertEqual(report["url"], SERVICE_URL)
            note("service back (outage of 8.5 s) to load", report["t"] - back)
            # The try due 17 s after the failure, with room for a slow machine.
            self.assertLess(report["t"] - failed, 17 + 3)
            self.assertGreater(report["t"] - failed, 17 - 1.5, "tried before its time")
            self.assertIsNone(failure_page(accessibility.tree(self.env, app)))
            self.close_and_expect_exit(app)

    def test_network_back_is_tried_at_once(self):
        server = self.env.server
        server.stop_listening()
        app = self.launch()
        with app:
            app.wait_window()
            self.wait_for_failure_page(app)
            failed = time.monotonic()
            time.sleep(max(0.0, failed + 8 - time.monotonic()))  # the next try is due at 17 s
            net.link_down()
            title, _, _ = accessibility.wait_for(
                self.env, app, lambda nodes: (page := failure_page(nodes)) and
                page[0] == "You're offline" and page, what="offline page")
            app.screenshot("failure-offline")
            server.start_listening()
            net.link_up()
            back = time.monotonic()
            report = server.wait_for_report("load", since=back, timeout=20)
            note("network back to load", report["t"] - back)
            self.assertLess(report["t"] - back, 3.0, "not tried at once")
            # No try of the schedule (2, 7, 17, 47 s after the failure) fell in between.
            due = [failed + d for d in (2, 7, 17, 47)]
            self.assertFalse([d for d in due if back - 0.5 < d < report["t"]],
                             "a scheduled try, not the network's")
            self.close_and_expect_exit(app)

    def test_window_shown_again_is_tried_at_once(self):
        server = self.env.server
        server.stop_listening()
        app = self.launch()
        with app:
            window = app.wait_window()
            self.wait_for_failure_page(app)
            failed = time.monotonic()
            time.sleep(max(0.0, failed + 8 - time.monotonic()))  # the next try is due at 17 s
            server.start_listening()
            app._x("xdotool", "windowunmap", "--sync", str(window))
            time.sleep(0.5)
            app._x("xdotool", "windowmap", "--sync", str(window))
            shown = time.monotonic()
            report = server.wait_for_report("load", since=shown, timeout=20)
            note("window shown again to load", report["t"] - shown)
            self.assertLess(report["t"] - shown, 3.0, "not tried at once")
            self.close_and_expect_exit(app)

    def test_offline_at_start_comes_up_by_itself(self):
        net.link_down()
        app = self.launch()
        with app:
            app.wait_window()
            title, text, _ = self.wait_for_failure_page(app)
            self.assertEqual(title, "You're offline")
            app.wait_painted(name="offline-at-start")
            time.sleep(1.0)
            net.link_up()
            back = time.monotonic()
            report = self.env.server.wait_for_report("load", since=back, timeout=20)
            note("offline at start: network back to load", report["t"] - back)
            self.assertLess(report["t"] - back, 3.0)
            self.close_and_expect_exit(app)

    def test_a_minute_of_outage_is_tried_on_the_schedule_only(self):
        server = self.env.server
        server.add_page("/inbox", Response("", 503))  # every try reaches the server
        app = self.launch()
        with app:
            app.wait_window()
            first = server.wait_for_request(SERVICE_HOST, "/inbox", timeout=30)
            time.sleep(max(0.0, first.t + 60 - time.monotonic()))
            times = [r.t - first.t for r in server.requests(SERVICE_HOST, "/inbox")
                     if r.t <= first.t + 60]
            sys.stderr.write(f"measured: try times: {[round(t, 1) for t in times]}\n")
            # The first load, then tries 2, 5, 10 and 30 s apart: at 2, 7, 17 and 47 s.
            self.assertEqual(len(times), 5, times)
            for got, due in zip(times[1:], (2, 7, 17, 47)):
                self.assertAlmostEqual(got, due, delta=1.5)
            self.assertIsNotNone(failure_page(accessibility.tree(self.env, app)))
            self.close_and_expect_exit(app)


class ProgressLine(E2ETestCase):
    START = """<!doctype html><title>Start</title><script src="/__harness.js"></script>
<body style="margin:0;background:#2a6f4e"><h1>Start</h1>
<script>addEventListener('load', () => setTimeout(() => location.href = '/next', 1500));</script>"""
    NEXT = """<!doctype html><title>Next</title><script src="/__harness.js"></script>
<body style="margin:0;background:#2a6f4e"><h1>Next</h1>"""

    def setUp(self):
        super().setUp()
        accessibility.start_bus(self.env)
        self.env.server.add_page("/inbox", self.START)

    def watch_navigation(self, app):
        """Polls the widgets from the start page's load until the next page's load; returns
        (when the line was first seen, when it was last seen), times after the request."""
        server = self.env.server
        server.wait_for_report("load", lambda r: r["title"] == "Start", timeout=30)
        seen = []
        while not server.reports("load")[1:]:
            if progress_line(accessibility.tree(self.env, app)):
                seen.append(time.monotonic())
        loaded = server.reports("load")[1]
        if not server.requests(SERVICE_HOST, "/next"):
            self.fail("no request for the next page")
        asked = server.requests(SERVICE_HOST, "/next")[0].t
        # Some polls after the page's load: the line must be gone.
        for _ in range(3):
            self.assertEqual(progress_line(accessibility.tree(self.env, app)), [])
        return [t - asked for t in seen], loaded["t"] - asked

    def test_slow_document_shows_the_line_until_it_arrives(self):
        self.env.server.add_page("/next", delayed(self.NEXT, 3.0))
        app = self.launch()
        with app:
            seen, loaded = self.watch_navigation(app)
            self.assertTrue(seen, "no progress line during a 3 s answer")
            note("progress line first seen after the request", seen[0])
            self.assertGreater(seen[0], 0.3)
            self.assertLess(seen[-1], loaded)
            self.close_and_expect_exit(app)

    def test_fast_document_shows_no_line(self):
        self.env.server.add_page("/next", self.NEXT)
        app = self.launch()
        with app:
            seen, _ = self.watch_navigation(app)
            self.assertEqual(seen, [])
            self.close_and_expect_exit(app)
