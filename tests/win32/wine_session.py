"""One throwaway Wine prefix with a persistent wineserver, under its own Xvfb: what the
unit-test and package runs under Wine share. Every Wine command has a time limit: a Wine
program that waits for something that never comes must fail the test, not hang it."""

import os
import shutil
import subprocess
import time
from pathlib import Path

WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"


def build_windows_targets(source, tree, targets):
    """Configures the cross-built Windows tree as run_win32.sh does (a configured tree keeps
    its cache) and builds `targets` in it."""
    tree.mkdir(parents=True, exist_ok=True)
    configure = subprocess.run(
        ["cmake", "-S", source, "-B", tree, "-G", "Ninja",
         f"-DCMAKE_TOOLCHAIN_FILE={source}/cmake/toolchain-mingw64.cmake",
         "-DTESSALY_PLATFORM=win32", "-DTESSALY_BUILD_TESTS=ON"],
        capture_output=True, text=True)
    if configure.returncode != 0:
        raise RuntimeError("configuring the Windows tree failed:\n" + configure.stdout +
                           configure.stderr)
    subprocess.run(["cmake", "--build", tree, "--target", *targets], check=True)


def wine_available():
    return Path(WINE).exists()


def display_in_use(number):
    """Whether X display `number` has a live server (a lock file left by a killed server
    names a process that is gone)."""
    try:
        pid = int(Path(f"/tmp/.X{number}-lock").read_text().strip())
    except FileNotFoundError:
        return False
    except ValueError:
        return True
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def start_xvfb(displays, screen):
    """Xvfb on the first free display of `displays`: (its process, ":N")."""
    for number in displays:
        if display_in_use(number):
            continue
        # What a killed server left behind; a stale socket would look like a ready one.
        Path(f"/tmp/.X{number}-lock").unlink(missing_ok=True)
        Path(f"/tmp/.X11-unix/X{number}").unlink(missing_ok=True)
        xvfb = subprocess.Popen(["Xvfb", f":{number}", "-nolisten", "tcp", "-screen", "0", screen],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        socket = Path(f"/tmp/.X11-unix/X{number}")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not socket.exists():
            time.sleep(0.05)
        if socket.exists():
            return xvfb, f":{number}"
        xvfb.kill()
        xvfb.wait()
    raise RuntimeError("no free X display for Xvfb")


class WineSession:
    def __init__(self, prefix, displays=range(191, 215)):
        self.prefix = Path(prefix)
        self.xvfb, self.display = start_xvfb(displays, "1024x768x24")
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d", DISPLAY=self.display,
                        LC_ALL="en_US.UTF-8")
        shutil.rmtree(self.prefix, ignore_errors=True)
        self.prefix.mkdir(parents=True)
        started = time.monotonic()
        try:
            subprocess.run([WINESERVER, "-p"], env=self.env, check=True, timeout=30)
            subprocess.run([WINE, "wineboot", "--init"], env=self.env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=180)
        except BaseException:
            self.close()
            raise
        self.ready_seconds = time.monotonic() - started

    def run(self, *arguments, timeout=120, environment=None, **options):
        """Runs a Windows program (or a Wine command such as msiexec); its CompletedProcess.
        `environment` adds variables, which Wine hands on to the Windows process."""
        return subprocess.run([WINE, *map(str, arguments)],
                              env=dict(self.env, **(environment or {})), timeout=timeout,
                              **options)

    def drive_c(self):
        return self.prefix / "drive_c"

    @staticmethod
    def windows_path(path):
        return "Z:" + str(path).replace("/", "\\")

    def close(self):
        if hasattr(self, "env"):
            try:
                subprocess.run([WINESERVER, "-k"], env=self.env, timeout=30,
                               stderr=subprocess.DEVNULL)
            except subprocess.TimeoutExpired:
                pass
        if self.xvfb is not None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()
