"""Downloads: saved in the user's Downloads folder beside what is there, never over it,
shown in the window's list with their progress, and refused to outside frames that
nobody clicked in."""

import json
import os
import re
import subprocess
import sys
import time
import urllib.parse

from harness import E2ETestCase, Response, widget_tree

HERE = os.path.dirname(os.path.abspath(__file__))

PAGE = """<!doctype html><title>Inbox</title><script src="/__harness.js"></script>
<body style="margin:0;background:#2a6f4e">
<a id="report" href="/files/report" style="display:block;margin:40px;color:white">Report</a>
</body>"""

REPORT = "Quarterly figures\n" * 2000


def attachment(request):
    return Response(REPORT, content_type="text/plain",
                    headers={"Content-Disposition": 'attachment; filename="report.txt"'})


class DownloadTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.env.server.add_page("/inbox", PAGE)
        self.env.server.add_page("/files/report", attachment)

    def wait_for_file(self, path, content, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.isfile(path) and not os.path.exists(path + ".wkdownload"):
                with open(path) as f:
                    if f.read() == content:
                        return
            time.sleep(0.1)
        folder = os.path.dirname(path)
        self.fail(f"{path} not downloaded; folder holds {sorted(os.listdir(folder))}")

    def test_download_lands_beside_an_existing_file_of_the_same_name(self):
        downloads = os.path.join(self.env.dirs["HOME"], "Downloads")
        os.makedirs(downloads)
        with open(os.path.join(downloads, "report.txt"), "w") as f:
            f.write("my own notes")
        app, load = self.start_and_load()
        with app:
            before = app.wait_painted()
            app.click_element("report", load)
            self.wait_for_file(os.path.join(downloads, "report (1).txt"), REPORT)
            # The user sees where it went.
            deadline = time.monotonic() + 10
            while app.screenshot().rgb == before.rgb and time.monotonic() < deadline:
                time.sleep(0.1)
            shot = app.screenshot("download-notice")
            self.assertNotEqual(shot.rgb, before.rgb)

            app.click_element("report", load)
            self.wait_for_file(os.path.join(downloads, "report (2).txt"), REPORT)
            self.close_and_expect_exit(app)
        with open(os.path.join(downloads, "report.txt")) as f:
            self.assertEqual(f.read(), "my own notes")
        self.assertEqual(sorted(os.listdir(downloads)),
                         ["report (1).txt", "report (2).txt", "report.txt"])

    def test_download_goes_to_the_users_download_folder(self):
        with open(os.path.join(self.env.dirs["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Incoming files"\n')
        app, load = self.start_and_load()
        with app:
            app.click_element("report", load)
            # Made when missing, as the first download after a fresh install finds it.
            self.wait_for_file(os.path.join(self.env.dirs["HOME"], "Incoming files", "report.txt"),
                               REPORT)
            self.close_and_expect_exit(app)
        self.assertFalse(os.path.exists(os.path.join(self.env.dirs["HOME"], "Downloads")))


# -- The downloads list ------------------------------------------------------------------

APP_NAME = "Tessaly"  # the application as assistive tools name it: the profile's name
CHUNK = 32 * 1024


def slow_file(name, size, delay=0.1, cut_first_at=None):
    """Serves `size` known bytes in chunks with pauses; with cut_first_at, the first
    request gets that many bytes and then the connection is cut."""
    data = bytes((i * 7 + len(name)) % 251 for i in range(size))
    served = []

    def respond(request):
        served.append(request)
        limit = cut_first_at if cut_first_at is not None and len(served) == 1 else size

        def chunks():
            for start in range(0, limit, CHUNK):
                time.sleep(delay)
                yield data[start:min(start + CHUNK, limit)]
        return Response(chunks(), content_type="application/octet-stream", length=size,
                        headers={"Content-Disposition": f'attachment; filename="{name}"'})
    return data, respond


LIST_PAGE = """<!doctype html><title>Inbox</title><script src="/__harness.js"></script>
<body style="margin:0;background:#2a6f4e;font:20px sans-serif">
<a id="one" href="/files/one" style="display:block;margin:40px;color:white">One</a>
<a id="two" href="/files/two" style="display:block;margin:40px;color:white">Two</a>
<a id="three" href="/files/three" style="display:block;margin:40px;color:white">Three</a>
<img id="picture" src="/files/picture.png" width="120" height="120" style="margin:40px">
<a id="outside" href="https://outside.example/files/elsewhere.bin"
   style="display:block;margin:40px;color:white">Elsewhere</a>
<button id="account" style="position:fixed;top:0;right:0;width:90px;height:50px"
        onclick="reportToHarness('account', {})">Account</button>
</body>"""

# A one-pixel PNG.
PICTURE = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de0000000c4944415408d7"
    "63f8cfc0000003010100c9fe92ef0000000049454e44ae426082")


# The service's page saving files by itself, in two bursts: the second once the test says.
FLOOD_PAGE = """<!doctype html><title>Inbox</title><script src="/__harness.js"></script>
<body style="margin:0;background:#2a6f4e">
<a id="one" href="/files/one" style="display:block;margin:40px;color:white">One</a>
<script>
  let made = 0;
  function save() {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob(['file ' + made]));
    a.download = 'file-' + made++ + '.txt';
    document.body.appendChild(a); a.click(); a.remove();
  }
  function burst(count, then) {
    const timer = setInterval(() => {
      save();
      if (--count === 0) { clearInterval(timer); then(); }
    }, 10);
  }
  burst(200, () => {
    reportToHarness('first burst', {made});
    const poll = setInterval(async () => {
      if ((await fetch('/go')).status !== 200) return;
      clearInterval(poll);
      burst(200, () => reportToHarness('second burst', {made}));
    }, 200);
  });
</script></body>"""


class DownloadListTest(E2ETestCase):
    """The list in the window, read through the accessibility bus as a screen reader would."""

    FREE_AUTOMATIC_DOWNLOADS = 3  # the page's own before the user is asked

    def setUp(self):
        super().setUp()
        self.downloads = os.path.join(self.env.dirs["HOME"], "Downloads")
        self.env.server.add_page("/inbox", LIST_PAGE)
        self.env.server.add_page("/files/picture.png", Response(PICTURE, content_type="image/png"))
        environment = self.env.program_environment()
        launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                    env=environment, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (launcher.kill(), launcher.wait()))
        deadline = time.monotonic() + 15
        while subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus",
                              "--object-path", "/org/a11y/bus", "--method",
                              "org.a11y.Bus.GetAddress"], env=environment,
                             capture_output=True).returncode != 0:
            self.assertLess(time.monotonic(), deadline, "no accessibility bus")
            time.sleep(0.1)

    def serve(self, path, name, size, **kwargs):
        data, respond = slow_file(name, size, **kwargs)
        self.env.server.add_page(path, respond)
        return data

    # -- reading the window
    def _reader(self, *args):
        return subprocess.run([sys.executable, os.path.join(HERE, "accessibility_reader.py"),
                               APP_NAME, *args], env=self.env.program_environment(),
                              capture_output=True, text=True, timeout=30)

    def tree(self):
        return json.loads(self._reader("dump").stdout or "null")

    def names(self, role):
        """The names of the window's visible nodes of a role."""
        found = []

        def walk(node):
            if node["role"] == role and node["visible"]:
                found.append(node["name"])
            for child in node["children"]:
                walk(child)
        walk(self.tree() or {"role": None, "visible": False, "children": []})
        return found

    def rows(self):
        """{name: description} of the list's rows, and whether the panel shows (GTK marks
        no widget of the window "showing" here; hidden ones lose "visible")."""
        rows, showing = {}, False

        def walk(node):
            nonlocal showing
            if node["role"] == "list item":
                rows[node["name"]] = node["description"]
            if node["role"] == "panel" and node["name"] == "Downloads" and node["visible"]:
                showing = True
            for child in node["children"]:
                walk(child)
        tree = self.tree()
        if tree:
            walk(tree)
        return rows, showing

    def wait_rows(self, predicate, what, timeout=30.0):
        deadline = time.monotonic() + timeout
        while True:
            rows, showing = self.rows()
            if predicate(rows, showing):
                return rows
            if time.monotonic() > deadline:
                with open(os.path.join(self.env.artifacts, "accessible-tree.json"), "w") as f:
                    json.dump(self.tree(), f, indent=1)
                self.fail(f"{what}; the list shows {rows} (panel showing: {showing})")
            time.sleep(0.2)

    def press(self, row, button, timeout=10.0, app=None):
        """Presses a row's button; with `app`, opens the list with Ctrl+J first when it has
        closed by itself (a few seconds after its downloads finished)."""
        if app is not None and not self.rows()[1]:
            app.key("ctrl+j")
        deadline = time.monotonic() + timeout
        while self._reader("press", row, button).returncode != 0:
            if time.monotonic() > deadline:
                with open(os.path.join(self.env.artifacts, "accessible-tree.json"), "w") as f:
                    json.dump(self.tree(), f, indent=1)
                self.fail(f"no {button} in the row of {row}")
            time.sleep(0.2)

    def folder(self):
        return sorted(os.listdir(self.downloads)) if os.path.isdir(self.downloads) else []

    def file_bytes(self, name):
        with open(os.path.join(self.downloads, name), "rb") as f:
            return f.read()

    @staticmethod
    def done_bytes(description):
        """The bytes done that a running row tells, e.g. "1.2 MB of 3.0 MB, ..." -> 1200000."""
        match = re.match(r"([\d.]+) (bytes?|kB|MB)", description)
        if not match:
            return None
        unit = {"byte": 1, "bytes": 1, "kB": 1e3, "MB": 1e6}[match.group(2)]
        return float(match.group(1)) * unit

    def test_two_downloads_at_once_each_have_a_row_with_rising_progress(self):
        one = self.serve("/files/one", "one.bin", 1_200_000, delay=0.25)
        two = self.serve("/files/two", "two.bin", 800_000, delay=0.25)
        app, load = self.start_and_load()
        with app:
            app.wait_painted()
            app.click_element("one", load)
            # A second click before the first has become a download would replace its
            # navigation, as in any browser.
            self.wait_rows(lambda rows, _: "one.bin" in rows, "the first download has no row")
            app.click_element("two", load)
            seen = {"one.bin": [], "two.bin": []}
            announced = set()
            shot_running = None
            deadline = time.monotonic() + 60
            while True:
                announced.update(self.names("alert"))
                rows, showing = self.rows()
                for name in seen:
                    done = self.done_bytes(rows.get(name, ""))
                    if done is not None:
                        seen[name].append(done)
                if shot_running is None and all(" of " in rows.get(n, "") for n in seen):
                    shot_running = app.screenshot("panel-running")
                if all(rows.get(n, "").startswith("Finished") for n in seen):
                    break
                if time.monotonic() > deadline:
                    self.fail(f"not both finished: {rows}; progress seen: {seen}")
                time.sleep(0.1)
            self.assertTrue(showing, "the panel opened by itself")
            # Rising, in more than one step, for each of them.
            for name, figures in seen.items():
                self.assertGreaterEqual(len(set(figures)), 2, f"{name}: {figures}")
                self.assertEqual(figures, sorted(figures), name)
            self.assertEqual(list(rows), ["two.bin", "one.bin"], "newest first")
            # Screen readers hear of each start and end.
            announced.update(self.names("alert"))
            self.assertLessEqual({"Download started: one.bin", "Download started: two.bin",
                                  "Download finished: one.bin", "Download finished: two.bin"},
                                 announced)
            self.assertIn("Finished, 1.2 MB", rows["one.bin"])
            time.sleep(0.3)
            app.screenshot("panel-finished")
            self.close_and_expect_exit(app)
        self.assertEqual(self.folder(), ["one.bin", "two.bin"])
        self.assertEqual(self.file_bytes("one.bin"), one)
        self.assertEqual(self.file_bytes("two.bin"), two)

    def test_cancel_midway_leaves_no_file(self):
        self.serve("/files/one", "one.bin", 3_000_000)
        app, load = self.start_and_load()
        with app:
            app.click_element("one", load)
            self.wait_rows(lambda rows, _: (self.done_bytes(rows.get("one.bin", "")) or 0) > 100_000,
                           "no progress")
            self.assertTrue(any(n.startswith("one.bin") for n in self.folder()))
            self.press("one.bin", "Cancel")
            self.wait_rows(lambda rows, _: rows.get("one.bin") == "Cancelled", "not cancelled")
            time.sleep(1.0)  # the engine's own clean-up, if it were to leave anything late
            self.assertEqual(self.folder(), [])
            self.close_and_expect_exit(app)
        self.assertEqual(self.folder(), [])

    def test_a_cut_connection_shows_why_and_retry_completes(self):
        data = self.serve("/files/one", "one.bin", 600_000, delay=0.02, cut_first_at=300_000)
        app, load = self.start_and_load()
        with app:
            app.click_element("one", load)
            rows = self.wait_rows(lambda rows, _: rows.get("one.bin", "").startswith("Failed"),
                                  "no failure shown")
            self.assertEqual(
                rows["one.bin"],
                "Failed: The connection to the server was lost before the file was complete.")
            self.assertEqual(self.folder(), [], "a failed download leaves nothing behind")
            self.press("one.bin", "Retry")
            self.wait_rows(lambda rows, _: rows.get("one.bin", "").startswith("Finished"),
                           "the retry did not finish")
            self.assertEqual(len(self.env.server.requests(path="/files/one")), 2)
            self.close_and_expect_exit(app)
        self.assertEqual(self.folder(), ["one.bin"])
        self.assertEqual(self.file_bytes("one.bin"), data)

    def test_every_row_shows_whole_with_wrapped_failures(self):
        """Two failures' reasons take two lines each: the list grows by them, instead of
        cutting off the bottom row's buttons."""
        self.serve("/files/one", "one.bin", 10_000, delay=0)
        for path, name in (("/files/two", "two.bin"), ("/files/three", "three.bin")):
            self.serve(path, name, 600_000, delay=0.02, cut_first_at=100_000)
        app, load = self.start_and_load()
        with app:
            for link in ("one", "two", "three"):
                app.click_element(link, load)
                self.wait_rows(lambda rows, _, name=f"{link}.bin": rows.get(name, "").startswith(
                    ("Finished", "Failed")), f"{link}.bin did not end")
            app.screenshot("list-with-failures")
            nodes = widget_tree.tree(self.env, app)
            at, = [i for i, n in enumerate(nodes) if n["role"] == "scroll pane" and n["visible"]]
            _, top, _, height = nodes[at]["extents"]
            inside = []  # the pane's own nodes, which follow it, deeper
            for node in nodes[at + 1:]:
                if node["depth"] <= nodes[at]["depth"]:
                    break
                inside.append(node)
            buttons = [(n["name"].strip(), n["extents"]) for n in inside
                       if n["role"] == "push button" and n["visible"]]
            self.assertEqual(len(buttons), 7, buttons)  # Retry, Remove twice; Open, Show, Remove
            cut = [(name, box) for name, box in buttons if box[1] + box[3] > top + height]
            self.assertEqual(cut, [], f"cut off at the list's bottom edge, {top + height}")
            self.close_and_expect_exit(app)

    def test_open_and_show_in_folder_reach_the_desktop(self):
        self.serve("/files/one", "one.bin", 50_000, delay=0)
        # The recorder opens files of this type, and a file manager is on the bus.
        with open(os.path.join(self.env.dirs["XDG_CONFIG_HOME"], "mimeapps.list"), "a") as f:
            f.write("application/octet-stream=e2e-url-recorder.desktop\n")
        desktop_entry = os.path.join(self.env.dirs["XDG_DATA_HOME"], "applications",
                                     "e2e-url-recorder.desktop")
        with open(desktop_entry) as f:
            entry = f.read().replace("MimeType=", "MimeType=application/octet-stream;")
        with open(desktop_entry, "w") as f:
            f.write(entry)
        log = os.path.join(self.env.artifacts, "file-manager.log")
        manager = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "file_manager_service.py"), log],
            env={"DBUS_SESSION_BUS_ADDRESS": self.env.bus_address, "PATH": os.environ["PATH"]},
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (manager.kill(), manager.wait()))
        self.assertEqual(manager.stdout.readline(), "ready\n")

        app, load = self.start_and_load()
        with app:
            app.click_element("one", load)
            self.wait_rows(lambda rows, _: rows.get("one.bin", "").startswith("Finished"),
                           "not finished")
            path = os.path.join(self.downloads, "one.bin")
            file_uri = "file://" + path
            self.press("one.bin", "Open", app=app)
            # GIO gives a local file to the application as its path.
            self.assertIn(self.env.wait_for_recorded(1)[0], ([path], [file_uri]))
            self.press("one.bin", "Show in Folder")
            deadline = time.monotonic() + 10
            while not (os.path.exists(log) and open(log).read()):
                self.assertLess(time.monotonic(), deadline, "the file manager was not asked")
                time.sleep(0.1)
            with open(log) as f:
                self.assertEqual(json.loads(f.readline()),
                                 {"method": "ShowItems", "uris": [file_uri]})
            # Remove takes the row away and leaves the file.
            self.press("one.bin", "Remove")
            self.wait_rows(lambda rows, _: not rows, "the row stayed")
            self.close_and_expect_exit(app)
        self.assertEqual(self.folder(), ["one.bin"])

    def serve_file(self, path, name, content):
        self.env.server.add_page(path, Response(
            content, content_type="application/octet-stream",
            headers={"Content-Disposition": f'attachment; filename="{name}"'}))

    def let_the_recorder_open(self, *types):
        """The recorder becomes the desktop's application for these file types."""
        with open(os.path.join(self.env.dirs["XDG_CONFIG_HOME"], "mimeapps.list"), "a") as f:
            f.writelines(f"{kind}=e2e-url-recorder.desktop\n" for kind in types)
        desktop_entry = os.path.join(self.env.dirs["XDG_DATA_HOME"], "applications",
                                     "e2e-url-recorder.desktop")
        with open(desktop_entry) as f:
            entry = f.read().replace("MimeType=", "MimeType=" + "".join(t + ";" for t in types))
        with open(desktop_entry, "w") as f:
            f.write(entry)

    def test_open_shows_programs_in_their_folder_and_says_why(self):
        programs = {"one": ("setup.exe", b"MZ\x90\x00" + bytes(200), "a Windows program"),
                    "two": ("Start Mail.desktop",
                            b"[Desktop Entry]\nType=Application\nName=Mail\nExec=true\n",
                            "a desktop launcher"),
                    "three": ("install.sh", b"#!/bin/sh\necho installed\n", "a shell script")}
        for link, (name, content, _) in programs.items():
            self.serve_file(f"/files/{link}", name, content)
        self.let_the_recorder_open("application/x-ms-dos-executable", "application/x-msdownload",
                                   "application/x-desktop", "application/x-shellscript")
        log = os.path.join(self.env.artifacts, "file-manager.log")
        manager = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "file_manager_service.py"), log],
            env={"DBUS_SESSION_BUS_ADDRESS": self.env.bus_address, "PATH": os.environ["PATH"]},
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (manager.kill(), manager.wait()))
        self.assertEqual(manager.stdout.readline(), "ready\n")
        app, load = self.start_and_load()
        with app:
            for link, (name, _, _) in programs.items():
                app.click_element(link, load)
                self.wait_rows(lambda rows, _: rows.get(name, "").startswith("Finished"),
                               f"{name} not finished")
            for name, _, kind in programs.values():
                self.press(name, "Open", app=app)
                self.wait_rows(lambda rows, _: "Not opened, as it is " + kind in rows.get(name, ""),
                               f"the row of {name} does not say why")
            app.screenshot("open-programs")
            deadline = time.monotonic() + 10
            while len(open(log).readlines() if os.path.exists(log) else []) < len(programs):
                self.assertLess(time.monotonic(), deadline, "not every folder was shown")
                time.sleep(0.1)
            with open(log) as f:
                shown = [json.loads(line)["uris"] for line in f]
            self.assertEqual(sorted(shown),
                             sorted([["file://" + urllib.parse.quote(os.path.join(self.downloads, n))]
                                     for n, _, _ in programs.values()]))
            time.sleep(0.5)
            self.assertEqual(self.env.recorded_urls(), [], "a program was handed to the desktop")
            self.close_and_expect_exit(app)

    def test_open_and_show_in_folder_say_when_the_desktop_cannot(self):
        self.serve("/files/one", "one.bin", 5_000, delay=0)
        app, load = self.start_and_load()
        with app:
            app.click_element("one", load)
            self.wait_rows(lambda rows, _: rows.get("one.bin", "").startswith("Finished"),
                           "not finished")
            # Nothing on this desktop opens the type, and there is no file manager.
            self.press("one.bin", "Open", app=app)
            self.wait_rows(lambda rows, _: "Could not open" in rows.get("one.bin", ""),
                           "the failed Open went unsaid")
            self.press("one.bin", "Show in Folder")
            self.wait_rows(lambda rows, _: "Could not show its folder" in rows.get("one.bin", ""),
                           "the failed Show in Folder went unsaid")
            app.screenshot("desktop-cannot")
            self.close_and_expect_exit(app)

    def test_a_page_saving_many_files_by_itself_is_asked_about_once(self):
        self.serve("/files/one", "one.bin", 5_000, delay=0)
        self.env.server.add_page("/inbox", FLOOD_PAGE)
        app, load = self.start_and_load()
        with app:
            self.env.server.wait_for_report("first burst", timeout=60)
            time.sleep(1.0)
            saved = self.folder()
            print(f"saved without a user action: {len(saved)} of 200", file=sys.stderr)
            self.assertEqual(len(saved), DownloadListTest.FREE_AUTOMATIC_DOWNLOADS, saved)
            question = self.question()
            self.assertIsNotNone(question, "nobody was asked")
            self.assertEqual(question["name"], "Download Several Files?")
            self.assertIn("Allow app.tessaly.example to download several files?",
                          question["description"])
            app.env.screenshot("several-files-question")
            self.activate("push button", "Block")
            # The refusal holds for the page's next burst.
            since = time.monotonic()
            self.env.server.add_page("/go", "go")
            self.env.server.wait_for_report("second burst", since=since, timeout=60)
            time.sleep(1.0)
            self.assertEqual(self.folder(), saved)
            self.assertIsNone(self.question(timeout=0), "asked again")
            # The user's own click still downloads.
            app.click_element("one", load)
            deadline = time.monotonic() + 15
            while "one.bin" not in self.folder():
                self.assertLess(time.monotonic(), deadline, "the clicked download was refused")
                time.sleep(0.1)
            self.wait_rows(lambda rows, _: rows.get("one.bin", "").startswith("Finished"),
                           "not finished")
            self.assertEqual(self.folder(), saved + ["one.bin"])

            # Loaded again, the page is asked about anew; allowed, it saves its files, those
            # that waited for the answer too.
            before = set(self.folder())
            reloaded = time.monotonic()
            app.key("F5")
            self.assertIsNotNone(self.question(timeout=20), "not asked after the reload")
            self.activate("push button", "Allow")
            self.env.server.wait_for_report("second burst", since=reloaded, timeout=60)
            deadline = time.monotonic() + 15
            while True:
                new = set(self.folder()) - before
                if not any(name.endswith(".wkdownload") for name in new) and all(
                        os.path.getsize(os.path.join(self.downloads, name)) for name in new):
                    break
                self.assertLess(time.monotonic(), deadline, "downloads left unfinished")
                time.sleep(0.2)
            print(f"saved once allowed: {len(new)} of 400", file=sys.stderr)
            self.assertGreater(len(new), DownloadListTest.FREE_AUTOMATIC_DOWNLOADS + 20)
            for name in new:
                number = re.match(r"file-(\d+)(?: \(\d+\))?\.txt$", name).group(1)
                self.assertEqual(self.file_bytes(name), f"file {number}".encode())
            self.assertIsNone(self.question(timeout=0), "asked again")
            self.close_and_expect_exit(app)

    def test_ctrl_j_toggles_the_panel(self):
        self.serve("/files/one", "one.bin", 10_000, delay=0)
        app, load = self.start_and_load()
        with app:
            app.wait_painted()
            self.wait_rows(lambda _, showing: not showing, "the panel shows before any download")
            app.key("ctrl+j")
            self.wait_rows(lambda _, showing: showing, "Ctrl+J did not open it")
            # Empty, it says so.
            self.assertIn("No downloads yet. Files you download show here.", self.names("label"))
            app.screenshot("panel-empty")
            app.key("ctrl+j")
            self.wait_rows(lambda _, showing: not showing, "Ctrl+J did not close it")
            app.click_element("one", load)
            self.wait_rows(lambda rows, showing: showing and "one.bin" in rows,
                           "a download did not open it")
            # Not empty any more: it no longer says so, to screen readers either.
            self.assertNotIn("No downloads yet. Files you download show here.",
                             self.names("label"))
            app.key("ctrl+j")
            self.wait_rows(lambda _, showing: not showing, "Ctrl+J did not close it")
            self.close_and_expect_exit(app)

    def counter(self):
        """The name of the running downloads' count over the corner, when it shows."""
        found = []

        def walk(node):
            if (node["role"] in ("status bar", "status") and node["name"].startswith("Downloads")
                    and node["visible"]):
                found.append(node["name"])
            for child in node["children"]:
                walk(child)
        tree = self.tree()
        if tree:
            walk(tree)
        return found[0] if found else None

    @staticmethod
    def corner(shot, width=420, height=480):
        """The top right corner's pixels, where the list and the count show."""
        return b"".join(shot.rgb[(y * shot.width + shot.width - width) * 3:(y + 1) * shot.width * 3]
                        for y in range(height))

    def click_account(self, app, load):
        since = time.monotonic()
        app.click_element("account", load)
        self.env.server.wait_for_report("account", since=since, timeout=5)

    def test_the_pages_corner_stays_the_pages_around_downloads(self):
        self.serve("/files/one", "one.bin", 20_000, delay=0)
        self.serve("/files/two", "two.bin", 1_500_000, delay=0.1)
        app, load = self.start_and_load()
        with app:
            app.wait_painted()
            before = app.screenshot("corner-before")
            app.click_element("one", load)
            self.wait_rows(lambda rows, showing: showing and
                           rows.get("one.bin", "").startswith("Finished"), "not finished")
            # The list a download opened goes by itself, and nothing stays in the corner.
            self.wait_rows(lambda _, showing: not showing, "the list stayed over the page",
                           timeout=15)
            self.assertIsNone(self.counter())
            after = app.screenshot("corner-after-download")
            self.assertEqual(self.corner(after), self.corner(before),
                             "something of ours stayed over the page's corner")
            self.click_account(app, load)
            # The list is still there for the asking.
            app.key("ctrl+j")
            self.wait_rows(lambda rows, showing: showing and "one.bin" in rows, "Ctrl+J")
            app.key("ctrl+j")
            self.wait_rows(lambda _, showing: not showing, "Ctrl+J did not close it")

            # While a download runs with the list closed, its count shows and takes no clicks.
            app.click_element("two", load)
            self.wait_rows(lambda rows, showing: showing and " of " in rows.get("two.bin", ""),
                           "the second download does not run")
            app.key("ctrl+j")
            self.wait_rows(lambda _, showing: not showing, "Ctrl+J did not close it")
            deadline = time.monotonic() + 10
            while self.counter() != "Downloads, 1 running (Ctrl+J)":
                self.assertLess(time.monotonic(), deadline, "no count while it runs")
                time.sleep(0.2)
            app.screenshot("corner-counter-running")
            self.click_account(app, load)
            _, showing = self.rows()
            self.assertFalse(showing, "the click in the corner opened the list")
            # It goes with the end of the download.
            deadline = time.monotonic() + 30
            while self.counter() is not None:
                self.assertLess(time.monotonic(), deadline, "the count stayed")
                time.sleep(0.2)
            self.assertEqual(self.folder(), ["one.bin", "two.bin"])
            self.assertEqual(len(self.file_bytes("two.bin")), 1_500_000)
            self.click_account(app, load)
            self.close_and_expect_exit(app)

    def question(self, timeout=10.0):
        """The question over the window (its description), when there is one."""
        deadline = time.monotonic() + timeout
        while True:
            tree = self.tree() or {"children": []}
            for window in tree["children"]:
                if window["role"] in ("dialog", "alert") and window["visible"]:
                    return window
            if time.monotonic() > deadline:
                return None
            time.sleep(0.2)

    def test_closing_the_window_mid_download_asks_first_and_leaves_nothing(self):
        self.serve("/files/one", "one.bin", 2_000_000, delay=0.1)
        app, load = self.start_and_load()
        with app:
            app.click_element("one", load)
            self.wait_rows(lambda rows, _: (self.done_bytes(rows.get("one.bin", "")) or 0) > 50_000,
                           "no progress")
            app.close()
            question = self.question()
            self.assertIsNotNone(question, "the window closed without asking")
            self.assertEqual(question["name"], "Download in Progress")
            self.assertIn("A download is still running. Cancel it and close?",
                          question["description"])
            dialog = self.dialog("Download in Progress")
            app.env.screenshot("close-question")
            # Esc keeps waiting: the window stays and the download goes on.
            subprocess.run(["xdotool", "mousemove", "--window", dialog, "20", "20", "key", "Escape"],
                           env=self.env.program_environment(), check=True)
            deadline = time.monotonic() + 10
            while self.question(timeout=0) is not None:
                self.assertLess(time.monotonic(), deadline, "Esc left the question open")
                time.sleep(0.2)
            self.assertIsNone(app.proc.poll(), "the program ended")
            before = self.done_bytes(self.rows()[0].get("one.bin", "")) or 0
            self.wait_rows(lambda rows, _: (self.done_bytes(rows.get("one.bin", "")) or 0) > before,
                           "the download stopped")
            # Closing anyway cancels it, leaves nothing behind, and ends the program well.
            app.close()
            self.assertIsNotNone(self.question(), "no question the second time")
            self.activate("push button", "Close")
            self.assertEqual(app.wait_exit(15), 0, app.stderr()[-2000:])
        time.sleep(1.0)
        self.assertEqual(self.folder(), [])

    def activate(self, role, name, timeout=10.0):
        deadline = time.monotonic() + timeout
        while self._reader("activate", role, name).returncode != 0:
            self.assertLess(time.monotonic(), deadline, f"no {role} {name!r} visible")
            time.sleep(0.2)

    def dialog(self, title, timeout=15.0):
        deadline = time.monotonic() + timeout
        while True:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                                   env=self.env.program_environment(), capture_output=True,
                                   text=True).stdout.split()
            if found:
                return found[0]
            self.assertLess(time.monotonic(), deadline, f"no {title!r} window")
            time.sleep(0.2)

    def test_save_image_as_asks_where_with_the_downloads_folder_and_the_name(self):
        app, load = self.start_and_load()
        with app:
            app.wait_painted()
            app.click_element("picture", load, button=3)
            self.activate("menu item", "Save Image As\u2026")
            dialog = self.dialog("Save File")
            time.sleep(0.5)
            app.env.screenshot("save-image-chooser")
            # Nothing is saved before the user says where.
            self.assertEqual(self.folder(), [])
            # Accepting what the chooser proposes saves there, under that name.
            subprocess.run(["xdotool", "mousemove", "--window", dialog, "20", "20", "key", "Return"],
                           env=self.env.program_environment(), check=True)
            self.wait_rows(lambda rows, _: rows.get("picture.png", "").startswith("Finished"),
                           "not saved")
            self.close_and_expect_exit(app)
        self.assertEqual(self.folder(), ["picture.png"])
        self.assertEqual(self.file_bytes("picture.png"), PICTURE)

    def test_an_outside_links_download_item_goes_to_the_desktop(self):
        app, load = self.start_and_load()
        with app:
            app.wait_painted()
            app.click_element("outside", load, button=3)
            self.activate("menu item", "Save Link As\u2026")
            self.assertEqual(self.env.wait_for_recorded(1)[0],
                             ["https://outside.example/files/elsewhere.bin"])
            time.sleep(1.0)
            self.close_and_expect_exit(app)
        self.assertNotIn("outside.example", self.env.server.hosts_contacted())
        self.assertNotIn("outside.example", self.env.server.handshakes())
        self.assertEqual(self.folder(), [])


def attachment_named(name):
    return lambda request: Response(f"contents of {name}", content_type="application/octet-stream",
                                    headers={"Content-Disposition": f'attachment; filename="{name}"'})


FRAMED_PAGE = """<!doctype html><title>Inbox</title><script src="/__harness.js"></script>
<body style="margin:0;background:#2a6f4e">
<iframe id="frame" src="https://outside.example/frame" width="600" height="300"
        style="margin:20px;border:0;background:white"></iframe>
<script>
  // The service itself may start a download without a click, as an export does.
  setTimeout(() => { location.href = '/files/export.csv'; }, 1500);
</script></body>"""

# Every way an outside frame can start a download by itself, several times over.
OUTSIDE_FRAME = """<!doctype html><body style="margin:0">
<a id="link" href="/files/clicked.bin" style="display:block;font:40px sans-serif;padding:40px">
  Download</a>
<script>
  const attempts = [];
  for (let i = 0; i < 5; ++i) {
    attempts.push(() => { const a = document.createElement('a'); a.href = '/files/auto-' + i + '.bin';
                          a.download = ''; document.body.appendChild(a); a.click(); });
    attempts.push(() => { const a = document.createElement('a');
                          a.href = URL.createObjectURL(new Blob(['blob ' + i]));
                          a.download = 'blob-' + i + '.txt'; document.body.appendChild(a); a.click(); });
    attempts.push(() => { const f = document.createElement('iframe'); f.src = '/files/nested-' + i + '.bin';
                          document.body.appendChild(f); });
  }
  attempts.push(() => { location.href = '/files/moved.bin'; });
  attempts.forEach((attempt, i) => setTimeout(attempt, 100 * i));
  setTimeout(() => fetch('/__report', {method: 'POST', body: JSON.stringify({kind: 'tried'})}),
             100 * attempts.length + 500);
</script></body>"""


class OutsideFrameDownloadTest(E2ETestCase):
    def test_an_outside_frame_downloads_only_after_a_click_in_it(self):
        self.env.server.add_page("/inbox", FRAMED_PAGE)
        self.env.server.add_page("/frame", OUTSIDE_FRAME, host="outside.example")
        self.env.server.add_page("/files/export.csv", attachment_named("export.csv"))
        for i in range(5):
            for name in (f"auto-{i}.bin", f"nested-{i}.bin"):
                self.env.server.add_page(f"/files/{name}", attachment_named(name), host=None)
        self.env.server.add_page("/files/moved.bin", attachment_named("moved.bin"), host=None)
        self.env.server.add_page("/files/clicked.bin", attachment_named("clicked.bin"), host=None)
        downloads = os.path.join(self.env.dirs["HOME"], "Downloads")
        app, load = self.start_and_load()
        with app:
            app.wait_painted()
            # The frame's attempts are all made, and the service's export saved.
            self.env.server.wait_for_report("tried")
            deadline = time.monotonic() + 15
            while "export.csv" not in (os.listdir(downloads) if os.path.isdir(downloads) else []):
                self.assertLess(time.monotonic(), deadline, "the service's own download was lost")
                time.sleep(0.1)
            time.sleep(1.5)
            self.assertEqual(sorted(os.listdir(downloads)), ["export.csv"])
            # A person's click in the frame is a reason.
            left, top, width, height = load["data"]["elements"]["frame"]
            app.click(left + 120, top + 60)
            # Finished, not only begun: closing the window cancels a running download.
            clicked = os.path.join(downloads, "clicked.bin")
            deadline = time.monotonic() + 15
            while not (os.path.isfile(clicked) and
                       open(clicked, "rb").read() == b"contents of clicked.bin"):
                self.assertLess(time.monotonic(), deadline, "the clicked download was refused")
                time.sleep(0.1)
            self.close_and_expect_exit(app)
        self.assertEqual(sorted(os.listdir(downloads)), ["clicked.bin", "export.csv"])
