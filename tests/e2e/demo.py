#!/usr/bin/python3
"""Offline demo: the built program, unmodified, against a local stand-in of the service.

    demo.py PATH-TO-PROGRAM

The program runs in the end-to-end harness's private namespace, where every
service and outside host name leads to a local test server with a throwaway CA.
With a reachable X display (DISPLAY) the window opens there and the desktop's own
default handler gets outside addresses; otherwise it runs under Xvfb with a
recording default handler, saves a screenshot, follows a few outside links, and
prints what reached the handler.
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from harness import namespace, net  # noqa: E402
from harness.session import Environment  # noqa: E402


def say(text=""):
    print(text, flush=True)


def output_folder(program):
    """build/demo beside build/bin/tessaly when writable, else a fresh temp folder."""
    bin_dir = os.path.dirname(os.path.abspath(program))
    if os.path.basename(bin_dir) == "bin":
        folder = os.path.join(os.path.dirname(bin_dir), "demo")
        try:
            os.makedirs(folder, exist_ok=True)
            if os.access(folder, os.W_OK):
                return folder
        except OSError:
            pass
    return tempfile.mkdtemp(prefix="tessaly-demo-")


def outside(program):
    if not os.access(program, os.X_OK):
        sys.exit(f"demo: {program} is not an executable program; build it first")
    out = output_folder(program)
    work = tempfile.mkdtemp(prefix="tessaly-demo-run-")
    # The namespace gets a /tmp of its own.
    keep = ["/tmp/.X11-unix", out, namespace.program_tree(program)]
    xauthority = os.environ.get("XAUTHORITY", "")
    if xauthority.startswith("/tmp/"):
        keep.append(xauthority)
    config = namespace.prepare(work, keep=keep)
    os.environ["TESSALY_DEMO_OUT"] = out
    cmd = namespace.command([sys.executable, os.path.abspath(__file__), "--inside", config,
                             os.path.abspath(program)])
    proc = subprocess.Popen(cmd)
    try:
        status = proc.wait()
    except KeyboardInterrupt:
        # Ctrl+C reached the demo inside too; give it a moment to close the window.
        try:
            status = proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()  # unshare ignores SIGTERM; its --kill-child ends the rest
            status = proc.wait()
    finally:
        subprocess.run(["rm", "-rf", work], check=False)
    if status != 0 and not os.environ.get("TESSALY_DEMO_QUIET_FAILURE"):
        say(f"demo: ended with status {status}")
    sys.exit(status)


def display_answers(display):
    if not display:
        return False
    try:
        return subprocess.run(["xdpyinfo", "-display", display], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=5).returncode == 0
    except (subprocess.TimeoutExpired, FileNotFoundError):
        return False


def inside(program):
    out = os.environ["TESSALY_DEMO_OUT"]
    display = os.environ.get("DISPLAY")
    if display_answers(display):
        return on_user_display(program, out, display)
    if display:
        say(f"demo: display {display} cannot be reached from the demo's private network; "
            "using a virtual screen instead")
    return on_virtual_screen(program, out)


def explain():
    say("Tessaly demo: the real program, offline. A local stand-in answers for "
        f"https://{net.SERVICE_HOST}/ and for the outside sites its sample inbox links to.")


def on_user_display(program, out, display):
    explain()
    with Environment(os.path.join(out, "logs"), display=display, desktop="user") as env:
        with env.launch(program) as app:
            app.wait_window(60)
            say(f"The Tessaly window is open on {display}. Try the links in the message: the "
                "service's own pages open in the window; outside, mail and phone links go to "
                "your desktop's default programs (they run inside the demo's offline network). "
                "Close the window to end the demo.")
            status = wait_for_user(app)
        report_requests(env)
    say(f"Tessaly exited with status {status}.")
    return 0 if status == 0 else 1


def wait_for_user(app):
    while True:
        try:
            return app.wait_exit(3600)
        except TimeoutError:
            continue


def on_virtual_screen(program, out):
    explain()
    say("No display found: running on a virtual screen (Xvfb) with a recording default handler.")
    with Environment(os.path.join(out, "logs"), desktop="recorder") as env:
        with env.launch(program) as app:
            app.wait_window(60)
            load = env.server.wait_for_report("load", since=app.started, timeout=60)
            app.wait_painted(timeout=30)
            painted = env.wait_painted(app.window, timeout=30)  # settled: two pictures alike
            shot = os.path.join(out, "tessaly-demo.png")
            painted.save_png(shot)
            say(f"Screenshot of the window: {shot}")
            follow_outside_links(env, app, load)
            app.close()
            status = app.wait_exit(30)
        report_requests(env)
        launches = env.recorded_urls()
        say("Addresses the app handed to the desktop's default handler:")
        for args in launches:
            say("  " + " ".join(args))
        if not launches:
            say("  (none)")
    say(f"Tessaly exited with status {status}. Logs: {os.path.join(out, 'logs')}")
    return 0 if status == 0 else 1


def follow_outside_links(env, app, load):
    """Clicks the sample message's outside and mail links, as a user would."""
    for link in ("link-outside", "link-mailto", "link-tel"):
        clicked = time.monotonic()
        before = len(env.recorded_urls())
        app.click_element(link, load)
        say(f"Clicked {link.removeprefix('link-')} link.")
        deadline = clicked + 5
        while time.monotonic() < deadline and len(env.recorded_urls()) == before:
            if env.server.reports("load") and env.server.reports("load")[-1]["t"] > clicked:
                break  # the window went to another page
            time.sleep(0.1)
        moved = [r for r in env.server.reports("load") if r["t"] > clicked]
        if moved:
            say(f"  The window now shows {moved[-1]['url']}; stopping here.")
            return


def report_requests(env):
    seen = [line for line in env.server.summary() if "/__" not in line]
    say("Requests the stand-in servers answered:")
    for line in seen:
        say("  " + line)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--inside":
        namespace.enter(sys.argv[2], lambda: inside(sys.argv[3]))
    elif len(sys.argv) == 2:
        outside(sys.argv[1])
    else:
        sys.exit("usage: demo.py PATH-TO-PROGRAM")


if __name__ == "__main__":
    main()
