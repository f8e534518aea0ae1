"""Refusing a navigation of the window stops that navigation alone: the page's own
requests that are running (a draft being saved, an upload, an image) finish."""

import time

from harness import E2ETestCase, Response, redirect
from test_hand_outs import page

SLOW = 3.0  # how long the service takes over the page's own requests

REQUESTS_IN_FLIGHT = """
const results = {};
function done(kind, outcome) {
  results[kind] = outcome;
  if (Object.keys(results).length === 3) reportToHarness('requests', results);
}
fetch('/slow/fetch', {method: 'POST', body: 'draft'}).then(r => r.text())
  .then(t => done('fetch', t), e => done('fetch', 'failed: ' + e));
const xhr = new XMLHttpRequest();
xhr.open('POST', '/slow/xhr');
xhr.onload = () => done('xhr', xhr.responseText);
xhr.onerror = xhr.onabort = () => done('xhr', 'failed');
xhr.send('upload');
const image = new Image();
image.onload = () => done('image', 'ok');
image.onerror = () => done('image', 'failed');
image.src = '/slow/image';
"""

PIXEL = bytes.fromhex("47494638396101000100800000000000ffffff21f90401000000002c00000000"
                      "010001000002024401003b")


class RequestsInFlightTest(E2ETestCase):
    def test_refusing_a_navigation_leaves_the_pages_requests_running(self):
        def slow(body, content_type="text/plain"):
            def answer(_request):
                time.sleep(SLOW)
                return Response(body, content_type=content_type)
            return answer

        server = self.env.server
        server.add_page("/slow/fetch", slow(b"ok"))
        server.add_page("/slow/xhr", slow(b"ok"))
        server.add_page("/slow/image", slow(PIXEL, "image/gif"))
        server.add_page("/go-out", redirect("https://outside.example/redirected"))
        # (program, link clicked while the requests run, what is handed out). The engine
        # starts another site's page in a content process of its own, where stopping its
        # load touches nothing of the page; a host of the same site outside the domain
        # (the narrow profile's) stays in the page's own process.
        cases = [
            ("narrow_domain", "same-site", "https://help.tessaly.example/elsewhere"),
            ("narrow_domain", "same-site-redirect", "https://help.tessaly.example/redirected"),
            ("tessaly", "out", "https://outside.example/away"),
        ]
        server.add_page("/go-sibling", redirect("https://help.tessaly.example/redirected"))
        for program, element_id, address in cases:
            with self.subTest(program=program, link=element_id):
                before = len(self.env.recorded_urls())
                self.env.server.add_page("/inbox", page(body="""
<a id="out" style="top: 140px" href="https://outside.example/away">out</a>
<a id="out-http" style="top: 200px" href="http://outside.example/plain">out</a>
<a id="mail" style="top: 260px" href="mailto:a@outside.example">mail</a>
<a id="redirect" style="top: 320px" href="/go-out">redirect</a>
<a id="same-site" style="top: 380px" href="https://help.tessaly.example/elsewhere">sibling</a>
<a id="same-site-redirect" style="top: 440px" href="/go-sibling">sibling</a>
""", script=REQUESTS_IN_FLIGHT))
                app, load = self.start_and_load(program)
                self.addCleanup(app.kill)
                for path in ("/slow/fetch", "/slow/xhr", "/slow/image"):
                    server.wait_for_request(path=path, method=None, since=app.started)
                t0 = time.monotonic()
                app.click_element(element_id, load)
                self.assertEqual(self.env.wait_for_recorded(before + 1)[before:], [[address]])
                report = server.wait_for_report("requests", since=app.started, timeout=SLOW + 10)
                print(f"{element_id}: {report['data']}", flush=True)
                self.assertEqual(report["data"], {"fetch": "ok", "xhr": "ok", "image": "ok"})
                app.click_element("ping", load)
                server.wait_for_report("ping", since=t0)
                app.kill()
