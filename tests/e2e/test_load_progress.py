"""A new document that is slow to arrive gets a thin progress line at the top of the
window after about half a second; a fast one never shows it."""

import time

from harness import E2ETestCase, SERVICE_HOST, widget_tree as accessibility
from harness.server import delayed
from test_load_failures import showing
from test_load_recovery import note


def progress_line(nodes):
    return [n for n in showing(nodes, "progress bar") if n["name"] == "Loading"]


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

    def test_line_moves_while_it_waits(self):
        # The engine's estimate stands still until the answer comes; the line must not.
        self.env.server.add_page("/next", delayed(self.NEXT, 6.0))
        app = self.launch()
        with app:
            self.env.server.wait_for_report("load", lambda r: r["title"] == "Start", timeout=30)
            self.env.server.wait_for_request(SERVICE_HOST, "/next", timeout=10)
            accessibility.wait_for(self.env, app, progress_line, timeout=3, what="progress line")
            extents = []
            for i in range(4):
                shot = app.screenshot(f"progress-line-{i}")
                extents.append(bar_extent(shot))
                time.sleep(0.25)
            self.assertTrue(all(extents), f"no line in the pictures: {extents}")
            self.assertGreater(len(set(extents)), 1, f"the line stood still: {extents}")
            self.close_and_expect_exit(app)


def bar_extent(shot):
    """The first and last column of the line's colour (the accent's blue) along the top
    edge, or None."""
    columns = [x for y in range(8) for x in range(shot.width)
               if (lambda r, g, b: b > r + 60 and b > g + 20)(*shot.pixel(x, y))]
    return (min(columns), max(columns)) if columns else None
