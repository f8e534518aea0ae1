"""The engine's content process dies under the page: the page comes back, and a page
that keeps dying gives way to a message with a button to try again."""

import os
import signal
import time

from harness import E2ETestCase, widget_tree as accessibility
from harness.server import delayed

GREEN = bytes((0x2A, 0x6F, 0x4E))  # the page's background
PAGE = """<!doctype html><title>Inbox</title><script src="/__harness.js"></script>
<body style="margin:0;background:#2a6f4e"><h1 style="color:white;margin:40px">Inbox</h1>
<script>
// Shown: the first frame after the load has been drawn.
addEventListener("load", () => requestAnimationFrame(() => requestAnimationFrame(() =>
  setTimeout(() => reportToHarness("shown", {}), 0))));
</script>"""


RELOADED = "The page stopped working and was reloaded."


def notices(nodes):
    """The names of the window's notices as they show."""
    return [n["name"] for n in nodes if n["role"] == "alert" and n["visible"]]


class CrashRecoveryTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        accessibility.start_bus(self.env)
        self.env.server.add_page("/inbox", PAGE)

    def content_processes(self):
        # The engine's content processes themselves, not the sandbox that starts them.
        return [pid for pid, cmd in self.env.processes()
                if os.path.basename(cmd.split(" ", 1)[0]) == "WebKitWebProcess"]

    def kill_page_process(self, since, moment="shown"):
        """Kills the page's process under a page the user sees ("shown"), in the moment the
        page loads, before its first frame ("load"), or while the page is on its way
        ("request")."""
        if moment == "request":
            self.env.server.wait_for_request(path="/inbox", since=since, timeout=15)
        else:
            self.env.server.wait_for_report(moment, since=since, timeout=15)
        processes = self.content_processes()
        self.assertEqual(len(processes), 1, self.env.processes())
        killed = time.monotonic()
        os.kill(processes[0], signal.SIGKILL)
        return killed

    def wait_for_picture(self, app, shows, timeout=15.0):
        deadline = time.monotonic() + timeout
        while True:
            shot = app.screenshot()
            if shows(shot) and not shot.is_uniform():
                return shot
            if time.monotonic() > deadline:
                self.fail(f"the window did not change as expected within {timeout} s")
            time.sleep(0.1)

    def test_killed_content_process_leads_to_a_reload(self):
        for moment in ("shown", "load", "request"):
            if moment == "request":
                self.env.server.add_page("/inbox", delayed(PAGE, 2.0))
            with self.subTest(moment=moment), self.launch() as app:
                app.wait_window()
                killed = self.kill_page_process(since=app.started, moment=moment)
                reload = self.env.server.wait_for_report("load", since=killed, timeout=15)
                self.assertEqual(reload["url"], "https://app.tessaly.example/inbox")
                # What the user had typed is gone: the window says why.
                accessibility.wait_for(self.env, app, lambda nodes: RELOADED in notices(nodes),
                                       what="notice of the reload")
                app.wait_painted(name=f"after-reload-{moment}")
                self.close_and_expect_exit(app)

    def test_the_reload_notice_says_it_all_in_the_narrowest_window(self):
        app, _ = self.start_and_load()
        with app:
            killed = self.kill_page_process(since=app.started)
            self.env.server.wait_for_report("load", since=killed, timeout=15)

            def line_of_text(nodes):
                found = [n for n in nodes if n["role"] == "label" and n["name"] == RELOADED
                         and n["visible"] and n["extents"]]
                return found[0]["extents"] if found else None

            _, _, one_line_width, one_line_height = accessibility.wait_for(
                self.env, app, line_of_text, what="notice of the reload")
            app.resize(400, 560)  # the window's minimum, narrower than the sentence's line
            self.assertEqual(app.wait_for_size((400, 560)), (400, 560))
            _, _, width, height = accessibility.wait_for(
                self.env, app, lambda nodes: (box := line_of_text(nodes)) and box[2] < 400 and box,
                what="notice in the narrow window")
            self.assertLess(width, one_line_width)
            # On more lines than in the wide window, not on one with its middle left out.
            self.assertGreater(height, one_line_height, (width, height))
            app.screenshot("notice-narrow")
            self.close_and_expect_exit(app)

    def test_page_that_keeps_dying_shows_a_message_with_a_retry(self):
        app, _ = self.start_and_load()
        with app:
            # Two deaths in a row are reloaded; the third within the minute is not.
            shown_since = app.started
            for _ in range(2):
                killed = self.kill_page_process(since=shown_since)
                self.env.server.wait_for_report("load", since=killed, timeout=15)
                shown_since = killed
            killed = self.kill_page_process(since=shown_since)
            # The dead page's picture goes: the message sits on the window's plain
            # background (the page's green is nowhere).
            shot = self.wait_for_picture(app, lambda shot: GREEN not in shot.colours(limit=1000))
            shot.save_png(os.path.join(self.env.artifacts, "keeps-dying.png"))
            # The notice of the last reload has gone with it.
            self.assertNotIn(RELOADED, notices(accessibility.tree(self.env, app)))
            self.assertLess(self.env.server.reports("load")[-1]["t"], killed,
                            "reloaded a third time")
            app.key("Return")  # the button has the keyboard focus
            retried = self.env.server.wait_for_report("load", since=killed, timeout=15)
            self.assertEqual(retried["url"], "https://app.tessaly.example/inbox")
            app.wait_painted(name="after-retry")
            self.close_and_expect_exit(app)
