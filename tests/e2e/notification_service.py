#!/usr/bin/python3
"""A stand-in for the desktop's notification service (org.freedesktop.Notifications) on
the test's session bus: answers like a notification daemon and appends every Notify call
to a log, one JSON object a line (its hints with their plain values; others
shortened to their first characters).

    notification_service.py LOG    (prints "ready" once it owns the name)

Each line "click ID" on its standard input is the user clicking notification ID, as a
notification server reports it: under Wayland (WAYLAND_DISPLAY set) it first asks the
compositor for an activation token and sends it (ActivationToken), then the click
(ActionInvoked "default"); it prints "clicked" and the token.
"""

import json
import os
import sys

from gi.repository import Gio, GLib

INTERFACE = """<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
    <arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""


def main(log_path):
    log = open(log_path, "a", buffering=1)
    counter = [0]

    def on_call(connection, sender, path, interface, method, params, invocation):
        if method == "Notify":
            app, _, icon, summary, body, actions, hints, timeout = params.unpack()
            counter[0] += 1
            plain = {k: v if isinstance(v, (str, int, bool)) else repr(v)[:80]
                     for k, v in hints.items()}
            log.write(json.dumps({"app": app, "icon": icon, "summary": summary, "body": body,
                                  "actions": actions, "hints": plain, "id": counter[0]}) + "\n")
            invocation.return_value(GLib.Variant("(u)", (counter[0],)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "actions"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("e2e", "tessaly", "1", "1.2")))
        else:
            invocation.return_value(None)

    bus = []

    def emit(signal, signature, values):
        bus[0].emit_signal(None, "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", signal,
                           GLib.Variant(signature, values))

    def on_input(stream, condition):
        line = sys.stdin.readline()
        if not line:
            return GLib.SOURCE_REMOVE
        command, notification = line.split()
        assert command == "click", line
        token = ""
        if os.environ.get("WAYLAND_DISPLAY"):
            sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
            from harness.activation_token import activation_token
            token = activation_token(os.environ["WAYLAND_DISPLAY"],
                                     os.environ["XDG_RUNTIME_DIR"])
            emit("ActivationToken", "(us)", (int(notification), token))
        emit("ActionInvoked", "(us)", (int(notification), "default"))
        bus[0].flush_sync(None)
        print("clicked", token, flush=True)
        return GLib.SOURCE_CONTINUE

    def on_bus(connection, name):
        bus.append(connection)
        GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()),
                          GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                          on_input)
        node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
        connection.register_object("/org/freedesktop/Notifications", node.interfaces[0],
                                   on_call, None, None)

    def on_name(connection, name):
        print("ready", flush=True)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications",
                     Gio.BusNameOwnerFlags.NONE, on_bus, on_name, lambda *a: sys.exit(1))
    GLib.MainLoop().run()


if __name__ == "__main__":
    main(sys.argv[1])
