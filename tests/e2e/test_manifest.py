"""What the application manifest gives the running program: the windows' icon, the
local content origin, and start-up on the manifest's worker thread."""

import json
import os
import resource
import struct
import subprocess
import time
import zlib

from harness import SERVICE_HOST, E2ETestCase, programs

CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ICON_NAME = "com.orvanta.tessaly.desktop"
LOCAL_ORIGIN = "tessaly-content://localhost/"

# icons/ file -> its folder in the icon theme's hicolor layout
THEME_ICONS = [
    ("16x16.png", "16x16"), ("24x24.png", "24x24"), ("32x32.png", "32x32"),
    ("48x48.png", "48x48"), ("64x64.png", "64x64"), ("128x128.png", "128x128"),
    ("128x128@2x.png", "128x128@2"), ("256x256.png", "256x256"),
]


def decode_png_rgba(data):
    """(width, height, rows of RGBA bytes) of an 8-bit RGBA, non-interlaced PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    width, height, depth, colour_type, _, _, interlace = header
    assert (depth, colour_type, interlace) == (8, 6, 0), f"unexpected PNG format {header}"
    raw, stride, rows, previous = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up, up_left = previous[i], previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc
                                      else up_left)) & 0xFF
        rows.append(bytes(line))
        previous = line
    return width, height, rows


ALERT_PAGE = """<!doctype html><title>Inbox</title><script src="/__harness.js"></script>
<script>addEventListener('load', () => setTimeout(() => alert('Saved'), 300));</script>
"""

# Run by gdb where the program stops in the manifest builder: the stopped thread's name,
# whether it is the main thread, and the size of the mapping its stack pointer is in.
THREAD_PROBE = """
import gdb, json
thread = gdb.selected_thread()
pid = gdb.selected_inferior().pid
sp = int(gdb.parse_and_eval("$sp"))
mapping = None
with open(f"/proc/{pid}/maps") as f:
    for line in f:
        low, high = (int(v, 16) for v in line.split()[0].split("-"))
        if low <= sp < high:
            mapping = high - low
with open(f"/proc/{pid}/task/{thread.ptid[1]}/comm") as f:
    name = f.read().strip()
print("probe " + json.dumps({"name": name, "main": thread.ptid[1] == pid,
                             "stack_bytes": mapping}))
"""


class ManifestThreadTest(E2ETestCase):
    def test_manifest_is_built_on_a_named_thread_with_an_8_mib_stack(self):
        probe = os.path.join(self.env.artifacts, "thread_probe.py")
        with open(probe, "w") as f:
            f.write(THREAD_PROBE)

        def small_default_stack():
            # Threads get the stack limit as their default size: with 1 MiB, only a
            # stack size asked for explicitly gives the worker 8 MiB.
            resource.setrlimit(resource.RLIMIT_STACK, (1 << 20, resource.RLIM_INFINITY))

        out = subprocess.run(
            ["gdb", "-nx", "-batch", "-iex", "set debuginfod enabled off",
             "-ex", "set breakpoint pending on",
             "-ex", "break tessaly::manifest::build_app_manifest", "-ex", "run",
             "-ex", f"source {probe}", "-ex", "kill", "--args", programs()["tessaly"]],
            capture_output=True, text=True, timeout=60, preexec_fn=small_default_stack,
            env=self.env.program_environment(), cwd=self.env.dirs["HOME"]).stdout
        line = next((line for line in out.splitlines() if line.startswith("probe ")), None)
        self.assertIsNotNone(line, f"gdb did not stop in the manifest builder:\n{out[-3000:]}")
        self.assertEqual(json.loads(line[len("probe "):]),
                         {"name": "build-manifest", "main": False, "stack_bytes": 8 << 20})

    def test_worker_has_ended_once_the_window_shows(self):
        with self.launch() as app:
            app.wait_window()
            tasks = f"/proc/{app.pid}/task"
            names = []
            for task in os.listdir(tasks):
                with open(os.path.join(tasks, task, "comm")) as f:
                    names.append(f.read().strip())
            self.assertNotIn("build-manifest", names)
            self.close_and_expect_exit(app)


class WindowIconTest(E2ETestCase):
    def window_icons(self, app):
        """The window's _NET_WM_ICON: a list of (width, height, ARGB pixel values)."""
        return self.window_icons_of(app.window)

    def window_icons_of(self, window):
        out = subprocess.run(
            ["xprop", "-len", "1000000", "-id", str(window), "-notype",
             "-f", "_NET_WM_ICON", "32c", "=$0+", "_NET_WM_ICON"],
            capture_output=True, text=True, timeout=10, check=True,
            env={"DISPLAY": self.env.display, "PATH": os.environ["PATH"]}).stdout
        if "=" not in out:
            return []
        values = [int(v) for v in out.split("=", 1)[1].split(",")]
        icons = []
        while values:
            width, height = values[0], values[1]
            icons.append((width, height, values[2:2 + width * height]))
            values = values[2 + width * height:]
        return icons

    def assert_icon_matches_png(self, icon, png_name):
        """Each advertised pixel is the PNG's pixel; the toolkit hands the window manager
        colours multiplied by their alpha, so both sides are compared that way."""
        width, height, rows = decode_png_rgba(
            open(os.path.join(CHECKOUT, "icons", png_name), "rb").read())
        self.assertEqual(icon[:2], (width, height))
        mismatches = []
        for y, row in enumerate(rows):
            for x in range(width):
                r, g, b, a = row[x * 4:x * 4 + 4]
                expected = [a] + [round(c * a / 255) for c in (r, g, b)]
                value = icon[2][y * width + x]
                got = [(value >> shift) & 0xFF for shift in (24, 16, 8, 0)]
                if any(abs(e - v) > 1 for e, v in zip(expected, got)):
                    mismatches.append(((x, y), expected, got))
        self.assertEqual(mismatches[:5], [], f"{len(mismatches)} pixels differ from {png_name}")

    def test_window_advertises_every_size_of_the_icon(self):
        # Window managers and task bars take the size nearest to what they draw.
        sizes = {16: "16x16.png", 24: "24x24.png", 32: "32x32.png", 48: "48x48.png",
                 64: "64x64.png", 128: "128x128.png", 256: "256x256.png"}
        with self.launch() as app:
            app.wait_window()
            self.env.server.wait_for_report("load", since=app.started)
            icons = {icon[0]: icon for icon in self.window_icons(app)}
            self.assertEqual(sorted(icons), sorted(sizes))
            for size, png in sizes.items():
                with self.subTest(size=size):
                    self.assertEqual(icons[size][1], size)
                    self.assert_icon_matches_png(icons[size], png)
            # Transparent corners stay transparent and the artwork is not blank.
            self.assertEqual(icons[32][2][0] >> 24, 0)
            self.assertGreater(len({p for p in icons[32][2] if p >> 24 == 0xFF}), 4)
            self.close_and_expect_exit(app)

    def test_a_dialog_of_the_page_carries_the_themes_icon(self):
        # A script dialog is not one of the application's windows: GTK gives it the icon
        # named after the identifier, from the theme the program adds its folder to. The
        # name is given after the main window is up, so this is the dialog's only source.
        self.env.server.add_page("/inbox", ALERT_PAGE)
        with self.launch() as app:
            app.wait_window()
            dialog = self.wait_for_other_window(app)
            icons = {icon[0]: icon for icon in self.window_icons_of(dialog)}
            self.assertEqual(sorted(icons), [16, 24, 32, 48, 64, 128])
            self.assert_icon_matches_png(icons[32], "32x32.png")
            app.kill()

    def wait_for_other_window(self, app, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            others = [w for w in app.windows() if w != app.window]
            if others:
                return others[0]
            time.sleep(0.05)
        self.fail("no dialog appeared")

    def test_build_tree_holds_the_icons_under_the_identifier(self):
        # The program adds <its folder>/../share/icons to the icon theme, where GTK finds
        # the icon by name for every window of the process.
        theme = os.path.join(os.path.dirname(programs()["tessaly"]), "..", "share", "icons",
                             "hicolor")
        for source, folder in THEME_ICONS:
            with self.subTest(folder=folder):
                path = os.path.join(theme, folder, "apps", ICON_NAME + ".png")
                with open(path, "rb") as built, \
                        open(os.path.join(CHECKOUT, "icons", source), "rb") as original:
                    self.assertEqual(built.read(), original.read())


LOCAL_FETCH_PAGE = """<!doctype html>
<title>Local content</title>
<script src="/__harness.js"></script>
<script>
  const read = async (path) => {
    try {
      const response = await fetch('%(origin)s' + path.replace(/^\\//, ''));
      return {path, status: response.status, type: response.headers.get('Content-Type'),
              csp: response.headers.get('Content-Security-Policy'), body: await response.text()};
    } catch (error) {
      return {path, error: String(error)};
    }
  };
  Promise.all(%(paths)s.map(read)).then((results) => reportToHarness('local-content', results));
</script>
"""

NAVIGATE_AWAY_PAGE = """<!doctype html>
<title>Leaving</title>
<script src="/__harness.js"></script>
<a id="local" href="%(origin)s" style="display:block;width:300px;height:60px">local</a>
<script>
  addEventListener('load', () => setTimeout(() => {
    if (%(by_script)s) location.href = '%(origin)s';
    setTimeout(() => reportToHarness('still-here'), 1500);
  }, 300));
</script>
"""


class LocalContentTest(E2ETestCase):
    def test_service_page_fetches_the_placeholder_page_without_a_policy_header(self):
        paths = ["/", "/index.html", "/anything", "/deep/er/page.js?q=1#part", "/%41%2F.."]
        self.env.server.add_page("/inbox", LOCAL_FETCH_PAGE % {"origin": LOCAL_ORIGIN,
                                                              "paths": json.dumps(paths)})
        with open(os.path.join(CHECKOUT, "dist", "index.html"), encoding="utf-8") as f:
            placeholder = f.read()
        with self.launch() as app:
            app.wait_window()
            report = self.env.server.wait_for_report("local-content", since=app.started)
            self.assertEqual([result["path"] for result in report["data"]], paths)
            for result in report["data"]:
                with self.subTest(path=result["path"]):
                    self.assertNotIn("error", result)
                    self.assertEqual(result["status"], 200)
                    self.assertEqual(result["type"], "text/html")
                    self.assertIsNone(result["csp"])
                    self.assertEqual(result["body"], placeholder)
            self.close_and_expect_exit(app)
        # Served by the program itself: nothing went to the network for it.
        self.assertEqual(self.env.server.hosts_contacted(), {SERVICE_HOST})

    def test_main_window_refuses_to_navigate_to_the_local_origin(self):
        for how in ("link", "script"):
            self.env.server.add_page("/inbox", NAVIGATE_AWAY_PAGE % {
                "origin": LOCAL_ORIGIN, "by_script": json.dumps(how == "script")})
            with self.subTest(how=how), self.launch() as app:
                app.wait_window()
                load = self.env.server.wait_for_report("load", since=app.started)
                if how == "link":
                    app.click_element("local", load)
                # The page that asked is still the one shown, its timers still running.
                still = self.env.server.wait_for_report(
                    "still-here", since=app.started,
                    predicate=lambda r: r["page_id"] == load["page_id"])
                self.assertEqual(still["url"], load["url"])
                self.assertEqual(
                    [r["page_id"] for r in self.env.server.reports("load") if r["t"] >= app.started],
                    [load["page_id"]])
                self.assertEqual(app.windows(), [app.window])
                self.close_and_expect_exit(app)
        self.assertEqual(self.env.recorded_urls(), [])
