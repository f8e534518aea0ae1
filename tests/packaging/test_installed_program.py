"""The program as the Debian package installs it, run from the unpacked package: it
must find its web process module and its icons in that tree, not in the build tree.

Run by run_e2e.py with `--program tessaly=<root>/usr/bin/tessaly`.
"""

import configparser
import os
import re

from harness import SERVICE_HOST, E2ETestCase, programs, xlib
from test_manifest import decode_png_rgba

IDENTIFIER = "com.orvanta.tessaly.desktop"


def installed_root():
    """The folder the package was unpacked into: <root>/usr/bin/tessaly."""
    return os.path.dirname(os.path.dirname(os.path.dirname(programs()["tessaly"])))


def desktop_entry():
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(os.path.join(installed_root(), "usr/share/applications", IDENTIFIER + ".desktop"))
    return parser["Desktop Entry"]


def premultiplied_argb(png_path):
    """The PNG's pixels as the toolkit hands them to the window manager: ARGB values with
    the colours multiplied by their alpha."""
    with open(png_path, "rb") as f:
        width, height, rows = decode_png_rgba(f.read())
    pixels = []
    for row in rows:
        for x in range(width):
            r, g, b, a = row[x * 4:x * 4 + 4]
            pixels.append([a] + [round(c * a / 255) for c in (r, g, b)])
    return width, height, pixels


class InstalledProgramTest(E2ETestCase):
    def window_icon(self, app, size):
        """The image of the window's _NET_WM_ICON that is `size` pixels square, or else its
        first: (width, height, [A, R, G, B]...). The window lists one image per size."""
        out = app.env.screen._x("xprop", "-id", str(app.window), "-notype", "-f", "_NET_WM_ICON", "32c",
                     "=$0+", "_NET_WM_ICON")
        values = [int(v) for v in out.split("=", 1)[1].split(",")] if "=" in out else [0, 0]
        images, at = [], 0
        while at + 2 <= len(values):
            width, height = values[at], values[at + 1]
            images.append((width, height, values[at + 2:at + 2 + width * height]))
            at += 2 + width * height
        width, height, data = next((image for image in images if image[:2] == (size, size)),
                                   images[0])
        pixels = [[(v >> shift) & 0xFF for shift in (24, 16, 8, 0)] for v in data]
        return width, height, pixels

    def startup_id(self, app):
        """_NET_STARTUP_ID of the window, or else of its client leader, where the toolkit
        puts it for all of its windows; window managers look in both places."""
        own = xlib.window_text_property(self.env.display, app.window, "_NET_STARTUP_ID")
        if own is not None:
            return own
        leader = app.env.screen._x("xprop", "-id", str(app.window), "WM_CLIENT_LEADER")
        found = re.search(r"window id # (0x[0-9a-f]+)", leader)
        if found is None:
            return None
        return xlib.window_text_property(self.env.display, int(found.group(1), 16),
                                         "_NET_STARTUP_ID")

    def guard_modules_mapped(self):
        """Every navigation guard file that a process of the run has mapped."""
        found = set()
        for pid, _ in self.env.processes():
            try:
                with open(f"/proc/{pid}/maps") as f:
                    found |= {line.split(None, 5)[5].strip() for line in f
                              if line.rstrip().endswith("/navigation-guard.so")}
            except OSError:
                continue
        return found

    def test_runs_from_the_installed_tree_with_its_entry_class_icon_and_guard(self):
        root = installed_root()
        # As a launcher starts it, with a startup notification to complete.
        startup_id = "tessaly-package-test_TIME0"
        with self.launch(env={"DESKTOP_STARTUP_ID": startup_id}) as app:
            app.wait_window()
            load = self.env.server.wait_for_report("load", since=app.started)
            self.assertEqual(load["url"], f"https://{SERVICE_HOST}/inbox")

            # The launcher ties the window to its entry through the window's class.
            wm_class = xlib.window_text_property(self.env.display, app.window, "WM_CLASS")
            window_class = wm_class.split(b"\0")[1].decode()
            self.assertEqual(window_class, IDENTIFIER)
            self.assertEqual(desktop_entry()["StartupWMClass"], window_class)
            # StartupNotify=true holds: the window carries the launch's id, by which the
            # window manager ends the launch feedback.
            self.assertEqual(desktop_entry()["StartupNotify"], "true")
            self.assertEqual(self.startup_id(app), startup_id.encode())

            # The window shows the installed icon of the entry's Icon name.
            installed_icon = os.path.join(root, "usr/share/icons/hicolor/32x32/apps",
                                          desktop_entry()["Icon"] + ".png")
            width, height, pixels = self.window_icon(app, 32)
            expected_width, expected_height, expected = premultiplied_argb(installed_icon)
            self.assertEqual((width, height), (expected_width, expected_height))
            differing = [i for i, (got, want) in enumerate(zip(pixels, expected))
                         if any(abs(g - w) > 1 for g, w in zip(got, want))]
            self.assertEqual(differing[:5], [], f"{len(differing)} pixels differ")

            # The page was shown by web content processes running the installed guard.
            self.assertEqual(self.guard_modules_mapped(),
                             {os.path.join(root, "usr/lib/tessaly/web-process/navigation-guard.so")})
            self.close_and_expect_exit(app)
