"""unittest base class: a fresh Environment for every test."""

import os
import re
import unittest

from .session import Environment


def artifacts_for(test_id):
    root = os.environ.get("TESSALY_E2E_ARTIFACTS", "/tmp/e2e-artifacts")
    return os.path.join(root, re.sub(r"[^\w.-]+", "_", test_id.split(".", 1)[-1]))


class E2ETestCase(unittest.TestCase):
    """self.env: the test's Environment (started in setUp, stopped in cleanup), on the
    class's display server ("x11" or "wayland"). Its logs, the programs' output and any
    screenshots are kept under the artifacts folder, one folder per test. A test fails
    when any program it started wrote a GLib critical warning."""

    display_server = "x11"

    def setUp(self):
        self._allowed_criticals = []
        self.env = Environment(artifacts_for(self.id()), display_server=self.display_server)
        self.addCleanup(self.assert_no_criticals)  # after the programs have ended
        self.addCleanup(self.env.stop)
        self.env.start()

    def assert_no_criticals(self):
        # Checked, not made fatal with G_DEBUG: that would change what the program does.
        found = {app.name: [line for line in app.criticals()
                            if not any(re.search(p, line) for p in self._allowed_criticals)]
                 for app in self.env.launched}
        found = {name: lines for name, lines in found.items() if lines}
        if found:
            self.fail("GLib critical warnings: " + "; ".join(
                f"{name}: {lines}" for name, lines in found.items()))

    def allow_critical(self, pattern):
        """Lets one known critical warning (a regular expression) pass in this test only;
        say where it comes from beside the call."""
        self._allowed_criticals.append(pattern)

    def launch(self, *args, **kwargs):
        return self.env.launch(*args, **kwargs)

    def start_and_load(self, *args, timeout=30.0, **kwargs):
        """Launches the program and waits for its window and the entry page's load
        report; returns (program, load report)."""
        app = self.launch(*args, **kwargs)
        app.wait_window(timeout)
        report = self.env.server.wait_for_report("load", since=app.started, timeout=timeout)
        return app, report

    def close_and_expect_exit(self, app, status=0, timeout=30.0):
        app.close()
        self.assertEqual(app.wait_exit(timeout), status,
                         f"exit status of {app.name}; stderr:\n{app.stderr()[-2000:]}")
