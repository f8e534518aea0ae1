"""The X desktop of a test: an Xvfb screen, driven with xdotool and libX11 and
captured with ImageMagick. There is no window manager: positions and sizes are the
program's own, in physical pixels."""

import os
import re
import subprocess

from . import screenshot, xlib

SCREEN = (3840, 2160)


class XScreen:
    name = "x11"

    def __init__(self, env, display=None):
        self.env = env
        self.display = display

    def start(self):
        if self.display is None:
            number = next(n for n in range(10, 100) if not os.path.exists(f"/tmp/.X{n}-lock"))
            xvfb = self.env.start_helper(
                "xvfb", ["Xvfb", f":{number}", "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                         "-nolisten", "tcp", "-noreset", "-dpi", "96", "-displayfd", "{fd}"],
                ready="line")
            self.display = ":" + xvfb.line
        return self

    def tool_environment(self):
        env = {k: v for k, v in os.environ.items() if k in ("PATH", "HOME", "XAUTHORITY")}
        env["DISPLAY"] = self.display
        return env

    def _x(self, *argv, timeout=10):
        return subprocess.run(argv, capture_output=True, text=True, timeout=timeout, check=True,
                              env=self.tool_environment()).stdout

    # -- launching
    def program_environment(self, environ, scale):
        environ["DISPLAY"] = self.display
        environ.pop("WAYLAND_DISPLAY", None)
        environ["GDK_BACKEND"] = "x11"
        if scale is not None:
            environ["GDK_SCALE"] = str(scale)

    def before_launch(self, scale):
        pass

    # -- windows, by X window id
    def windows(self, pid):
        """The program's visible top-level windows (by _NET_WM_PID)."""
        res = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                             capture_output=True, text=True, timeout=10,
                             env=self.tool_environment())
        return [int(w) for w in res.stdout.split()]

    def title(self, window):
        """The title as a window manager reads it: _NET_WM_NAME (UTF-8), or WM_NAME
        (Latin-1) when that is missing."""
        value = xlib.window_text_property(self.display, window, "_NET_WM_NAME")
        if value is not None:
            return value.decode("utf-8")
        value = xlib.window_text_property(self.display, window, "WM_NAME")
        return None if value is None else value.decode("latin-1")

    def app_id(self, window):
        """The class part of WM_CLASS, which desktops match with a desktop entry."""
        value = xlib.window_text_property(self.display, window, "WM_CLASS")
        if value is None:
            return None
        parts = value.split(b"\0")
        return parts[1].decode("latin-1") if len(parts) > 1 else None

    def geometry(self, window):
        """(x, y, width, height) of the window in physical pixels, from xwininfo."""
        out = self._x("xwininfo", "-id", str(window))
        get = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", out).group(1))
        return (get("Absolute upper-left X"), get("Absolute upper-left Y"),
                get("Width"), get("Height"))

    def size_hints(self, window):
        """WM_NORMAL_HINTS as a dict: "minimum size", "maximum size", ... -> (w, h)."""
        out = self._x("xprop", "-id", str(window), "WM_NORMAL_HINTS")
        return {m.group(1): (int(m.group(2)), int(m.group(3)))
                for m in re.finditer(r"program specified ([\w ]+?): (\d+) by (\d+)", out)}

    def resize(self, window, width, height):
        """As a window manager would: within the window's minimum and maximum size hints.
        Bare X enforces neither; GTK then answers an undersized window by resizing itself,
        but under heavy load it sometimes left the window undersized, which no desktop
        with a window manager ever shows."""
        hints = self.size_hints(window)
        low_width, low_height = hints.get("minimum size", (0, 0))
        high_width, high_height = hints.get("maximum size", (width, height))
        width = max(low_width, min(width, high_width))
        height = max(low_height, min(height, high_height))
        self._x("xdotool", "windowsize", str(window), str(width), str(height))

    def click(self, window, x, y, button=1, modifiers=()):
        argv = ["xdotool", "mousemove", "--window", str(window), str(int(x)), str(int(y))]
        for m in modifiers:
            argv += ["keydown", m]
        argv += ["click", str(button)]
        for m in reversed(modifiers):
            argv += ["keyup", m]
        self._x(*argv)

    def key(self, window, *keys):
        """Real key events go to the window under the pointer: it moves there first."""
        self._x("xdotool", "mousemove", "--window", str(window), "5", "5", "key", *keys)

    def type_text(self, window, text):
        self._x("xdotool", "mousemove", "--window", str(window), "5", "5", "type", text)

    def close(self, window):
        xlib.send_delete_window(self.display, window)

    def screenshot(self, window="root"):
        return screenshot.capture(self.display, window)

    def describe(self):
        return f"Xvfb on {self.display}"
