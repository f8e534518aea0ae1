"""Start-up and exit of the program as a whole process."""

import re
import signal
import time

from harness import SERVICE_HOST, E2ETestCase


class FatalStartupTest(E2ETestCase):
    # (program built with a faulty profile, first word of the report's message)
    BROKEN_PROFILES = [
        ("trailing_comma", "app.json"),
        ("relative_url", "url"),
    ]

    def test_broken_profile_aborts_with_report_before_any_window(self):
        for program, message in self.BROKEN_PROFILES:
            with self.subTest(program=program), self.launch(program) as app:
                status = app.wait_exit(30)
                self.env.sync_mapped_windows()  # a window mapped just before the end is in
                stderr = app.stderr()
                self.assertEqual(status, -signal.SIGABRT, f"stderr:\n{stderr}")
                lines = stderr.splitlines()
                place = next((i for i, line in enumerate(lines)
                              if re.fullmatch(r"thread 'main' stopped at \S+:\d+:\d+:?", line)), None)
                self.assertIsNotNone(place, f"no report in stderr:\n{stderr}")
                self.assertLess(place + 1, len(lines), f"report without message:\n{stderr}")
                self.assertRegex(lines[place + 1], rf"^{re.escape(message)}(: .+)?$")
                self.assertEqual(self.env.mapped_windows(since=app.started), [])
                self.assertEqual(self.env.server.requests(), [])


class InstancesAndArgumentsTest(E2ETestCase):
    def test_second_start_opens_an_independent_window(self):
        with self.launch() as first, self.launch() as second:
            windows = {first.wait_window(), second.wait_window()}
            self.assertEqual(len(windows), 2)
            loads = self.env.server.wait_for(
                lambda: len({r["page_id"] for r in self.env.server.reports("load")}) >= 2 or None)
            self.assertTrue(loads)
            self.assertEqual(len(self.env.server.requests(SERVICE_HOST, "/inbox")), 2)
            self.assertEqual((first.title(), second.title()), ("Tessaly", "Tessaly"))

            # Closing one leaves the other running with its window: it still loads its page
            # when asked.
            self.close_and_expect_exit(first)
            since = time.monotonic()
            second.key("F5")
            self.env.server.wait_for_report("load", since=since)
            self.assertIsNone(second.returncode)
            self.assertEqual(second.windows(), [second.window])
            self.close_and_expect_exit(second)

    def test_command_line_is_ignored(self):
        cases = [
            ["--help"],
            ["--version"],
            ["--gtk-debug=all"],
            ["--display=:1"],
            ["https://outside.example/elsewhere"],
            ["--", "-x", "app.json", ""],
        ]
        for args in cases:
            with self.subTest(args=args), self.launch(args=args) as app:
                app.wait_window()
                self.env.server.wait_for_request(SERVICE_HOST, "/inbox", since=app.started)
                self.env.server.wait_for_report("load", since=app.started)
                self.assertEqual(app.title(), "Tessaly")
                self.assertEqual(app.size(), (1280, 820))
                self.close_and_expect_exit(app)
                self.assertEqual(app.stdout(), "")
        self.assertEqual(self.env.server.hosts_contacted(), {SERVICE_HOST})
