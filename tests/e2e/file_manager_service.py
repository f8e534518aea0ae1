#!/usr/bin/python3
"""A stand-in for the desktop's file manager (org.freedesktop.FileManager1) on the test's
session bus: appends every call to a log, one JSON object a line.

    file_manager_service.py LOG    (prints "ready" once it owns the name)
"""

import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowItemProperties">
    <arg type="as" direction="in"/><arg type="s" direction="in"/>
  </method>
</interface></node>"""


def main(log_path):
    log = open(log_path, "a", buffering=1)

    def on_call(connection, sender, path, interface, method, params, invocation):
        uris, startup_id = params.unpack()
        log.write(json.dumps({"method": method, "uris": uris}) + "\n")
        invocation.return_value(None)

    def on_bus(connection, name):
        node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
        connection.register_object("/org/freedesktop/FileManager1", node.interfaces[0], on_call,
                                   None, None)

    def on_name(connection, name):
        print("ready", flush=True)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1",
                     Gio.BusNameOwnerFlags.NONE, on_bus, on_name, lambda *a: sys.exit(1))
    GLib.MainLoop().run()


if __name__ == "__main__":
    main(sys.argv[1])
