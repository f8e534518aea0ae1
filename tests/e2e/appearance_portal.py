#!/usr/bin/python3
"""A stand-in for the desktop's settings portal on the test's session bus: answers
org.freedesktop.portal.Settings.Read for org.freedesktop.appearance color-scheme.

    appearance_portal.py SCHEME [DELAY]
        SCHEME: 0 no preference, 1 dark, 2 light. Prints "ready" once on the bus; with a
        DELAY in seconds, answers that late, like a desktop service that hangs, and prints
        "answered" as it does. Each line on its standard input is a new SCHEME: the portal
        answers with it from then on, announces it (SettingChanged) and prints "changed".
"""

import sys

from gi.repository import Gio, GLib

INTERFACE = """<node><interface name="org.freedesktop.portal.Settings">
  <method name="Read">
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
  </method>
  <signal name="SettingChanged">
    <arg type="s"/><arg type="s"/><arg type="v"/>
  </signal>
</interface></node>"""


def main(scheme, delay):
    current = [scheme]
    bus = []

    def answer(invocation):
        # Read answers with the value wrapped in one more variant.
        invocation.return_value(
            GLib.Variant("(v)", (GLib.Variant("v", GLib.Variant("u", current[0])),)))
        if delay:
            print("answered", flush=True)
        return GLib.SOURCE_REMOVE

    def on_call(connection, sender, path, interface, method, params, invocation):
        namespace, key = params.unpack()
        if (namespace, key) != ("org.freedesktop.appearance", "color-scheme"):
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", key)
        elif delay:
            GLib.timeout_add(int(delay * 1000), answer, invocation)
        else:
            answer(invocation)

    def on_input(stream, condition):
        line = sys.stdin.readline()
        if not line:
            return GLib.SOURCE_REMOVE
        current[0] = int(line)
        bus[0].emit_signal(None, "/org/freedesktop/portal/desktop",
                           "org.freedesktop.portal.Settings", "SettingChanged",
                           GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme",
                                                  GLib.Variant("u", current[0]))))
        bus[0].flush_sync(None)
        print("changed", flush=True)
        return GLib.SOURCE_CONTINUE

    def on_bus(connection, name):
        bus.append(connection)
        GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()),
                          GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                          on_input)
        node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
        connection.register_object("/org/freedesktop/portal/desktop", node.interfaces[0],
                                   on_call, None, None)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop",
                     Gio.BusNameOwnerFlags.NONE, on_bus,
                     lambda *a: print("ready", flush=True), lambda *a: sys.exit(1))
    GLib.MainLoop().run()


if __name__ == "__main__":
    main(int(sys.argv[1]), float(sys.argv[2]) if len(sys.argv) > 2 else 0)
