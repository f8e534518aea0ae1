"""The window comes back by itself once the service can be reached again: on the backoff
schedule, at once when the network returns or the machine wakes; Try Again loads the
failed address. Times are measured and written to the test's output."""

import os
import subprocess
import sys
import time

from harness import E2ETestCase, Response, SERVICE_HOST, SERVICE_URL, widget_tree as accessibility, net
from harness.session import DBUS_CONFIG, _read_line
from test_load_failures import failure_page


# Stands in for the login manager: says the machine goes to sleep and wakes up again.
LOGIN_MANAGER = """
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SYSTEM)
bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "RequestName", GLib.Variant("(su)", ("org.freedesktop.login1", 4)), None,
              Gio.DBusCallFlags.NONE, -1, None)
for sleeping in (True, False):
    bus.emit_signal(None, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                    "PrepareForSleep", GLib.Variant("(b)", (sleeping,)))
bus.flush_sync(None)
"""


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

    def start_system_bus(self):
        """A bus of the test's own in the system bus's place; returns its address."""
        folder = os.path.join(self.env.root, "system-bus")
        os.makedirs(folder)
        config = os.path.join(folder, "bus.conf")
        with open(config, "w") as f:
            f.write(DBUS_CONFIG.format(socket=os.path.join(folder, "socket")))
        r, w = os.pipe()
        proc = subprocess.Popen(["dbus-daemon", "--config-file", config, "--nofork",
                                 f"--print-address={w}"], pass_fds=[w],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        self.env._procs.append(proc)
        try:
            return _read_line(r, 10, "system bus")
        finally:
            os.close(r)

    def test_waking_from_sleep_is_tried_at_once(self):
        server = self.env.server
        system_bus = self.start_system_bus()
        server.stop_listening()
        app = self.launch(env={"DBUS_SYSTEM_BUS_ADDRESS": system_bus})
        with app:
            app.wait_window()
            self.wait_for_failure_page(app)
            failed = time.monotonic()
            time.sleep(max(0.0, failed + 8 - time.monotonic()))  # the next try is due at 17 s
            server.start_listening()
            asked = time.monotonic()
            subprocess.run(["/usr/bin/python3", "-c", LOGIN_MANAGER], check=True, timeout=20,
                           env={**os.environ, "DBUS_SYSTEM_BUS_ADDRESS": system_bus})
            woke = time.monotonic()  # the signals are out once the stand-in has ended
            report = server.wait_for_report("load", since=asked, timeout=20)
            note("machine awake to load", report["t"] - woke)
            self.assertLess(report["t"] - woke, 3.0, "not tried at once")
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
