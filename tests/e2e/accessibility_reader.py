#!/usr/bin/python3
"""Reads a program's widgets through the accessibility bus, as a screen reader does.

    accessibility_reader.py APP_NAME dump
        prints the application's tree as JSON: {role, name, description, visible, states, children}
    accessibility_reader.py APP_NAME press ROW_NAME BUTTON_NAME
        runs the default action of the button named BUTTON_NAME inside the list item
        named ROW_NAME; exits 1 when there is none
    accessibility_reader.py APP_NAME activate ROLE NAME
        runs the default action of the first visible node with that role and name
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def application(name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == name:
            return app
    return None


def describe(node, depth=0):
    states = node.get_state_set()
    out = {"role": node.get_role_name(), "name": (node.get_name() or "").strip(),
           "description": node.get_description() or "",
           "visible": states.contains(Atspi.StateType.VISIBLE),
           "states": [Atspi.StateType(s).value_nick for s in states.get_states()],
           "children": []}
    if depth < 40:
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                out["children"].append(describe(child, depth + 1))
    return out


def find(node, predicate):
    if predicate(node):
        return node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            found = find(child, predicate)
            if found is not None:
                return found
    return None


def main(app_name, command, *args):
    app = application(app_name)
    if app is None:
        print("null")
        return 0
    if command == "dump":
        print(json.dumps(describe(app)))
        return 0
    if command == "activate":
        role, name = args
        node = find(app, lambda n: n.get_role_name() == role and (n.get_name() or "").strip() == name
                    and n.get_state_set().contains(Atspi.StateType.VISIBLE))
        if node is None:
            return 1
        node.get_action_iface().do_action(0)
        return 0
    row_name, button_name = args
    row = find(app, lambda n: n.get_role_name() == "list item" and (n.get_name() or "").strip() == row_name)
    # GTK 4.8 names a button by its label twice over ("Open Open").
    button = row and find(row, lambda n: n.get_role_name() in ("push button", "button")
                          and (n.get_name() or "").strip() in (button_name, f"{button_name} {button_name}"))
    if button is None:
        return 1
    button.get_action_iface().do_action(0)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
