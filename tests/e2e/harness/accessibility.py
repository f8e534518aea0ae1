"""The desktop's accessibility bus in a test, and the trees assistive tools read on it.

    bus = AccessibilityBus(env)               # before launching the program
    app = env.launch(); ...
    tree = bus.read()                         # a fresh reading (accessibility_tree.py)
    window = bus.application_of(tree, app)    # what a screen reader walks
    pages = bus.web_roots_of(tree, app)       # what the engine publishes on the bus

A node is a dict: role, name, states, interfaces, children (see accessibility_tree.py).
"""

import json
import os
import subprocess
import sys
import time

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
READER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                      "accessibility_tree.py")


class AccessibilityBus:
    def __init__(self, env):
        self.env = env
        # With the test's session bus and runtime folder, the bus's socket lands in the
        # test's own folders.
        env.start_helper("at-spi-bus", [LAUNCHER, "--launch-immediately"], ready=self._answers)

    def _answers(self):
        return subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
             "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"],
            env=self.env.program_environment(), capture_output=True, timeout=10).returncode == 0

    def read(self):
        out = subprocess.run([sys.executable, READER], env=self.env.program_environment(),
                             capture_output=True, text=True, timeout=60)
        if out.returncode != 0:
            raise RuntimeError(f"reading the accessibility bus failed:\n{out.stderr[-3000:]}")
        return json.loads(out.stdout)

    @staticmethod
    def application_of(tree, program):
        for app in tree["applications"]:
            if app["pid"] == program.pid:
                return app
        return None

    @staticmethod
    def web_roots_of(tree, program):
        """The trees published by the program's content processes (their bus
        connections belong to processes descending from the program)."""
        return [root for root in tree["web_roots"] if _descends_from(root["pid"], program.pid)]

    def wait_for(self, found, timeout=20.0, what="the accessibility tree"):
        """Reads the bus until found(tree) returns something true; returns that."""
        deadline = time.monotonic() + timeout
        while True:
            tree = self.read()
            result = found(tree)
            if result:
                return result
            if time.monotonic() > deadline:
                raise TimeoutError(f"{what} not seen after {timeout} s; last reading:\n"
                                   + "\n".join(format_tree(a) for a in tree["applications"]))
            time.sleep(0.1)


def _descends_from(pid, ancestor):
    while pid and pid > 1:
        if pid == ancestor:
            return True
        try:
            with open(f"/proc/{pid}/stat") as f:
                pid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError):
            return False
    return False


def walk(node):
    yield node
    for child in node.get("children", []):
        yield from walk(child)


def find_all(node, role=None, name=None):
    return [n for n in walk(node) if (role is None or n.get("role") == role)
            and (name is None or n.get("name") == name)]


def format_tree(node, depth=0, states=("focusable",)):
    """One line a node, indented, as a screen reader's tree view shows it."""
    shown = [s for s in node.get("states", []) if s in states]
    line = "  " * depth + f"[{node.get('role')}] {node.get('name', '')!r}"
    if shown:
        line += " (" + ", ".join(shown) + ")"
    return "\n".join([line] + [format_tree(c, depth + 1, states)
                               for c in node.get("children", [])])
