"""A headless Wayland desktop for a test: sway with a virtual pointer, wtype for keys
and grim for screenshots.

sway refuses to run as root, so it runs as nobody (uid 65534) in a folder of its own;
root clients (the program, grim, wtype) still reach its socket. sway's windows float at
the size their client asks for, with no borders, so a window's size is the program's
own. Positions and sizes are in logical pixels here; the output's scale is set before
each launch.
"""

import glob
import json
import os
import shutil
import subprocess
import tempfile

from . import screenshot
from .virtual_pointer import VirtualPointer

NOBODY = 65534
# Physical size of the output; the layout is this divided by the scale.
OUTPUT = (3840, 2160)

CONFIG = """xwayland disable
output HEADLESS-1 resolution {width}x{height} scale 1
default_border none
default_floating_border none
for_window [app_id=".*"] floating enable
"""

# wtype takes modifiers apart from keys; the names xdotool and the harness use.
MODIFIERS = {"ctrl": "ctrl", "control": "ctrl", "shift": "shift", "alt": "alt",
             "super": "logo", "logo": "logo"}


class SwayScreen:
    name = "wayland"

    def __init__(self, env):
        self.env = env
        self.scale = 1
        self.pointer = None

    # -- lifecycle
    def start(self):
        env = self.env
        # A folder of nobody's own: the program's runtime folder stays private to it.
        self.folder = tempfile.mkdtemp(prefix="sway-", dir="/tmp")
        env.add_cleanup(lambda: shutil.rmtree(self.folder, ignore_errors=True))
        runtime = os.path.join(self.folder, "runtime")
        os.makedirs(runtime, mode=0o700)
        config = os.path.join(self.folder, "sway.conf")
        with open(config, "w") as f:
            f.write(CONFIG.format(width=OUTPUT[0], height=OUTPUT[1]))
        for path in (self.folder, runtime, config):
            os.chown(path, NOBODY, NOBODY)
        os.chmod(self.folder, 0o755)
        self.ipc = os.path.join(runtime, "sway-ipc.sock")
        self.environ = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": self.folder,
                        "XDG_RUNTIME_DIR": runtime, "SWAYSOCK": self.ipc,
                        "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
                        "WLR_RENDERER": "pixman"}
        env.start_helper("sway", ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}",
                                  "--clear-groups", "sway", "-c", config],
                         environ=self.environ, ready=self._answers)
        sockets = [p for p in glob.glob(os.path.join(runtime, "wayland-*"))
                   if not p.endswith(".lock")]
        if len(sockets) != 1:
            raise RuntimeError(f"sway: expected one Wayland socket, found {sockets}")
        # The program's clients find the socket in their own runtime folder, by a name:
        # the engine's sandbox lets its content processes see that place alone.
        self.display = os.path.basename(sockets[0])
        os.link(sockets[0], os.path.join(env.dirs["XDG_RUNTIME_DIR"], self.display))
        self.pointer = VirtualPointer(self.display, env.dirs["XDG_RUNTIME_DIR"],
                                      self.layout_size())
        env.add_cleanup(self.pointer.close)
        return self

    def _answers(self):
        return self.msg("-t", "get_version", check=False).returncode == 0

    def msg(self, *args, check=True):
        return subprocess.run(["swaymsg", *args], capture_output=True, text=True, timeout=10,
                              env=self.environ, check=check)

    def tool_environment(self):
        return {"PATH": "/usr/local/bin:/usr/bin:/bin", "WAYLAND_DISPLAY": self.display,
                "XDG_RUNTIME_DIR": self.env.dirs["XDG_RUNTIME_DIR"]}

    # -- launching
    def program_environment(self, environ, scale):
        environ.pop("DISPLAY", None)
        environ.update(WAYLAND_DISPLAY=self.display, GDK_BACKEND="wayland")

    def before_launch(self, scale):
        """The scale is the output's: set it before the program starts."""
        scale = scale or 1
        if scale != self.scale:
            self.msg("output", "HEADLESS-1", "scale", str(scale))
            self.scale = scale
            self.pointer.extent = self.layout_size()

    def layout_size(self):
        return (OUTPUT[0] // self.scale, OUTPUT[1] // self.scale)

    # -- windows, by sway's container id
    def _views(self):
        tree = json.loads(self.msg("-r", "-t", "get_tree").stdout)
        found, stack = [], [tree]
        while stack:
            node = stack.pop()
            if node.get("pid") and node.get("type") in ("con", "floating_con"):
                found.append(node)
            stack.extend(node.get("nodes", []) + node.get("floating_nodes", []))
        return found

    def view(self, window):
        for node in self._views():
            if node["id"] == window:
                return node
        raise LookupError(f"no window {window} on the Wayland desktop")

    def windows(self, pid):
        # Oldest first: sway numbers containers as it makes them.
        return sorted(n["id"] for n in self._views() if n["pid"] == pid and n.get("visible"))

    def title(self, window):
        return self.view(window).get("name")

    def app_id(self, window):
        return self.view(window).get("app_id")

    def geometry(self, window):
        """(x, y, width, height) of the window's inner area in physical pixels."""
        node = self.view(window)
        rect, inner = node["rect"], node["window_rect"]
        return tuple(v * self.scale for v in (rect["x"] + inner["x"], rect["y"] + inner["y"],
                                              inner["width"], inner["height"]))

    def resize(self, window, width, height):
        self.msg(f"[con_id={window}]", "resize", "set", "width", f"{width // self.scale} px",
                 "height", f"{height // self.scale} px")

    def click(self, window, x, y, button=1, modifiers=()):
        """x, y in physical pixels within the window."""
        if modifiers:
            # wtype holds a modifier only while it runs, with nothing to tell when it is down.
            raise NotImplementedError("modified clicks are tested under X only")
        left, top = self.geometry(window)[:2]
        self.pointer.click((left + x) / self.scale, (top + y) / self.scale, button)

    def key(self, window, *keys):
        """Keys as xdotool names them ("ctrl+equal", "F5", "Return"); the focused window
        (sway focuses the newest) gets them."""
        # wtype's virtual keyboard loses its first key unless it waits a moment.
        argv = ["wtype", "-s", "150"]
        for combo in keys:
            *mods, key = combo.split("+")
            mods = [MODIFIERS[m.lower()] for m in mods]
            for m in mods:
                argv += ["-M", m]
            argv += ["-k", key]
            for m in reversed(mods):
                argv += ["-m", m]
        subprocess.run(argv, check=True, timeout=20, env=self.tool_environment(),
                       capture_output=True)

    def type_text(self, window, text):
        subprocess.run(["wtype", "-s", "150", text], check=True, timeout=20,
                       env=self.tool_environment(), capture_output=True)

    def close(self, window):
        """What a desktop does when the user closes the window: xdg_toplevel.close."""
        self.msg(f"[con_id={window}]", "kill")

    def screenshot(self, window="root"):
        argv = ["grim", "-t", "ppm"]
        if window != "root":
            x, y, width, height = self.geometry(window)
            s = self.scale
            argv += ["-g", f"{x // s},{y // s} {width // s}x{height // s}"]
        out = subprocess.run(argv + ["-"], check=True, capture_output=True, timeout=20,
                             env=self.tool_environment()).stdout
        return screenshot.parse_ppm(out)

    def describe(self):
        return f"sway on {self.display}"
