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
image.onerror = image.onabort = () => done('image', 'failed');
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
        # Started by the page's script on its own, while the requests run: the engine keeps
        # such a navigation in the page's process, whatever site it goes to.
        scripted = [
            ("location.href = 'https://outside.example/assigned'", "https://outside.example/assigned"),
            ("location.assign('https://outside.example/assign')", "https://outside.example/assign"),
            ("location.replace('https://outside.example/replace')", "https://outside.example/replace"),
            ("window.location = 'https://outside.example/window'", "https://outside.example/window"),
            ("document.getElementById('draft').submit()", "https://outside.example/sent?draft=1"),
            ("window.open('https://outside.example/opened', '_self')", "https://outside.example/opened"),
        ]
        # A redirect out of the service reaches the page's process only as the load's request,
        # which the request guard can stop only together with every load of the page:
        # measured, not held to.
        redirected = ("location.href = '/go-out'", "https://outside.example/redirected")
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

        for navigation, address in scripted + [redirected]:
            with self.subTest(script=navigation):
                before = len(self.env.recorded_urls())
                self.env.server.add_page("/inbox", page(
                    body='<form id="draft" action="https://outside.example/sent">'
                         '<input type="hidden" name="draft" value="1"></form>',
                    script=REQUESTS_IN_FLIGHT + f"setTimeout(() => {{ {navigation}; }}, 500);"))
                app = self.launch("tessaly")
                self.addCleanup(app.kill)
                app.wait_window()
                self.assertEqual(self.env.wait_for_recorded(before + 1)[before:], [[address]])
                if (navigation, address) == redirected:
                    try:
                        report = server.wait_for_report("requests", since=app.started,
                                                        timeout=SLOW + 3)
                        print(f"{navigation}: {report['data']}", flush=True)
                    except TimeoutError:
                        print(f"{navigation}: no answer came back to the page", flush=True)
                else:
                    report = server.wait_for_report("requests", since=app.started,
                                                    timeout=SLOW + 10)
                    print(f"{navigation}: {report['data']}", flush=True)
                    self.assertEqual(report["data"], {"fetch": "ok", "xhr": "ok", "image": "ok"})
                app.kill()
