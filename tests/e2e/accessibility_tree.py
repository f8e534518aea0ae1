#!/usr/bin/python3
"""Reads the accessibility bus as assistive tools do and prints it as JSON.

    accessibility_tree.py    (DBUS_SESSION_BUS_ADDRESS names the session bus)

Prints {"applications": [...], "web_roots": [...]}: the applications the registry
lists, each with its whole tree as a screen reader walks it from the desktop, and
every tree the engine's content processes publish under /org/a11y/webkit/accessible
on the bus, wherever (or whether) it hangs. A node is {"role", "name", "description",
"states", "interfaces", "bus", "path", "pid", "children"} (web roots add "parent").

Over plain D-Bus calls, so that nothing is cached between two readings.
"""

import json
import sys
import xml.etree.ElementTree as ET

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

ACCESSIBLE = "org.a11y.atspi.Accessible"
WEB_ROOTS = "/org/a11y/webkit/accessible"
MAX_NODES = 3000
TIMEOUT_MS = 3000


class Bus:
    def __init__(self, connection):
        self.connection = connection
        self.pids = {}

    def call(self, name, path, interface, method, args=None, reply="(v)"):
        return self.connection.call_sync(name, path, interface, method, args,
                                         GLib.VariantType(reply), Gio.DBusCallFlags.NONE,
                                         TIMEOUT_MS, None).unpack()

    def pid(self, name):
        if name not in self.pids:
            try:
                self.pids[name] = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus",
                                            "GetConnectionUnixProcessID",
                                            GLib.Variant("(s)", (name,)), "(u)")[0]
            except GLib.Error:
                self.pids[name] = None
        return self.pids[name]

    def prop(self, name, path, prop):
        return self.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (ACCESSIBLE, prop)))[0]

    def node(self, name, path, budget):
        budget[0] -= 1
        node = {"bus": name, "path": path, "pid": self.pid(name)}
        try:
            role = self.call(name, path, ACCESSIBLE, "GetRole", None, "(u)")[0]
            node["role"] = Atspi.role_get_name(Atspi.Role(role)) if role else "invalid"
            node["name"] = self.prop(name, path, "Name")
            node["description"] = self.prop(name, path, "Description")
            bits = self.call(name, path, ACCESSIBLE, "GetState", None, "(au)")[0]
            node["states"] = sorted(
                Atspi.StateType(i).value_nick for i in range(64)
                if i < Atspi.StateType.LAST_DEFINED and bits[i // 32] & (1 << (i % 32)))
            node["interfaces"] = sorted(i.rsplit(".", 1)[-1] for i in self.call(
                name, path, ACCESSIBLE, "GetInterfaces", None, "(as)")[0])
            children = self.call(name, path, ACCESSIBLE, "GetChildren", None, "(a(so))")[0]
        except GLib.Error as e:
            node["error"] = e.message
            children = []
        node["children"] = [self.node(n, p, budget) for n, p in children
                            if budget[0] > 0 and p != "/org/a11y/atspi/null"]
        return node

    def web_roots(self, budget):
        names = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "ListNames", None, "(as)")[0]
        roots = []
        for name in names:
            if not name.startswith(":"):
                continue
            try:
                xml = self.call(name, WEB_ROOTS, "org.freedesktop.DBus.Introspectable",
                                "Introspect", None, "(s)")[0]
            except GLib.Error:
                continue
            for child in ET.fromstring(xml).findall("node"):
                path = f"{WEB_ROOTS}/{child.get('name')}"
                root = self.node(name, path, budget)
                try:
                    root["parent"] = list(self.prop(name, path, "Parent"))
                except GLib.Error as e:
                    root["parent"] = ["", e.message]
                roots.append(root)
        return roots


def main():
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                None, GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE,
                                TIMEOUT_MS, None).unpack()[0]
    connection = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    bus = Bus(connection)
    budget = [MAX_NODES]
    desktop = bus.node("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", budget)
    json.dump({"applications": desktop["children"], "web_roots": bus.web_roots(budget)},
              sys.stdout)


if __name__ == "__main__":
    main()
