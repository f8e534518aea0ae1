"""The page bridge in the real program: the scripts every document gets and their order,
in the top document and in a cross-origin child frame, and the refusal of every call a
page makes, with or without the bridge key."""

import os
import re
import threading
import time

from harness import E2ETestCase, Response, redirect

PAGE = "https://app.tessaly.example/bridge/page.html"
LOADED = ["bootstrap", "transport", "identity", "core", "opener", "path", "event", "window"]


def acl(command):
    return f"Command {command} not allowed by ACL"


class PageBridgeTest(E2ETestCase):
    def probes(self):
        server = self.env.server
        server.add_page("/inbox", redirect("/bridge/page.html"))
        app = self.launch("tessaly")
        self.addCleanup(app.kill)
        app.wait_window()
        hosts = {}
        for host in ("app.tessaly.example", "cdn.tessaly.example"):
            report = server.wait_for_report(
                "probe", predicate=lambda r, h=host: r["data"]["host"] == h, timeout=30)
            hosts[host] = report["data"]
        return hosts

    def test_scripts_and_refusals_in_every_document(self):
        for host, found in self.probes().items():
            with self.subTest(document=host):
                # The bridge's scripts in their order, the message channel before them and
                # the program's page script after them.
                self.assertEqual(found["loaded"], LOADED)
                self.assertTrue(found["pageScriptRan"])
                self.assertEqual(
                    (found["ipcFrozen"], found["ipcMembers"], found["ipcPostMessage"],
                     found["ipcWritable"], found["ipcConfigurable"]),
                    (True, ["postMessage"], "function", False, False))
                self.assertFalse(found["prototypeFrozen"])
                # The flag and the namespace; no interface of the bridge for pages.
                self.assertEqual(found["globals"], ["__tessalyBridge", "__tessalyHost"])

                self.assertEqual(found["openUrl"], {"error": acl("plugin:opener|open_url")})
                self.assertEqual(found["withoutPrefix"], {"error": acl("greet")})
                self.assertEqual(found["listen"], {"error": acl("plugin:event|listen")})
                self.assertEqual(found["dragRegion"], [
                    ["plugin:window|start_dragging", {"error": acl("plugin:window|start_dragging")}],
                    ["plugin:window|internal_toggle_maximize",
                     {"error": acl("plugin:window|internal_toggle_maximize")}],
                ])

                # A page's own request to the endpoint, without the key, with another, or
                # with a mark it made up, never leaves its process.
                refused = {"error": "TypeError: Load failed"}
                self.assertEqual(found["noKey"], refused)
                self.assertEqual(found["wrongKey"], refused)
                self.assertEqual(found["madeUpMark"], refused)
                self.assertEqual(found["workerNoKey"], refused)
                self.assertEqual(found["channelWrongKey"], {
                    "error": "Error: call refused: missing or wrong bridge key",
                    "kind": "Error", "own": ["message"]})
                self.assertIn("error", found["channelGarbage"])
        # Nothing was opened for any of the calls.
        self.assertEqual(self.env.recorded_urls(), [])

    def test_calls_take_the_channel_when_the_endpoint_fails(self):
        server = self.env.server
        server.add_page("/inbox", redirect("/bridge/csp.html"))
        app = self.launch("tessaly")
        self.addCleanup(app.kill)
        app.wait_window()
        # The key travelled in the message: the permission set judged the calls.
        self.assertEqual(server.wait_for_report("strict", timeout=30)["data"], {
            "endpointBlocked": True,
            "outcomes": [{"error": acl("plugin:opener|open_url")},
                         {"error": acl("plugin:window|start_dragging")}],
        })

    def test_calls_the_host_cannot_read_are_told_why(self):
        server = self.env.server
        server.add_page("/inbox", redirect("/bridge/channel_faults.html"))
        app = self.launch("tessaly")
        self.addCleanup(app.kill)
        app.wait_window()
        # The key matched, so the refusal names the real fault, not the key.
        malformed = {"error": "call refused: malformed request"}
        self.assertEqual(server.wait_for_report("channelFaults", timeout=30)["data"],
                         [malformed, malformed, {"error": acl("plugin:opener|open_url")}])

    def test_round_trip_of_a_refused_call(self):
        found = self.probes()["app.tessaly.example"]
        print(f"\nround trip of a refused call: {found['roundTripMs']:.3f} ms")
        self.assertLess(found["roundTripMs"], 50)


class BridgeKeyTest(E2ETestCase):
    """Every route a page script has to the bridge key, in the top document and in an outside
    child frame, over the call endpoint and over the message channel."""

    def test_no_route_gives_a_page_the_key(self):
        server = self.env.server
        site = os.path.join(os.path.dirname(os.path.abspath(__file__)), "site", "service", "bridge")
        with open(os.path.join(site, "key_routes.html"), encoding="utf-8") as f:
            top = f.read()
        with open(os.path.join(site, "key_routes_child.html"), encoding="utf-8") as f:
            child = f.read()
        outside = re.sub(r"<iframe[^>]*></iframe>", "", top)
        server.add_page("/bridge/key_routes.html", outside, host="outside.example")
        server.add_page("/bridge/key_routes_child.html", child, host="outside.example")
        server.add_page("/inbox", redirect("/bridge/key_routes.html"))
        app = self.launch("tessaly")
        self.addCleanup(app.kill)
        app.wait_window()
        for host in ("app.tessaly.example", "outside.example"):
            found = server.wait_for_report(
                "keyRoutes", predicate=lambda r, h=host: r["data"]["host"] == h, timeout=60)["data"]
            with self.subTest(document=host):
                print(f"\n{host}: candidates tried per route {found['tried']}")
                self.assertTrue(found["endpointBlocked"])
                self.assertEqual(found["leaked"], {name: False for name in found["leaked"]})
                self.assertEqual(len(found["leaked"]), 7)
        self.assertEqual(self.env.recorded_urls(), [])


def rss_mb(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def main_thread_seconds(pid):
    """CPU time the process's main thread (which runs the window) has used."""
    with open(f"/proc/{pid}/task/{pid}/stat", encoding="ascii") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class BridgeFloodTest(E2ETestCase):
    """A page that floods the bridge costs the program's own process a bounded amount of
    memory and of its main thread's time (which also runs the window)."""

    MESSAGES = 40  # of 64 MiB each, without the key, on each way onto the message channel
    KEYED = 4      # calls with 64 MiB of arguments that take the message channel
    FULL = 400     # messages just under the size of a call, all at once, without the key
    CALLS = 400    # concurrent keyed calls with 1 MiB of arguments each, to the call endpoint
    LONG = 4       # calls with a 48 MiB command, then with 48 MiB callback numbers

    def test_flood_of_large_messages_and_calls(self):
        server = self.env.server
        go = threading.Event()
        server.add_page("/bridge/go", lambda req: Response("go", content_type="text/plain")
                        if go.wait(120) else Response("", status=504))
        server.add_page("/inbox", redirect(
            f"/bridge/flood.html?messages={self.MESSAGES}&keyed={self.KEYED}&full={self.FULL}"
            f"&calls={self.CALLS}&long={self.LONG}"))
        app = self.launch("tessaly")
        self.addCleanup(app.kill)
        self.addCleanup(go.set)
        app.wait_window()
        server.wait_for_report("load", timeout=30)
        app.wait_painted()

        # Per phase: the RSS it started from, its peak and the main thread's time in it.
        phases = []
        lock = threading.Lock()

        def begin():
            with lock:
                rss = rss_mb(app.pid)
                phases.append({"start": rss, "peak": rss, "busy": main_thread_seconds(app.pid)})

        def end():
            with lock:
                phases[-1]["busy"] = main_thread_seconds(app.pid) - phases[-1]["busy"]

        def next_phase(req):
            end()
            begin()
            return Response("next", content_type="text/plain")

        server.add_page("/bridge/next", next_phase)
        stop = threading.Event()

        def sample():
            while not stop.is_set():
                rss = rss_mb(app.pid)
                with lock:
                    phases[-1]["peak"] = max(phases[-1]["peak"], rss)
                time.sleep(0.02)

        begin()
        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        go.set()
        found = server.wait_for_report("flood", timeout=300)["data"]
        stop.set()
        sampler.join()
        end()
        app.wait_painted(name="after_flood")  # the window still draws
        names = ("large messages", "keyless endpoint bodies", "full-size messages", "endpoint calls",
                 "long commands", "long callback numbers")
        phases[-1]["end"] = rss_mb(app.pid)
        for name, phase, after in zip(names, phases, [p["start"] for p in phases[1:]] + [phases[-1]["end"]]):
            print(f"\n{name}: from {phase['start']:.0f} MB to a peak of {phase['peak']:.0f} MB "
                  f"(+{phase['peak'] - phase['start']:.0f} MB), {after:.0f} MB after, "
                  f"main thread busy {phase['busy']:.1f} s")

        too_large = "call refused: request too large"
        # A page's world has no way of its own to the engine's handler.
        self.assertFalse(found["engineHandler"])
        self.assertEqual(found["large"], {"ipc": {too_large: self.MESSAGES},
                                          "event": {too_large: self.MESSAGES},
                                          "keyed": {too_large: self.KEYED}})
        self.assertEqual(found["keylessBodies"], {"failed": self.MESSAGES})
        self.assertEqual(found["full"], {too_large: self.FULL})
        refused = {too_large, "Command plugin:opener|open_url not allowed by ACL"}
        self.assertLessEqual(set(found["endpoint"]), refused)
        self.assertEqual(sum(found["endpoint"].values()), self.CALLS)
        # A call is measured whole, its command and callback numbers with its arguments.
        self.assertEqual(found["longCommand"], {too_large: self.LONG})
        self.assertEqual(found["longCallbacks"], {too_large: self.LONG})
        self.assertEqual(len(phases), len(names))
        for name, phase in zip(names, phases):
            with self.subTest(phase=name):
                self.assertLess(phase["peak"] - phase["start"], 100)
        self.assertIsNone(app.returncode)
