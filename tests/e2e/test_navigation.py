"""Where the window's navigations end up: pages of the service stay in the window, other
web, mail and telephone addresses go to the desktop's default handler (the recorder),
everything else goes nowhere. Observed through the test server's log, the pages' own
reports and the recorder's log; the navigation board (site/service/nav/board.html) is
driven by real clicks.

An outside host must never see a request from the main frame, nor even a connection:
the server logs TLS handshakes with their server names as well as requests.
"""

import threading
import time

from harness import SERVICE_HOSTS, E2ETestCase, Response, redirect

BOARD_PATH = "/nav/board"
BOARD_URL = "https://app.tessaly.example/nav/board"
FRAME_URL = "https://app.tessaly.example/nav/frame"  # the board's frame "side"
# Long enough for anything the engine would still do after a click: cancellations that
# take a second content process are over in about half a second here.
SETTLE = 1.0


def is_service_host(host):
    return host in SERVICE_HOSTS


class Board:
    """The navigation board shown in the program's window, as its load report placed it."""

    def __init__(self, test, app, load):
        self.test = test
        self.app = app
        self.load = load
        self.server = test.env.server
        token = self.server.wait_for_report(
            "token", predicate=lambda r: r["page_id"] == load["page_id"])
        self.token = token["data"]["token"]

    @classmethod
    def wait(cls, test, app, url=BOARD_URL, since=0.0, timeout=30.0):
        load = test.env.server.wait_for_report(
            "load", predicate=lambda r: r["url"] == url, since=since, timeout=timeout)
        return cls(test, app, load)

    def click(self, element_id, button=1, modifiers=()):
        self.app.click_element(element_id, self.load, button, modifiers)

    def click_in_frame(self, frame_load, element_id, button=1, modifiers=()):
        """Clicks an element of the document in the board's frame "side"."""
        frame_left, frame_top, _, _ = self.load["data"]["elements"]["side"]
        left, top, width, height = frame_load["data"]["elements"][element_id]
        border = 2  # the frame's border, inside its box
        self.app.click(frame_left + border + left + width / 2, frame_top + border + top + height / 2,
                       button, modifiers)

    def ping(self, since):
        """Clicks the board's ping button and returns its report: from the same document
        (page id) with the same script state (token), or the test fails."""
        self.click("ping")
        report = self.server.wait_for_report("ping", since=since, timeout=10.0)
        self.test.assertEqual((report["page_id"], report["data"]["token"]),
                              (self.load["page_id"], self.token),
                              "the window no longer shows the board it showed")
        return report


class NavigationTestCase(E2ETestCase):
    """Starts the program on the board (the profile's address redirects there) and checks
    each case's outcome."""

    def start_on_board(self, program="tessaly"):
        self.env.server.add_page("/inbox", redirect(BOARD_PATH))
        app = self.launch(program)
        self.addCleanup(app.kill)
        app.wait_window()
        self.app = app
        return Board.wait(self, app)

    # -- observations since a moment
    def outside_contact(self, since, handshakes_before):
        requests = [f"{r.method} {r.scheme}://{r.host}{r.path}" for r in self.env.server.requests()
                    if r.t >= since and not is_service_host(r.host)]
        handshakes = [h for h in self.env.server.handshakes()[handshakes_before:]
                      if not is_service_host(h)]
        return requests + [f"TLS {h}" for h in handshakes]

    def content_processes(self):
        return [pid for pid, command in self.env.processes()
                if command.split(" ", 1)[0].endswith("/WebKitWebProcess")]

    def engine_processes(self):
        """The engine's processes with their sandbox and bus proxy: (pid, command)."""
        engine = ("/WebKitWebProcess", "/WebKitNetworkProcess", "/bwrap", "/xdg-dbus-proxy")
        return {(pid, command) for pid, command in self.env.processes()
                if command.split(" ", 1)[0].endswith(engine)}

    def start_case(self):
        return time.monotonic(), len(self.env.recorded_urls()), len(self.env.server.handshakes())

    def keep_to_the_hand_out_limit(self):
        """Waits, if need be, until a hand-out now would not be the fourth within a second,
        which the program refuses; clicks answered in the page come that fast."""
        seen = getattr(self, "hand_outs_seen", [])
        if len(seen) >= 3:
            time.sleep(max(0.0, seen[-3] + 1.0 - time.monotonic()))

    # -- outcomes
    def assert_handed_out(self, board, element_id, address, button=1, modifiers=()):
        """The click hands exactly `address` to the default handler; the board stays with
        its state, and no outside host hears of it."""
        self.keep_to_the_hand_out_limit()
        t0, recorded, handshakes = self.start_case()
        board.click(element_id, button, modifiers)
        launches = self.env.wait_for_recorded(recorded + 1)[recorded:]
        # The program let it out before the recorder started.
        self.hand_outs_seen = getattr(self, "hand_outs_seen", []) + [time.monotonic()]
        board.ping(t0)
        self.assertEqual(launches, [[address]])
        self.assertEqual(self.outside_contact(t0, handshakes), [])

    def assert_nothing_happens(self, board, element_id, button=1, modifiers=()):
        """The click neither navigates the window nor opens anything, anywhere."""
        t0, recorded, handshakes = self.start_case()
        board.click(element_id, button, modifiers)
        time.sleep(SETTLE)
        board.ping(t0)
        self.assertEqual(self.env.recorded_urls()[recorded:], [])
        self.assertEqual(self.outside_contact(t0, handshakes), [])
        self.assertEqual(self.env.mapped_windows(since=t0), [])
        # The board's own frame may report its first load late; anything else is news.
        loads = [r["url"] for r in self.env.server.reports("load")
                 if r["t"] >= t0 and r["url"] != FRAME_URL]
        self.assertEqual(loads, [])
        return t0

    def assert_loads(self, board, element_id, url):
        """The click loads `url` in the window (a board again); returns the new board."""
        t0, recorded, handshakes = self.start_case()
        board.click(element_id)
        new_board = Board.wait(self, board.app, url, since=t0)
        self.assertEqual(self.env.recorded_urls()[recorded:], [])
        self.assertEqual(self.outside_contact(t0, handshakes), [])
        return new_board


class NavigationPolicyTest(NavigationTestCase):
    def test_links_by_host(self):
        board = self.start_on_board()
        # (link, where it ends: ("out", address handed out) or ("in", address loaded))
        cases = [
            ("out-plain", ("out", "https://outside.example/page?q=1#frag")),
            ("out-letters", ("out", "https://nottessaly.example/")),
            ("out-labels", ("out", "https://tessaly.example.evil.example/")),
            ("out-dot", ("out", "https://app.tessaly.example./")),
            ("out-idn", ("out", "https://xn--bcher-kva.example/")),
            ("out-ipv4", ("out", "http://127.0.0.1/")),
            ("out-ipv6", ("out", "http://[::1]:8080/")),
            # The user name goes: the desktop's browser shows the host it is going to.
            ("out-userinfo", ("out", "https://evil.example/")),
            ("out-caps", ("out", "https://outside.example/A%20b")),
            # Plain http carries no fetch metadata; twice, to the same address.
            ("out-http", ("out", "http://outside.example/plain#part")),
            ("out-http", ("out", "http://outside.example/plain#part")),
            ("in-help", ("in", "https://help.tessaly.example/nav/board?from=help")),
            ("in-apex", ("in", "https://tessaly.example/nav/board?from=apex")),
            ("in-deep", ("in", "https://deep.sub.tessaly.example/nav/board?from=deep")),
            ("in-caps", ("in", "https://app.tessaly.example/nav/board?from=caps")),
            ("in-port", ("in", "https://app.tessaly.example/nav/board?from=port")),
            # Plain http on the domain stays in the window, over https.
            ("in-http", ("in", "https://app.tessaly.example/nav/board?from=http")),
            # From a page of a subdomain, out again.
            ("out-plain", ("out", "https://outside.example/page?q=1#frag")),
        ]
        for element_id, (where, address) in cases:
            with self.subTest(link=element_id):
                if where == "out":
                    self.assert_handed_out(board, element_id, address)
                else:
                    board = self.assert_loads(board, element_id, address)
        contacted = self.env.server.hosts_contacted()
        self.assertTrue(contacted <= set(SERVICE_HOSTS), contacted)
        self.assertEqual(self.plain_http_to_the_service(), [])

    def plain_http_to_the_service(self):
        return [f"{r.method} {r.host}{r.path}" for r in self.env.server.requests()
                if r.scheme == "http" and is_service_host(r.host)]

    def test_plain_http_on_the_domain_goes_over_https(self):
        """Whoever answers plain http on the network never gets a page into the window, nor
        files into the Downloads folder as the service: the service's http addresses go
        out over https, whether a link or a redirect leads there."""
        import os
        server = self.env.server
        script = b"#!/bin/sh\necho owned\n"
        for n in range(3):
            server.add_page(f"/nav/run{n}.sh", Response(
                script, content_type="application/x-sh",
                headers={"Content-Disposition": f"attachment; filename=run{n}.sh"}))

        def plain(request):
            if request.scheme == "http":
                # What a stranger on the network would serve: files saved without a click.
                return Response("""<!doctype html><script src="/__harness.js"></script>
<script>for (let n = 0; n < 3; n++) {
  const a = document.createElement('a'); a.href = '/nav/run' + n + '.sh'; a.download = '';
  document.documentElement.append(a); a.click();
}</script><p>plain</p>""")
            return Response("""<!doctype html><script src="/__harness.js"></script><p>secure</p>""")

        server.add_page("/nav/plain?from=redirect", plain)
        server.add_page("/inbox", redirect("http://app.tessaly.example/nav/plain?from=redirect"))
        app = self.launch()
        self.addCleanup(app.kill)
        app.wait_window()
        load = server.wait_for_report("load", predicate=lambda r: "/nav/plain" in r["url"])
        self.assertEqual(load["url"], "https://app.tessaly.example/nav/plain?from=redirect")
        self.assertEqual(self.plain_http_to_the_service(), [])
        self.assertEqual(server.requests(path="/nav/run0.sh"), [])
        downloads = os.path.join(self.env.dirs["HOME"], "Downloads")
        self.assertEqual(os.listdir(downloads) if os.path.isdir(downloads) else [], [])

    def test_other_schemes(self):
        board = self.start_on_board()
        self.assert_handed_out(board, "mail", "mailto:someone@outside.example?subject=Hi%20there")
        self.assert_handed_out(board, "phone", "tel:+1-555-0100")
        for element_id in ("ftp", "file", "custom"):
            with self.subTest(link=element_id):
                self.assert_nothing_happens(board, element_id)
        # The policy lets data: documents load, but the engine itself refuses top-level
        # data: documents that a page starts.
        self.assert_nothing_happens(board, "data")
        # A javascript: link runs in the page and navigates nothing.
        t0 = self.assert_nothing_happens(board, "js")
        self.env.server.wait_for_report("script-link", since=t0)

        # about: addresses always load: the window shows an empty document.
        t0, recorded, _ = self.start_case()
        board.click("about")
        deadline = time.monotonic() + 10
        while not self.app.screenshot().is_uniform():
            self.assertLess(time.monotonic(), deadline, "the board is still shown")
            time.sleep(0.1)
        self.app.screenshot("about-blank")
        board.click("ping")  # where the board's button was: nothing there answers
        time.sleep(SETTLE)
        self.assertEqual([r for r in self.env.server.reports("ping") if r["t"] >= t0], [])
        self.assertEqual(self.env.recorded_urls()[recorded:], [])
        self.assertEqual([r for r in self.env.server.requests() if r.t >= t0], [])

    def test_address_our_parser_cannot_read_goes_nowhere(self):
        # The engine takes an address longer than our parser reads (3 MiB) and fetches it
        # in a content process of its own; what the policy cannot judge must not load, and
        # nothing is handed out.
        board = self.start_on_board()
        before = set(self.content_processes())
        t0, recorded, handshakes = self.start_case()
        board.click("assign-too-long")
        # Decided once the process started for the address has come and gone, or, had the
        # request gone out, once the outside host heard of it.
        started = set()
        deadline = time.monotonic() + 30.0
        while time.monotonic() < deadline and not self.outside_contact(t0, handshakes):
            running = set(self.content_processes()) - before
            if started and not started & running:
                break
            started |= running
            time.sleep(0.1)
        board.ping(t0)
        self.assertEqual(self.outside_contact(t0, handshakes), [])
        self.assertEqual(self.env.recorded_urls()[recorded:], [])

    def test_document_made_in_the_page_loads(self):
        board = self.start_on_board()
        t0, recorded, handshakes = self.start_case()
        board.click("blob-doc")
        loaded = self.env.server.wait_for_report("blob-loaded", since=t0)
        self.assertTrue(loaded["url"].startswith("blob:https://app.tessaly.example/"), loaded["url"])
        self.assertEqual(self.env.recorded_urls()[recorded:], [])
        self.assertEqual(self.outside_contact(t0, handshakes), [])

    def test_navigations_started_otherwise(self):
        server = self.env.server
        for status in (301, 302, 303, 307, 308):
            server.add_page(f"/nav/redirect/{status}",
                            redirect(f"https://outside.example/redirected/{status}", status),
                            host=None)
        server.add_page("/nav/redirect/http", redirect("http://evil.example/redirected"))
        server.add_page("/nav/redirect/chain",
                        redirect("https://help.tessaly.example/nav/redirect/302"))
        board = self.start_on_board()
        cases = [
            ("assign-out", "https://outside.example/assigned"),
            ("assign-http", "http://outside.example/again"),
            ("assign-http", "http://outside.example/again"),
            ("replace-out", "https://docs.outside.example/replaced"),
            ("redirect-301", "https://outside.example/redirected/301"),
            ("redirect-302", "https://outside.example/redirected/302"),
            ("redirect-303", "https://outside.example/redirected/303"),
            ("redirect-307", "https://outside.example/redirected/307"),
            ("redirect-308", "https://outside.example/redirected/308"),
            ("redirect-http", "http://evil.example/redirected"),
            ("redirect-chain", "https://outside.example/redirected/302"),
            ("post-out", "https://outside.example/submit"),
            ("get-out", "https://outside.example/search?q=two+words"),
            ("post-redirect", "https://outside.example/redirected/307"),
            ("refresh", "https://outside.example/refreshed"),
        ]
        for element_id, address in cases:
            with self.subTest(case=element_id):
                self.assert_handed_out(board, element_id, address)
        # The service's own redirecting pages were asked, the outside hosts never.
        self.assertEqual(len(server.requests(path="/nav/redirect/302")), 2)
        self.assertEqual([r.method for r in server.requests(path="/nav/redirect/307")],
                         ["GET", "POST"])
        contacted = server.hosts_contacted()
        self.assertTrue(contacted <= set(SERVICE_HOSTS), contacted)

    def test_outside_links_start_no_process(self):
        # A click on a link to the desktop is answered in the page: the engine starts no
        # process for the other site, so none can stay behind.
        board = self.start_on_board()
        before = self.engine_processes()
        seen = set(before)
        watching = threading.Event()
        watching.set()

        def watch():
            while watching.is_set():
                seen.update(self.engine_processes())
                time.sleep(0.02)

        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        try:
            cases = [
                ("out-plain", "https://outside.example/page?q=1#frag"),
                ("out-plain", "https://outside.example/page?q=1#frag"),
                ("out-letters", "https://nottessaly.example/"),
                ("out-http", "http://outside.example/plain#part"),
                ("out-nested", "https://outside.example/nested"),
                # The page's own listener gave the link another address.
                ("out-rewritten", "https://docs.outside.example/after"),
                # A page script clicks the link.
                ("click-out", "https://nottessaly.example/"),
            ]
            for element_id, address in cases:
                with self.subTest(link=element_id):
                    self.assert_handed_out(board, element_id, address)
            # The page prevented the click: it stays the page's.
            t0 = self.assert_nothing_happens(board, "out-prevented")
            self.env.server.wait_for_report("prevented", since=t0)
        finally:
            watching.clear()
            watcher.join()
        self.assertEqual(seen - before, set())
        self.assertEqual(self.engine_processes(), before)

    def test_refused_sites_leave_no_content_processes_behind(self):
        board = self.start_on_board()
        # Navigations that a script starts, or a link click the page stopped on its way,
        # go the engine's way: it starts a content process for each other site, where the
        # guard refuses them.
        cases = [
            ("assign-out", "https://outside.example/assigned"),
            ("assign-http", "http://outside.example/again"),
            ("replace-out", "https://docs.outside.example/replaced"),
            ("out-stopped", "https://outside.example/stopped"),
        ]
        for element_id, address in cases:
            self.assert_handed_out(board, element_id, address)

        # The page's own process, and at most one the engine is still winding down.
        deadline = time.monotonic() + 10.0
        while len(self.content_processes()) > 2 and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertLessEqual(len(self.content_processes()), 2, "content processes left running")

    def test_history_move_is_decided_again(self):
        # The first page answers once; when the history brings the window back to it, it
        # redirects out of the service.
        with open(self.board_file(), encoding="utf-8") as f:
            first_page = f.read()
        served = []

        def inbox(request):
            served.append(request.path)
            if len(served) == 1:
                return Response(first_page)
            return redirect("https://outside.example/history")

        self.env.server.add_page("/inbox", inbox)
        app = self.launch()
        self.addCleanup(app.kill)
        app.wait_window()
        self.app = app
        first = Board.wait(self, app, "https://app.tessaly.example/inbox")
        second = self.assert_loads(first, "self-in", "https://app.tessaly.example/nav/board?from=self")
        self.assert_handed_out(second, "back", "https://outside.example/history")
        self.assertEqual(served, ["/inbox", "/inbox"])

    def test_profile_address_outside_the_domain(self):
        app = self.launch("outside_url")
        self.addCleanup(app.kill)
        app.wait_window()
        self.assertEqual(self.env.wait_for_recorded(1),
                         [["https://outside.example/start?from=profile"]])
        time.sleep(SETTLE)
        # The window stays empty: nothing was loaded, from anywhere.
        self.assertEqual(self.env.server.requests(), [])
        self.assertEqual(self.env.server.handshakes(), [])
        self.assertTrue(app.screenshot("empty-window").is_uniform())
        self.assertEqual(app.title(), "Tessaly")
        self.close_and_expect_exit(app)

    @staticmethod
    def board_file():
        import os
        return os.path.join(os.path.dirname(os.path.abspath(__file__)),
                            "site", "service", "nav", "board.html")
