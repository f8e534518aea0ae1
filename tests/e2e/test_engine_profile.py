"""The engine's profile: where it lives, and that a signed-in user stays signed in."""

import os
import signal
import stat

from harness import SERVICE_HOST, E2ETestCase, Response

IDENTIFIER = "com.orvanta.tessaly.desktop"

# Signs in on the first visit (a server cookie, as a real sign-in sets it, plus a cookie
# and a stored value of the page's own) and reports what it finds on every visit.
SIGN_IN_PAGE = """<!doctype html>
<title>Inbox</title>
<script src="/__harness.js"></script>
<script>
  addEventListener('load', () => {
    const found = {cookie: document.cookie, stored: localStorage.getItem('draft')};
    if (!found.stored) {
      document.cookie = 'theme=dark; max-age=86400; path=/; secure; samesite=lax';
      localStorage.setItem('draft', 'Dear Mara');
    }
    reportToHarness('profile', found);
  });
</script>
"""


def sign_in_page(request):
    headers = {}
    if "session=" not in request.headers.get("Cookie", ""):
        headers["Set-Cookie"] = ("session=s3cr3t; Max-Age=86400; Path=/; Secure; HttpOnly; "
                                 "SameSite=Lax")
    return Response(SIGN_IN_PAGE, headers=headers)


class ProfileTest(E2ETestCase):
    def run_once(self, env=None):
        """One start: the page's report, the entry request, and the exit after closing."""
        with self.launch(env=env) as app:
            app.wait_window()
            report = self.env.server.wait_for_report("profile", since=app.started)
            request = self.env.server.wait_for_request(SERVICE_HOST, "/inbox", since=app.started)
            self.close_and_expect_exit(app)
        return report["data"], request.headers.get("Cookie", "")

    def test_signed_in_user_stays_signed_in_after_a_restart(self):
        self.env.server.add_page("/inbox", sign_in_page)
        first, first_cookies = self.run_once()
        self.assertEqual((first, first_cookies), ({"cookie": "", "stored": None}, ""))

        second, second_cookies = self.run_once()
        self.assertIn("session=s3cr3t", second_cookies)
        self.assertIn("theme=dark", second_cookies)
        self.assertEqual(second, {"cookie": "theme=dark", "stored": "Dear Mara"})

        # Everything sits in the profile under the XDG data folder, the user's alone.
        data = os.path.join(self.env.dirs["XDG_DATA_HOME"], IDENTIFIER)
        self.assertEqual(stat.S_IMODE(os.stat(data).st_mode), 0o700)
        self.assertTrue(os.path.isfile(os.path.join(data, "cookies.sqlite")))
        self.assertTrue(os.path.isdir(os.path.join(self.env.dirs["XDG_CACHE_HOME"], IDENTIFIER)))

    def test_data_folder_variable_moves_the_profile(self):
        self.env.server.add_page("/inbox", sign_in_page)
        elsewhere = os.path.join(self.env.root, "profiles", "second")
        moved = {"WEBVIEW2_USER_DATA_FOLDER": elsewhere}
        self.run_once(env=moved)
        self.assertTrue(os.path.isfile(os.path.join(elsewhere, "cookies.sqlite")))
        self.assertFalse(os.path.exists(os.path.join(self.env.dirs["XDG_DATA_HOME"], IDENTIFIER)))

        # The usual profile knows nothing of that sign-in; the moved one does.
        _, cookies = self.run_once()
        self.assertEqual(cookies, "")
        _, cookies = self.run_once(env=moved)
        self.assertIn("session=s3cr3t", cookies)

    def test_profile_folder_that_cannot_be_created_stops_the_program(self):
        blocker = os.path.join(self.env.root, "not-a-folder")
        with open(blocker, "w") as f:
            f.write("in the way")
        with self.launch(env={"XDG_DATA_HOME": blocker}) as app:
            status = app.wait_exit(30)
            stderr = app.stderr()
        self.assertEqual(status, -signal.SIGABRT, stderr)
        self.assertIn(f"cannot create the profile folder {blocker}/{IDENTIFIER}: Not a directory",
                      stderr)
        self.assertEqual(self.env.server.requests(), [])
