"""Downloads: saved in the user's Downloads folder beside what is there, never over it,
and shown to the user."""

import os
import time

from harness import E2ETestCase, Response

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
