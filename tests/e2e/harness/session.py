"""One end-to-end environment inside the namespace, and the programs launched in it.

    with Environment(artifacts_dir) as env:          # server, display, D-Bus, desktop
        with env.launch() as app:                    # the program, as built
            app.wait_window()
            env.server.wait_for_report("load")
            app.close()
            assert app.wait_exit() == 0
        env.recorded_urls()                          # what reached the default handler

An Environment has fresh HOME and XDG folders, a session bus of its own (with no
services to activate), a display server (an Xvfb screen of 3840x2160 with a watcher
that logs every window mapped on it, or a headless sway: see x11.py and wayland.py),
the test server, and a recorder installed as the desktop's default handler for http,
https, mailto and tel. Helper processes a test needs (a stand-in desktop service, the
accessibility bus) start with `env.start_helper` and end with the environment, as do
the callables given to `env.add_cleanup`. A Program is one start of an executable
with that environment; leaving its `with` block on an exception saves a screenshot
of the screen, and any program still running is killed.
"""

import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from . import namespace, xlib
from .server import TestServer
from .wayland import SwayScreen
from .x11 import XScreen

DISPLAY_SERVERS = {"x11": XScreen, "wayland": SwayScreen}
# How GLib writes a critical warning: "(prog:123): Gtk-CRITICAL **: ..." or, from code
# without a log domain, "** (prog:123): CRITICAL **: ...".
CRITICAL = re.compile(r"\bCRITICAL \*\*")
URL_SCHEMES = ("http", "https", "mailto", "tel")
HARNESS_DIR = os.path.dirname(os.path.abspath(__file__))

DBUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <!-- A session bus with no service folders: nothing is ever activated. -->
  <type>session</type>
  <keep_umask/>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <!-- Without eavesdrop the daemon rejects replies and clients hang. -->
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

RECORDER = """#!/usr/bin/python3
# Stands in for the desktop's default handler: appends its arguments to a log.
import json, sys
with open({log!r}, "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\\n")
"""


def _read_line(fd, timeout, what):
    """Reads one line from a pipe, waiting at most timeout seconds."""
    data = b""
    deadline = time.monotonic() + timeout
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise TimeoutError(f"{what}: nothing after {timeout} s")
        chunk = os.read(fd, 256)
        if not chunk:
            raise RuntimeError(f"{what}: ended before it was ready")
        data += chunk
    return data.decode().strip()


def _stop(proc, grace=3.0):
    """Ends a child: SIGTERM, then SIGKILL after grace seconds; reaps it."""
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(10)


class Helper:
    """A process started with the environment: proc (the Popen), line (what it wrote
    when ready, for ready="line"), log (its output's file)."""

    def __init__(self, name, proc, log, line=None):
        self.name, self.proc, self.log, self.line = name, proc, log, line

    @property
    def pid(self):
        return self.proc.pid


def run_tool(*argv, timeout=10, check=True):
    return subprocess.run(argv, capture_output=True, text=True, timeout=timeout, check=check)


def programs():
    """Executables under test, by name (given to run_e2e.py with --program NAME=PATH)."""
    return json.loads(os.environ.get("TESSALY_E2E_PROGRAMS", "{}"))


class Environment:
    """display_server: "x11" or "wayland" (a headless sway of our own).
    display: None for an Xvfb screen of our own, or an existing X display to use.
    desktop: "recorder" for fresh HOME/XDG folders with the recorder as default
    handler, or "user" to keep the caller's HOME, XDG settings and, where it answers,
    session bus."""

    def __init__(self, artifacts, display=None, desktop="recorder", display_server="x11"):
        self.artifacts = artifacts
        self.display = display
        self.desktop = desktop
        self.display_server = display_server
        self.screen = None
        self.server = None
        self._procs = []
        self._cleanups = []
        self._launched = []
        self._maps = []
        self._maps_lock = threading.Condition()
        self._marks_seen = set()
        self._next_mark = 0
        self.bus_address = None

    # -- lifecycle
    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.stop()
            raise

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        config = namespace.load_config()
        if os.path.isdir(self.artifacts):
            shutil.rmtree(self.artifacts)
        os.makedirs(self.artifacts)
        self.root = tempfile.mkdtemp(prefix="env-", dir="/tmp")
        self.dirs = {}
        for key, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "home/.config"),
                         ("XDG_DATA_HOME", "home/.local/share"), ("XDG_CACHE_HOME", "home/.cache"),
                         ("XDG_STATE_HOME", "home/.local/state"), ("XDG_RUNTIME_DIR", "runtime")):
            self.dirs[key] = os.path.join(self.root, sub)
            os.makedirs(self.dirs[key], mode=0o700, exist_ok=True)
        # Software GL compiles its shaders on every cold start (about half a second
        # per launch); a warm shader cache, as any desktop has, holds no app state.
        if os.environ.get("TESSALY_E2E_SHADER_CACHE"):
            os.symlink(os.environ["TESSALY_E2E_SHADER_CACHE"],
                       os.path.join(self.dirs["XDG_CACHE_HOME"], "mesa_shader_cache"))
        self.recorder_log = os.path.join(self.root, "recorded-urls.log")
        if self.desktop == "recorder":
            self._install_recorder()
        self._start_bus()
        if self.display_server == "x11":
            self.screen = XScreen(self, self.display).start()
            self.display = self.screen.display
            self._start_map_watcher()
        else:
            self.screen = DISPLAY_SERVERS[self.display_server](self).start()
        self.server = TestServer(config["server_cert"], config["server_key"],
                                 bad_certificates=config.get("bad_certificates")).start()
        return self

    def stop(self):
        for app in self._launched:
            app.kill()
        if self.server is not None:
            try:
                self.server.write_log(os.path.join(self.artifacts, "server.json"))
            finally:
                self.server.stop()
                self.server = None
        while self._cleanups:
            cleanup = self._cleanups.pop()
            try:
                cleanup()
            except Exception as e:
                sys.stderr.write(f"e2e: cleanup {cleanup!r} failed: {e}\n")
        self._procs.clear()
        strays = self.wait_for_no_processes(timeout=3.0)
        if strays:
            sys.stderr.write(f"e2e: killing processes left behind: {strays}\n")
        for pid, _ in strays:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if os.path.exists(getattr(self, "recorder_log", "")):
            shutil.copy(self.recorder_log, self.artifacts)
        if getattr(self, "root", None):
            shutil.rmtree(self.root, ignore_errors=True)  # the program's profile, in tmpfs

    # -- helpers: processes and cleanups that end with the environment, newest first
    def add_cleanup(self, cleanup):
        """Calls cleanup() when the environment stops (newest first, with the helpers)."""
        self._cleanups.append(cleanup)

    def start_helper(self, name, argv, environ=None, ready=None, timeout=20.0):
        """Starts a helper process that lives as long as the environment, with its output
        in artifacts/<name>.log; stop() ends it (SIGTERM, SIGKILL after 3 s). environ
        defaults to the program's environment. ready says when it is ready:
        None: at once; "line": its first line, written to the pipe that "{fd}" in argv
        names, or to its stdout when argv has no "{fd}" (kept as helper.line);
        a callable: polled until it returns true."""
        environ = self.program_environment() if environ is None else environ
        log_path = os.path.join(self.artifacts, name + ".log")
        r = w = None
        pass_fds = ()
        if ready == "line":
            r, w = os.pipe()
            if any("{fd}" in a for a in argv):
                argv = [a.replace("{fd}", str(w)) for a in argv]
                pass_fds = (w,)
        with open(log_path, "a") as log:
            out = w if ready == "line" and not pass_fds else log
            proc = subprocess.Popen(argv, env=environ, stdout=out, stderr=log,
                                    stdin=subprocess.DEVNULL, pass_fds=pass_fds)
        self._procs.append(proc)
        self.add_cleanup(lambda: _stop(proc))
        helper = Helper(name, proc, log_path)
        if ready == "line":
            os.close(w)
            try:
                helper.line = _read_line(r, timeout, name)
            finally:
                os.close(r)
        elif callable(ready):
            deadline = time.monotonic() + timeout
            while not ready():
                if proc.poll() is not None:
                    raise RuntimeError(f"{name} ended with status {proc.returncode} before it "
                                       f"was ready; see {log_path}")
                if time.monotonic() > deadline:
                    raise TimeoutError(f"{name}: not ready after {timeout} s; see {log_path}")
                time.sleep(0.02)
        return helper

    # -- pieces
    def _install_recorder(self):
        recorder = os.path.join(self.root, "url-recorder")
        with open(recorder, "w") as f:
            f.write(RECORDER.format(log=self.recorder_log))
        os.chmod(recorder, 0o755)
        apps = os.path.join(self.dirs["XDG_DATA_HOME"], "applications")
        os.makedirs(apps, exist_ok=True)
        mimes = [f"x-scheme-handler/{s}" for s in URL_SCHEMES]
        with open(os.path.join(apps, "e2e-url-recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=URL recorder\n"
                    f"Exec={recorder} %u\nNoDisplay=true\nMimeType={';'.join(mimes)};\n")
        with open(os.path.join(self.dirs["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n"
                    + "".join(f"{m}=e2e-url-recorder.desktop\n" for m in mimes))

    def _start_bus(self):
        if self.desktop == "user" and self._user_bus_answers():
            self.bus_address = os.environ["DBUS_SESSION_BUS_ADDRESS"]
            return
        socket = os.path.join(self.dirs["XDG_RUNTIME_DIR"], "bus")
        cfg = os.path.join(self.root, "session-bus.conf")
        with open(cfg, "w") as f:
            f.write(DBUS_CONFIG.format(socket=socket))
        bus = self.start_helper("dbus", ["dbus-daemon", "--config-file", cfg, "--nofork",
                                         "--print-address={fd}"], environ=dict(os.environ),
                                ready="line", timeout=10)
        self.bus_address = bus.line

    @staticmethod
    def _user_bus_answers():
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            return False
        try:
            return run_tool("dbus-send", "--session", "--dest=org.freedesktop.DBus",
                            "--print-reply", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus.GetId", timeout=5, check=False).returncode == 0
        except subprocess.TimeoutExpired:
            return False

    def _start_map_watcher(self):
        proc = subprocess.Popen([sys.executable, os.path.join(HARNESS_DIR, "xlib.py"), "watch",
                                 self.display], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                text=True)
        self._procs.append(proc)
        self.add_cleanup(lambda: _stop(proc))
        if (not select.select([proc.stdout], [], [], 20)[0]
                or proc.stdout.readline().strip() != "ready"):
            raise RuntimeError(f"window watcher could not start on {self.display}")

        def read():
            for line in proc.stdout:
                kind, *fields = line.split()
                with self._maps_lock:
                    if kind == "map":
                        window, override, t = fields
                        self._maps.append({"window": int(window, 16),
                                           "override_redirect": override == "1", "t": float(t)})
                    elif kind == "mark":
                        self._marks_seen.add(int(fields[0]))
                    self._maps_lock.notify_all()

        threading.Thread(target=read, daemon=True, name="map-watcher").start()

    # -- launching
    def program_environment(self, scale=None, extra=None):
        if self.desktop == "user":
            env = {k: v for k, v in os.environ.items()
                   if not k.startswith(("TESSALY_E2E_", "TESSALY_DEMO_"))}
        else:
            env = {k: v for k, v in self.dirs.items()}
            env.update(PATH="/usr/local/bin:/usr/bin:/bin", LANG="C.UTF-8",
                       XDG_DATA_DIRS="/usr/local/share:/usr/share", XDG_CONFIG_DIRS="/etc/xdg")

        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        if self.screen is not None:
            self.screen.program_environment(env, scale)
        env.update(extra or {})
        return env

    def launch(self, program="tessaly", args=(), scale=None, env=None):
        """Starts program (a name given to run_e2e.py, or a path) with args."""
        path = programs().get(program, program)
        if not os.path.isfile(path):
            raise FileNotFoundError(f"program {program!r} not built ({path})")
        self.screen.before_launch(scale)
        app = Program(self, [path, *args], self.program_environment(scale, env),
                      f"{len(self._launched) + 1}-{os.path.basename(path)}", scale or 1)
        self._launched.append(app)
        return app

    # -- observations
    @property
    def launched(self):
        """Every Program started in this environment, in order."""
        return list(self._launched)

    def recorded_urls(self):
        """Each start of the default handler, as the list of its arguments."""
        try:
            with open(self.recorder_log) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def wait_for_recorded(self, count=1, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            got = self.recorded_urls()
            if len(got) >= count:
                return got
            if time.monotonic() > deadline:
                raise TimeoutError(f"default handler: {len(got)} of {count} launches after "
                                   f"{timeout} s: {got}")
            time.sleep(0.05)

    def sync_mapped_windows(self, timeout=10.0):
        """Waits until every window mapped so far, by any program (one that has exited
        too), is in mapped_windows(): a mark put into the screen's events after them has
        come through. X only."""
        if self.display_server != "x11":
            raise NotImplementedError("the map watcher runs under X only")
        with self._maps_lock:
            self._next_mark += 1
            number = self._next_mark
        xlib.mark(self.display, number)
        with self._maps_lock:
            if not self._maps_lock.wait_for(lambda: number in self._marks_seen, timeout):
                raise TimeoutError(f"the map watcher did not see mark {number} in {timeout} s")

    def mapped_windows(self, since=0.0, top_level_only=True):
        """Windows mapped on the screen (MapNotify on the root window), oldest first."""
        with self._maps_lock:
            return [m for m in self._maps if m["t"] >= since
                    and not (top_level_only and m["override_redirect"])]

    def screenshot(self, name=None, window="root"):
        shot = self.screen.screenshot(window)
        if name:
            shot.save_png(os.path.join(self.artifacts, name + ".png"))
        return shot

    def wait_painted(self, window="root", timeout=15.0):
        """Waits until a window shows more than one colour and two pictures in a row are
        the same (painted and settled); returns the picture."""
        deadline = time.monotonic() + timeout
        last = None
        while True:
            shot = self.screen.screenshot(window)
            if last is not None and not shot.is_uniform() and shot.rgb == last.rgb:
                return shot
            if time.monotonic() > deadline:
                raise TimeoutError(f"window {window} not painted after {timeout} s")
            last = shot
            time.sleep(0.1)

    def wait_for_no_processes(self, timeout=5.0):
        """Waits until processes() is empty; returns what is left after timeout."""
        deadline = time.monotonic() + timeout
        while True:
            left = self.processes()
            if not left or time.monotonic() > deadline:
                return left
            time.sleep(0.05)

    def processes(self):
        """Processes of the namespace other than the harness's own: (pid, command)."""
        mine = {1, os.getpid()} | {p.pid for p in self._procs if p.poll() is None}
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) in mine:
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    cmd = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            except OSError:
                continue
            if stat.rsplit(")", 1)[1].split()[0] == "Z":
                continue
            found.append((int(entry), cmd or stat.split()[1]))
        return found


class Program:
    def __init__(self, env, argv, environ, name, scale):
        self.env = env
        self.argv = argv
        self.name = name
        self.scale = scale
        self._window = None
        self._stdout_path = os.path.join(env.artifacts, name + ".stdout")
        self._stderr_path = os.path.join(env.artifacts, name + ".stderr")
        home = environ.get("HOME", "")
        cwd = home if os.path.isdir(home) else env.dirs["HOME"]
        with open(self._stdout_path, "w") as out, open(self._stderr_path, "w") as err:
            self.started = time.monotonic()
            self.proc = subprocess.Popen(argv, env=environ, stdout=out, stderr=err,
                                         stdin=subprocess.DEVNULL, cwd=cwd)
        self.pid = self.proc.pid

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None and exc_type is not KeyboardInterrupt:
            try:
                self.env.screenshot(f"failure-{self.name}")
                sys.stderr.write(f"e2e: screenshot at failure: "
                                 f"{os.path.join(self.env.artifacts, 'failure-' + self.name)}.png\n")
            except Exception as e:
                sys.stderr.write(f"e2e: no screenshot at failure: {e}\n")
        self.kill()

    # -- process
    @property
    def returncode(self):
        return self.proc.poll()

    def wait_exit(self, timeout=30.0):
        """The exit status as Popen gives it: the code, or -N after signal N."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f"{self.name}: still running after {timeout} s") from None

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)

    def stderr(self):
        with open(self._stderr_path, errors="replace") as f:
            return f.read()

    def stdout(self):
        with open(self._stdout_path, errors="replace") as f:
            return f.read()

    # -- window (on whichever display server the environment has: see x11.py, wayland.py)
    @property
    def screen(self):
        return self.env.screen

    def windows(self):
        """The program's visible top-level windows, oldest first."""
        return self.screen.windows(self.pid)

    def wait_window(self, timeout=30.0):
        """Waits until the program shows a window and returns its id."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.windows()
            if found:
                self._window = found[0]
                return self._window
            if self.proc.poll() is not None:
                raise RuntimeError(f"{self.name} ended with status {self.proc.returncode} "
                                   f"before showing a window; stderr:\n{self.stderr()[-3000:]}")
            if time.monotonic() > deadline:
                raise TimeoutError(f"{self.name}: no window after {timeout} s")
            time.sleep(0.05)

    @property
    def window(self):
        return self._window if self._window is not None else self.wait_window()

    def title(self):
        return self.screen.title(self.window)

    def app_id(self):
        """What the desktop matches with a desktop entry: the Wayland app id, or the
        class of X's WM_CLASS."""
        return self.screen.app_id(self.window)

    def geometry(self):
        """(x, y, width, height) of the window's inner area in physical pixels."""
        return self.screen.geometry(self.window)

    def size(self):
        return self.geometry()[2:]

    def size_hints(self):
        """X only: WM_NORMAL_HINTS as a dict: "minimum size", ... -> (w, h)."""
        return self.screen.size_hints(self.window)

    def resize(self, width, height):
        """Resizes the window from outside, to a size in physical pixels."""
        self.screen.resize(self.window, width, height)

    def wait_for_size(self, expected, timeout=5.0, settle=0.3):
        """Polls the size until it equals expected and stays so for settle seconds, or
        until timeout; returns the last size seen (compare it with expected)."""
        deadline = time.monotonic() + timeout
        matched_at = None
        while True:
            size = self.size()
            now = time.monotonic()
            matched_at = (matched_at or now) if size == tuple(expected) else None
            if (matched_at and now - matched_at >= settle) or now > deadline:
                return size
            time.sleep(0.05)

    def click(self, x, y, button=1, modifiers=()):
        """Clicks at page coordinates x, y (physical pixels in the window)."""
        self.screen.click(self.window, x, y, button, modifiers)

    def click_element(self, element_id, load_report, button=1, modifiers=()):
        """Clicks the centre of the element with that id, placed as the page's load
        report describes it."""
        data = load_report["data"]
        left, top, width, height = data["elements"][element_id]
        ratio = data.get("device_pixel_ratio", 1)
        self.click((left + width / 2) * ratio, (top + height / 2) * ratio, button, modifiers)

    def key(self, *keys):
        """Types keys, named as xdotool names them (e.g. "ctrl+equal", "F5"), into the
        window."""
        self.screen.key(self.window, *keys)

    def type_text(self, text):
        self.screen.type_text(self.window, text)

    def screenshot(self, name=None):
        shot = self.screen.screenshot(self.window)
        if name:
            shot.save_png(os.path.join(self.env.artifacts, name + ".png"))
        return shot

    def wait_painted(self, timeout=15.0, name=None):
        """Waits until the window shows more than one colour and returns the screenshot
        (the first frames after a load can still be blank)."""
        deadline = time.monotonic() + timeout
        while True:
            shot = self.screenshot()
            if not shot.is_uniform():
                if name:
                    shot.save_png(os.path.join(self.env.artifacts, name + ".png"))
                return shot
            if time.monotonic() > deadline:
                raise TimeoutError(f"{self.name}: window still one colour after {timeout} s")
            time.sleep(0.1)

    def close(self):
        """Closes the window as a user does (X: WM_DELETE_WINDOW; Wayland:
        xdg_toplevel.close)."""
        self.screen.close(self.window)

    def criticals(self):
        """GLib CRITICAL messages the program (or its engine's processes) wrote."""
        return [line for line in self.stderr().splitlines() if CRITICAL.search(line)]
