"""The fake network and desktop that every other test leans on.

A host the engine cannot resolve or does not trust would make "this host saw no
request" pass for the wrong reason, and a default handler other than the
recorder would send test addresses to a real browser.
"""

import json
import subprocess
import time

from harness import ALL_HOSTS, SERVICE_HOST, E2ETestCase

PROBE_PAGE = """<!doctype html>
<title>probe</title>
<script src="/__harness.js"></script>
<script>
  const hosts = %s;
  Promise.allSettled(hosts.map(h => fetch('https://' + h + '/__probe', {mode: 'no-cors'})))
    .then(results => reportToHarness('probed', Object.fromEntries(
      results.map((r, i) => [hosts[i], r.status === 'fulfilled' ? 'ok' : String(r.reason)]))));
</script>
"""


class HarnessTest(E2ETestCase):
    def test_engine_reaches_every_test_host_over_trusted_https(self):
        self.env.server.add_page("/inbox", PROBE_PAGE % json.dumps(list(ALL_HOSTS)))
        with self.launch() as app:
            report = self.env.server.wait_for_report("probed", since=app.started)
            self.assertEqual(report["data"], {h: "ok" for h in ALL_HOSTS})
            probed = {r.host for r in self.env.server.requests(path="/__probe")}
            self.assertEqual(probed, set(ALL_HOSTS))
            self.close_and_expect_exit(app)
        self.assertIn(SERVICE_HOST, self.env.server.handshakes())

    def test_default_handler_is_the_recorder(self):
        urls = ["https://outside.example/a?b=c#d", "http://evil.example/",
                "mailto:someone@outside.example?subject=Hi%20there", "tel:+15550100"]
        for url in urls:
            subprocess.run(["gio", "open", url], env=self.env.program_environment(),
                           check=True, timeout=20, capture_output=True)
        recorded = self.env.wait_for_recorded(len(urls))
        self.assertCountEqual(recorded, [[u] for u in urls])

    def test_window_of_a_program_that_has_ended_is_seen_after_a_sync(self):
        since = time.monotonic()
        subprocess.run(["xmessage", "-timeout", "1", "mapped, then gone"],
                       env=self.env.program_environment(), timeout=20, capture_output=True)
        self.env.sync_mapped_windows()
        self.assertEqual(len(self.env.mapped_windows(since=since)), 1)
