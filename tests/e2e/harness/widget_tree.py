"""The accessibility bus of an Environment and the program's widgets as it shows them.

    accessibility.start_bus(env)              # before launching: GTK looks for it at start
    nodes = accessibility.tree(env, app)      # [{depth, role, name, description, visible,
                                              #   extents, ...}]

The tree is read with GI's Atspi in a fresh process each time (Atspi caches what it has
seen). Run as a script, `accessibility.py dump PID` prints that process's tree as JSON.
"""

import json
import os
import subprocess
import sys
import time

HERE = os.path.abspath(__file__)


def start_bus(env, timeout=10.0):
    """Starts the accessibility bus launcher on the environment's session bus and waits
    until it answers; it ends with the environment."""
    environ = env.program_environment()
    with open(os.path.join(env.artifacts, "at-spi.log"), "w") as log:
        proc = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                env=environ, stdout=log, stderr=log, stdin=subprocess.DEVNULL)
    env._procs.append(proc)
    deadline = time.monotonic() + timeout
    while True:
        answer = subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus",
                                 "--object-path", "/org/a11y/bus", "--method",
                                 "org.a11y.Bus.GetAddress"], env=environ, capture_output=True,
                                text=True, timeout=10)
        if answer.returncode == 0:
            return
        if time.monotonic() > deadline:
            raise TimeoutError(f"accessibility bus: no answer after {timeout} s: {answer.stderr}")
        time.sleep(0.05)


def tree(env, app):
    """The program's accessible objects, depth first."""
    out = subprocess.run(["/usr/bin/python3", HERE, "dump", str(app.proc.pid)],
                         env=env.program_environment(), capture_output=True, text=True,
                         timeout=20)
    if out.returncode != 0:
        raise RuntimeError(f"reading the accessibility tree failed: {out.stderr[-2000:]}")
    return json.loads(out.stdout)


def wait_for(env, app, predicate, timeout=20.0, what="accessible object"):
    """Polls the tree until predicate(nodes) returns something true; returns it."""
    deadline = time.monotonic() + timeout
    while True:
        nodes = tree(env, app)
        found = predicate(nodes)
        if found:
            return found
        if time.monotonic() > deadline:
            shown = [(n["role"], n["name"]) for n in nodes if n["showing"]]
            raise TimeoutError(f"no {what} after {timeout} s; showing: {shown}")
        time.sleep(0.2)


def _dump(pid):
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    found = []

    def extents(node):
        """x, y, width, height in the window's logical pixels, or None."""
        try:
            box = node.get_extents(Atspi.CoordType.WINDOW)
        except Exception:  # no component interface
            return None
        return [box.x, box.y, box.width, box.height]

    def walk(node, depth):
        states = node.get_state_set()
        found.append({"depth": depth, "role": node.get_role_name(), "name": node.get_name(),
                      "description": node.get_description(),
                      "showing": states.contains(Atspi.StateType.SHOWING),
                      "visible": states.contains(Atspi.StateType.VISIBLE),
                      "focused": states.contains(Atspi.StateType.FOCUSED),
                      "extents": extents(node)})
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                walk(child, depth + 1)

    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(i)
        if application is not None and application.get_process_id() == pid:
            walk(application, 0)
    print(json.dumps(found))


if __name__ == "__main__" and sys.argv[1:2] == ["dump"]:
    _dump(int(sys.argv[2]))
