#!/usr/bin/python3
"""Tests of the Windows program under Wine: the program file's resources (pefile), and the
program and its probe (programs/probe.cpp) run in one throwaway Wine prefix under Xvfb,
with Wine's browser hook pointed at a recorder. Run by run_win32.sh inside a network
namespace without interfaces. Prints one line per test and "N passed, M failed"."""

import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import xml.etree.ElementTree as ElementTree
import zlib
from pathlib import Path

import pefile

from wine_session import start_xvfb

FAIL_FAST_STATUS = 0xC0000409
THEME_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize"
IDENTIFIER = "com.orvanta.tessaly.desktop"
BROWSER_ARGUMENTS = ("--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection"
                     " --autoplay-policy=no-user-gesture-required")
DOWNLOAD_PAGE = "https://developer.microsoft.com/en-us/microsoft-edge/webview2/"
DIALOG_TEXT = (
    "Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from "
    f'<A href="{DOWNLOAD_PAGE}">{DOWNLOAD_PAGE}</A>\n\n'
    "You may have it installed on another user account, but it is not available for this one.\n")
ICON_SIZES = [16, 24, 32, 48, 64, 256]



class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise Failure(f"timed out after {seconds} s waiting for {what}")


def decode_png_rgba(data):
    """8-bit RGBA, non-interlaced PNG to rows of RGBA bytes (the icons' only format)."""
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG")
    position, idat, header = 8, b"", None
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        position += 12 + length
    width, height, depth, colour_type, _, _, interlace = header
    check((depth, colour_type, interlace) == (8, 6, 0), "not 8-bit RGBA, non-interlaced")
    raw, stride, rows, previous = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - 4] if x >= 4 else 0
            up, up_left = previous[x], previous[x - 4] if x >= 4 else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else up_left)
                line[x] = (line[x] + predictor) & 0xFF
        rows.append(bytes(line))
        previous = line
    return width, height, b"".join(rows)


class Wine:
    """One Wine prefix, a persistent wineserver and Xvfb for the whole run."""

    def __init__(self, work, artifacts):
        self.work = work
        self.artifacts = artifacts
        self.wine = shutil.which("wine64") or "/usr/lib/wine/wine64"
        self.server = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
        self.xvfb, self.display = start_xvfb(range(173, 190), "2400x1800x24")
        self.recorded = work / "recorded.txt"
        recorder = work / "recorder.sh"
        recorder.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.recorded}"\n')
        recorder.chmod(0o755)
        self.env = dict(os.environ, WINEPREFIX=str(work / "prefix"), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d", DISPLAY=self.display,
                        LC_ALL="en_US.UTF-8")
        started = time.monotonic()
        (work / "prefix").mkdir()
        try:
            # A server that stays up between programs: each start then costs a fraction of a
            # second.
            subprocess.run([self.server, "-p"], env=self.env, check=True, timeout=30)
            subprocess.run([self.wine, "wineboot", "--init"], env=self.env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=180)
        except BaseException:
            self.close()
            raise
        # Web and mail addresses go to Wine's browser hook, and from there to the recorder.
        # (Wine has no handler for telephone addresses: the shell shows a dialog instead.)
        for kind in ("Browsers", "Mailers"):
            self.registry("add", r"HKCU\Software\Wine\WineBrowser", "/v", kind, "/t", "REG_SZ",
                          "/d", str(recorder))
        print(f"wine prefix ready in {time.monotonic() - started:.1f} s", flush=True)

    def close(self):
        subprocess.run([self.server, "-k"], env=self.env, timeout=30, stderr=subprocess.DEVNULL)
        # Terminated, not killed: the server removes its lock file on the way out.
        self.xvfb.terminate()
        try:
            self.xvfb.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.xvfb.kill()
            self.xvfb.wait()

    def windows_path(self, path):
        return "Z:" + str(path).replace("/", "\\")

    def registry(self, *arguments):
        subprocess.run([self.wine, "reg", *arguments, "/f"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def start(self, program, *arguments):
        return subprocess.Popen([self.wine, str(program), *arguments], env=self.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

    def probe(self, probe, mode, *arguments, timeout=60):
        out = self.work / f"{mode}.json"
        out.unlink(missing_ok=True)
        subprocess.run([self.wine, str(probe), mode, self.windows_path(out), *arguments],
                       env=self.env, timeout=timeout)
        return json.loads(out.read_text())

    def launch(self, probe, program, name, *environment):
        """Starts `program` from a Windows parent (the probe), standard error to a file.
        Returns a function that waits for the result: exit code and standard error."""
        out, errors = self.work / f"{name}.launch.json", self.work / f"{name}.stderr.txt"
        out.unlink(missing_ok=True)
        process = subprocess.Popen(
            [self.wine, str(probe), "launch", self.windows_path(out), self.windows_path(errors),
             self.windows_path(program), *environment],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def result(timeout=60):
            process.wait(timeout=timeout)
            launched = json.loads(out.read_text())
            check("exit_code" in launched, f"launch failed: {launched}")
            return launched["exit_code"], errors.read_text(errors="replace")
        return result

    def recorded_addresses(self):
        return self.recorded.read_text().splitlines() if self.recorded.exists() else []

    def screenshot(self, name):
        target = self.artifacts / f"{name}.png"
        subprocess.run(["import", "-display", self.display, "-window", "root", str(target)],
                       timeout=30, check=False)
        raw = subprocess.run(["import", "-display", self.display, "-window", "root", "-depth", "8",
                              "ppm:-"], capture_output=True, timeout=30, check=True).stdout
        magic, size, _, pixels = raw.split(b"\n", 3)
        width, height = map(int, size.split())
        return width, pixels

    def x_window(self, name):
        found = subprocess.run(["xdotool", "search", "--name", f"^{name}$"], env=self.env,
                               capture_output=True, text=True).stdout.split()
        return found[0] if found else None

    def windows_named(self, name):
        return subprocess.run(["xdotool", "search", "--name", f"^{name}$"], env=self.env,
                              capture_output=True, text=True).stdout.split()

    def click(self, x, y):
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=self.env,
                       check=True, timeout=10)


class Tests:
    def __init__(self, options):
        self.source = Path(options.source)
        self.bin = Path(options.build) / "bin"
        self.program = self.bin / "tessaly.exe"
        self.probe = self.bin / "tessaly_probe.exe"
        self.broken = self.bin / "tessaly_broken_profile.exe"
        self.manifest = json.loads((self.source / "src/manifest/manifest.json").read_text())
        self.artifacts = Path(options.artifacts)
        self.only = options.test or []
        self.wine = None

    # --- the program file, read with pefile (no Wine needed)

    def resources(self):
        pe = pefile.PE(str(self.program))
        entries = {}
        for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
            for item in kind.directory.entries:
                for language in item.directory.entries:
                    data = pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size)
                    entries.setdefault(kind.id, {})[item.id] = (language.id, data)
        return pe, entries

    def test_icon_group(self):
        _, entries = self.resources()
        check(list(entries[pefile.RESOURCE_TYPE["RT_GROUP_ICON"]]) == [32512], "one icon group, 32512")
        language, group = entries[pefile.RESOURCE_TYPE["RT_GROUP_ICON"]][32512]
        check(language == 0x409, f"icon group language {language:#x}")
        reserved, kind, count = struct.unpack("<HHH", group[:6])
        check((reserved, kind, count) == (0, 1, 6), f"group header {(reserved, kind, count)}")
        icons = entries[pefile.RESOURCE_TYPE["RT_ICON"]]
        check(sorted(icons) == [1, 2, 3, 4, 5, 6], f"icon ids {sorted(icons)}")
        for index, size in enumerate(ICON_SIZES):
            width, height, colours, reserved, planes, bits, byte_count, icon_id = struct.unpack(
                "<BBBBHHIH", group[6 + 14 * index:6 + 14 * (index + 1)])
            expected_side = 0 if size == 256 else size
            png = (self.source / f"icons/{size}x{size}.png").read_bytes()
            check((width, height, colours, reserved, planes, bits) ==
                  (expected_side, expected_side, 0, 0, 1, 32), f"entry {index}: {size} px fields")
            check(icon_id == index + 1 and byte_count == len(png), f"entry {index}: id/size")
            icon_language, stored = icons[icon_id]
            check(icon_language == 0x409, f"icon {icon_id} language")
            check(stored == png, f"icon {icon_id} is not icons/{size}x{size}.png as it is")
            check(decode_png_rgba(stored)[:2] == (size, size), f"icon {icon_id} size")

    def test_version_block(self):
        pe, entries = self.resources()
        check(list(entries[pefile.RESOURCE_TYPE["RT_VERSION"]]) == [1], "one version resource, 1")
        check(entries[pefile.RESOURCE_TYPE["RT_VERSION"]][1][0] == 0x409, "version language")
        fixed = pe.VS_FIXEDFILEINFO[0]
        major, minor, patch = map(int, self.manifest["version"].split("."))
        packed = ((major << 16) | minor, patch << 16)
        check((fixed.Signature, fixed.StrucVersion) == (0xFEEF04BD, 0x10000), "signature")
        check((fixed.FileVersionMS, fixed.FileVersionLS) == packed, "file version")
        check((fixed.ProductVersionMS, fixed.ProductVersionLS) == packed, "product version")
        check((fixed.FileFlagsMask, fixed.FileFlags, fixed.FileOS, fixed.FileType,
               fixed.FileSubtype, fixed.FileDateMS, fixed.FileDateLS) ==
              (0x3F, 0, 0x40004, 1, 0, 0, 0), "fixed part")
        tables = [table for info in pe.FileInfo[0] if info.name == "StringFileInfo"
                  for table in info.StringTable]
        check([table.LangID for table in tables] == [b"000004b0"], "one string table 000004b0")
        strings = [(key.decode(), value.decode()) for key, value in tables[0].entries.items()]
        product, version = self.manifest["product_name"], self.manifest["version"]
        check(strings == [("CompanyName", "Orvanta"), ("FileDescription", product),
                          ("FileVersion", version), ("ProductName", product),
                          ("ProductVersion", version)], f"strings {strings}")
        translations = [var.entry for info in pe.FileInfo[0] if info.name == "VarFileInfo"
                        for var in info.Var]
        check(translations == [{b"Translation": "0x0000 0x04b0"}], f"translation {translations}")

    def test_side_by_side_manifest(self):
        _, entries = self.resources()
        check(list(entries[pefile.RESOURCE_TYPE["RT_MANIFEST"]]) == [1], "one manifest, 1")
        language, text = entries[pefile.RESOURCE_TYPE["RT_MANIFEST"]][1]
        check(language == 0x409 and len(text) == 334, f"language {language:#x}, {len(text)} bytes")
        namespace = "{urn:schemas-microsoft-com:asm.v1}"
        root = ElementTree.fromstring(text)
        check(root.tag == namespace + "assembly" and root.attrib == {"manifestVersion": "1.0"},
              "assembly element")
        check([child.tag for child in root.iter()] ==
              [namespace + name for name in
               ("assembly", "dependency", "dependentAssembly", "assemblyIdentity")],
              "only one dependency")
        identity = root.find(f"{namespace}dependency/{namespace}dependentAssembly/"
                             f"{namespace}assemblyIdentity")
        check(identity.attrib == {"type": "win32", "name": "Microsoft.Windows.Common-Controls",
                                  "version": "6.0.0.0", "processorArchitecture": "*",
                                  "publicKeyToken": "6595b64144ccf1df", "language": "*"},
              f"identity {identity.attrib}")

    def test_program_file(self):
        pe = pefile.PE(str(self.program))
        check(pe.OPTIONAL_HEADER.Subsystem == 2, "a GUI-subsystem program")
        check(pe.FILE_HEADER.Machine == 0x8664, "64-bit")
        imported = {entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT}
        # Only system libraries; the newer random source is looked up at run time.
        check(imported <= {"advapi32.dll", "bcrypt.dll", "comctl32.dll", "gdi32.dll",
                           "kernel32.dll", "msvcrt.dll", "normaliz.dll", "ole32.dll",
                           "shell32.dll", "shlwapi.dll", "user32.dll"},
              f"imports {sorted(imported)}")
        # Loaded at a random, high-entropy address, its data never executable.
        characteristics = pe.OPTIONAL_HEADER.DllCharacteristics
        for flag in ("IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE", "IMAGE_DLLCHARACTERISTICS_NX_COMPAT",
                     "IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA"):
            check(characteristics & pefile.DLL_CHARACTERISTICS[flag], f"{flag} set")
        check(pe.OPTIONAL_HEADER.DATA_DIRECTORY[5].Size > 0, "relocations kept for ASLR")

    # --- inside a process, under Wine

    def test_default_window_icon(self):
        seen = self.wine.probe(self.probe, "icon")
        check(seen["derived"] and (seen["width"], seen["height"]) == (32, 32), f"icon {seen}")
        _, _, expected = decode_png_rgba((self.source / "icons/32x32.png").read_bytes())
        actual = bytes.fromhex(seen["rgba"])
        check(len(actual) == len(expected), "pixel count")
        transparent = 0
        for offset in range(0, len(expected), 4):
            if expected[offset + 3] == 0:
                transparent += 1
                check(actual[offset + 3] == 0, f"pixel {offset // 4} should be transparent")
            else:
                check(actual[offset:offset + 4] == expected[offset:offset + 4],
                      f"pixel {offset // 4}: {actual[offset:offset + 4].hex()} != "
                      f"{expected[offset:offset + 4].hex()}")
        check(transparent > 0, "the 32 px image has transparent pixels to compare")

    def test_random_thread_and_environment(self):
        seen = self.wine.probe(self.probe, "system")
        first, second = seen["random"]
        check(re.fullmatch("[0-9a-f]{32}", first) and re.fullmatch("[0-9a-f]{32}", second) and
              first != second, f"random draws {seen['random']}")
        check(seen["worker_created"], "worker thread")
        worker = seen["worker"]
        check(worker["stack_reservation"] == 8 * 1024 * 1024, f"stack {worker['stack_reservation']}")
        check(worker["description"] == "build-manifest" == worker["report_name"], f"{worker}")
        check(seen["main_report_name"] == "main", "main thread's report name")
        check(seen["fixed_runtime_applied"] and
              seen["fixed_runtime_variable"] == seen["executable_dir"] + "\\runtime\\146",
              f"fixed runtime folder {seen['fixed_runtime_variable']}")
        check(seen["shipped_mode_applied"] and seen["shipped_mode_variable"] == "C:\\somewhere\\else",
              "the shipped install mode leaves the variable alone")

    def test_window_opener_and_closing(self):
        # The shell with the probe's engine, which records what it is created with.
        out = self.wine.work / "window.json"
        out.unlink(missing_ok=True)
        result = self.wine.launch(self.probe, self.probe, "window", "window",
                                  self.wine.windows_path(out))
        wait_for(out.exists, 30, "the probe's window report")
        time.sleep(0.2)  # written in one go, but give the writer time to close it
        seen = json.loads(out.read_text())
        check(seen["created"], f"window: {seen}")
        window = seen["window"]
        check(window["title"] == "Tessaly" and window["visible"], f"title/visible {window}")
        check(window["dpi"] == 96 and window["client"] == [1280, 820], f"client {window}")
        check(window["min_client"] == [400, 560], f"minimum {window}")
        check(window["holder_is_child"] and window["holder_client"] == [1280, 820],
              f"the engine's holder fills the client area: {window}")
        check(window["has_class_icon"], "the default window icon is the windows' icon")
        engine = seen["engine"]
        check(engine["additional_browser_arguments"] == BROWSER_ARGUMENTS, f"arguments {engine}")
        check(engine["language"] == "en-US", f"language {engine}")
        check(engine["target_compatible_browser_version"] == "145.0.3800.47", f"version {engine}")
        check(re.fullmatch(r"C:\\users\\[^\\]+\\AppData\\Local\\" + re.escape(IDENTIFIER),
                           engine["user_data_folder"]), f"profile folder {engine}")
        check(seen["profile_folder_exists"], "the profile folder was created")
        # Files dragged onto the view go to the bridge, with their paths and the position in
        # the view's pixels; a drag without files is refused and reported to nobody.
        copy, none = 1, 0
        check(seen["drag_answers"] == [copy, copy, copy, none, none, none, copy, copy],
              f"drag answers {seen['drag_answers']}")
        paths = ["C:\\users\\Public\\report.pdf", "C:\\users\\Public\\\u00e9t\u00e9.txt"]
        at = {"x": 30, "y": 40}
        check(seen["bridge_events"] == [
            {"event": "drag-enter", "payload": {"position": at, "paths": paths}},
            {"event": "drag-over", "payload": {"position": at}},
            {"event": "drop", "payload": {"position": at, "paths": paths}},
            {"event": "drag-enter", "payload": {"position": at, "paths": paths[:1]}},
            {"event": "drag-over", "payload": {"position": at}},
            {"event": "drag-leave", "payload": {}}], f"bridge events {seen['bridge_events']}")
        check(seen["document_start_scripts"] == 11,
              "the bridge's nine scripts, the key's holder and the page's")
        x_window = wait_for(lambda: self.wine.x_window("Tessaly"), 10, "the X window")
        geometry = subprocess.run(["xwininfo", "-id", x_window], env=self.wine.env,
                                  capture_output=True, text=True).stdout
        check("Width: 1280" in geometry and "Height: 820" in geometry, f"X window {geometry}")
        self.wine.screenshot("main-window")
        subprocess.run(["xdotool", "key", "--window", x_window, "alt+F4"], env=self.wine.env,
                       stderr=subprocess.DEVNULL, timeout=10)
        exit_code, _ = result()
        check(exit_code == 0, f"exit status after Alt+F4: {exit_code:#x}")

    def test_window_at_150_percent(self):
        # Logical pixels through the system's DPI: 144 DPI is 150 % scaling.
        self.wine.registry("add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t",
                           "REG_DWORD", "/d", "144")
        try:
            out = self.wine.work / "window150.json"
            out.unlink(missing_ok=True)
            result = self.wine.launch(self.probe, self.probe, "window150", "window",
                                      self.wine.windows_path(out))
            wait_for(out.exists, 30, "the probe's window report")
            time.sleep(0.2)
            seen = json.loads(out.read_text())
            window = seen["window"]
            check(window["dpi"] == 144 and window["client"] == [1920, 1230], f"client {window}")
            # A drop at (30, 40) of the holder is at (20, 26.7) of the page's pixels.
            position = seen["bridge_events"][0]["payload"]["position"]
            check((position["x"], round(position["y"], 1)) == (20, 26.7), f"at 150 %: {position}")
            check(window["min_client"] == [600, 840], f"minimum {window}")
            x_window = wait_for(lambda: self.wine.x_window("Tessaly"), 10, "the X window")
            subprocess.run(["xdotool", "key", "--window", x_window, "alt+F4"], env=self.wine.env,
                           stderr=subprocess.DEVNULL, timeout=10)
            exit_code, _ = result()
            check(exit_code == 0, f"exit status after Alt+F4: {exit_code:#x}")
        finally:
            self.wine.registry("add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t",
                               "REG_DWORD", "/d", "96")

    def test_broken_profile(self):
        exit_code, errors = self.wine.launch(self.probe, self.broken, "broken")()
        check(exit_code == FAIL_FAST_STATUS, f"exit status {exit_code:#x}")
        check(re.search(r"thread 'main' stopped at .*\nurl: ", errors), f"report: {errors!r}")

    def test_profile_folder_that_cannot_be_created(self):
        exit_code, errors = self.wine.launch(
            self.probe, self.program, "bad-profile",
            "WEBVIEW2_USER_DATA_FOLDER=C:\\windows\\win.ini\\profile")()
        check(exit_code == FAIL_FAST_STATUS, f"exit status {exit_code:#x}")
        check("error encountered during setup hook: cannot create the profile folder "
              "C:\\windows\\win.ini\\profile: " in errors, f"report: {errors!r}")

    def test_missing_runtime_dialog(self):
        # The loader is there and finds no runtime.
        before = len(self.wine.recorded_addresses())
        result, _ = self.start_engine("missing-runtime", {"runtime": "missing"})
        dialog = self.wine.probe(self.probe, "locate", timeout=60)
        check("error" not in dialog, f"dialog: {dialog}")
        check(dialog["link_text"] == DIALOG_TEXT, f"dialog text {dialog['link_text']!r}")
        check(self.wine.x_window("Error"), "an X window named Error")
        left, top, right, bottom = dialog["link_control"]

        def drawn_link():
            width, pixels = self.wine.screenshot("missing-runtime-dialog")
            for y in range(top, bottom):
                for x in range(left, right):
                    red, green, blue = pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]
                    if blue > 200 and blue > red + 100:  # the link's colour
                        return (x, y)
            return None

        # On a loaded machine the dialog can be found before it has been painted.
        deadline = time.monotonic() + 15
        link = drawn_link()
        while link is None and time.monotonic() < deadline:
            time.sleep(0.5)
            link = drawn_link()
        check(link, "the link is drawn in the dialog")
        self.wine.click(*link)
        wait_for(lambda: len(self.wine.recorded_addresses()) > before, 15, "the browser launch")
        check(self.wine.recorded_addresses()[before:] == [DOWNLOAD_PAGE],
              f"recorded {self.wine.recorded_addresses()[before:]}")
        check(self.wine.probe(self.probe, "locate").get("ok"), "the dialog stays open")
        self.wine.click(*dialog["ok"])
        exit_code, errors = result()
        check(exit_code == FAIL_FAST_STATUS, f"exit status {exit_code:#x}")
        check(re.search(r"thread 'main' stopped at .*\nFailed to setup app: error encountered "
                        r"during setup hook: Could not find the webview runtime, make sure it is "
                        r"installed\n", errors), f"report: {errors!r}")
        check("the web view runtime is not available: the engine's loader found no runtime: "
              in errors, f"what was missing: {errors!r}")

    # --- the program with the stand-in engine (programs/stand_in_engine.cpp) as its loader

    def engine_folders(self):
        """A copy of the program beside the stand-in loader, and one with no loader at all."""
        if not hasattr(self, "app"):
            self.app = self.wine.work / "app" / "tessaly.exe"
            self.bare = self.wine.work / "bare" / "tessaly.exe"
            for program in (self.app, self.bare):
                program.parent.mkdir(exist_ok=True)
                shutil.copy(self.program, program)
            shutil.copy(self.bin / "stand-in-engine" / "WebView2Loader.dll", self.app.parent)
        return self.app, self.bare

    def start_engine(self, name, script, program=None):
        """Starts the program with the stand-in playing `script`; returns the launch's result
        function and a function that reads the stand-in's record."""
        app, _ = self.engine_folders()
        record = self.wine.work / f"{name}.record.jsonl"
        script_file = self.wine.work / f"{name}.script.json"
        record.unlink(missing_ok=True)
        script_file.write_text(json.dumps(script))
        result = self.wine.launch(
            self.probe, program or app, name,
            f"TESSALY_STAND_IN_RECORD={self.wine.windows_path(record)}",
            f"TESSALY_STAND_IN_SCRIPT={self.wine.windows_path(script_file)}")

        def read():
            if not record.exists():
                return []
            return [json.loads(line) for line in record.read_text().splitlines() if line]
        return result, read

    def run_engine(self, name, script, timeout=60):
        for attempt in range(3):
            result, read = self.start_engine(name, script)
            try:
                exit_code, errors = result(timeout)
                return exit_code, errors, read()
            except Failure:
                # Wine now and then fails to start a process while others start.
                if attempt == 2:
                    raise
        return None

    def test_engine_start_order_and_settings(self):
        exit_code, errors, calls = self.run_engine(
            "engine-start", {"events": [{"event": "close_window"}]})
        (self.artifacts / "engine-start.record.jsonl").write_text(
            "".join(json.dumps(call) + "\n" for call in calls))
        check(exit_code == 0, f"exit status {exit_code:#x}: {errors!r}")
        names = [call["call"] for call in calls]
        created = names[:names.index("MoveFocus") + 1]
        script_added = ["AddScriptToExecuteOnDocumentCreated",
                        "AddScriptToExecuteOnDocumentCreated.completed"]
        settings = ["put_IsScriptEnabled", "put_IsStatusBarEnabled", "put_AreDevToolsEnabled",
                    "put_AreDefaultContextMenusEnabled", "put_IsZoomControlEnabled",
                    "put_IsPinchZoomEnabled", "put_IsSwipeNavigationEnabled",
                    "put_IsGeneralAutofillEnabled", "put_IsNonClientRegionSupportEnabled"]
        expected = [
            "GetAvailableCoreWebView2BrowserVersionString",
            "CreateCoreWebView2EnvironmentWithOptions",
            "CreateCoreWebView2EnvironmentWithOptions.completed",
            "CreateCoreWebView2ControllerOptions", "put_IsInPrivateModeEnabled",
            "CreateCoreWebView2ControllerWithOptions",
            "CreateCoreWebView2ControllerWithOptions.completed",
            "engine_drop_target_registered",
            "get_CoreWebView2", "put_Bounds",
            # Drops on the engine's window are the host's from here on.
            "engine_drop_target_released",
            "get_Settings", *settings,
            "get_Profile", "put_PreferredColorScheme",
            "add_WindowCloseRequested", "add_ContentLoading", "add_NavigationCompleted",
            "add_NavigationStarting", "add_FrameNavigationStarting", "add_NewWindowRequested",
            "add_ProcessFailed", "add_DownloadStarting", *script_added, "add_WebMessageReceived",
            "add_WebResourceRequested", "AddWebResourceRequestedFilter",
            "AddWebResourceRequestedFilter",
            *script_added * 10, "Navigate", "put_IsVisible", "MoveFocus"]
        check(created == expected, f"creation order {created}")
        check("unimplemented" not in names, f"calls the stand-in lacks: {calls}")
        check("Close" in names[names.index("MoveFocus"):], "closing closes the web view")
        first = {}
        for call in calls:
            first.setdefault(call["call"], call)
        check(first["GetAvailableCoreWebView2BrowserVersionString"]["browser_folder"] is None,
              "the runtime check names no browser folder")
        environment = first["CreateCoreWebView2EnvironmentWithOptions"]
        check(environment["browser_folder"] is None, f"browser folder {environment}")
        check(re.fullmatch(r"C:\\users\\[^\\]+\\AppData\\Local\\" + re.escape(IDENTIFIER),
                           environment["user_data_folder"]), f"data folder {environment}")
        check(environment["additional_browser_arguments"] == BROWSER_ARGUMENTS, f"{environment}")
        check(environment["language"] == "en-US", f"language {environment}")
        check(environment["target_compatible_browser_version"] == "145.0.3800.47", f"{environment}")
        check(first["engine_drop_target_registered"]["result"] == 0, "the engine's drop target")
        check(first["put_IsInPrivateModeEnabled"]["value"] is False, "in-private mode off")
        check(first["CreateCoreWebView2ControllerWithOptions"]["parent_is_window"], "holder")
        check((first["put_Bounds"]["width"], first["put_Bounds"]["height"]) == (1280, 820),
              f"bounds {first['put_Bounds']}")
        written = {call["call"]: call["value"] for call in calls if call["call"] in settings}
        check(written == {"put_IsScriptEnabled": True, "put_IsStatusBarEnabled": False,
                          "put_AreDevToolsEnabled": False, "put_AreDefaultContextMenusEnabled": True,
                          "put_IsZoomControlEnabled": False, "put_IsPinchZoomEnabled": False,
                          "put_IsSwipeNavigationEnabled": False,
                          "put_IsGeneralAutofillEnabled": True,
                          "put_IsNonClientRegionSupportEnabled": True}, f"settings {written}")
        check(first["put_PreferredColorScheme"]["value"] == 1, "light without a theme setting")
        scripts = [call["script"] for call in calls
                   if call["call"] == "AddScriptToExecuteOnDocumentCreated"]
        check(len(scripts) == 11, f"{len(scripts)} scripts")
        check(scripts[0] == "Object.defineProperty(window, 'ipc', { value: Object.freeze({ "
              "postMessage: s => window.chrome.webview.postMessage(s) }) });",
              f"the message channel first: {scripts[0]!r}")
        # The key's holder next, before every other script: the only one with the key.
        key = re.search(r'var quotedKey = "\\"([^"\\]{20})\\"";', scripts[1])
        check(key, "the key holder second")
        check([index for index, text in enumerate(scripts) if key.group(1) in text] == [1],
              "the key in the holder only")
        page_script = (self.source / "src/main/page_script.js").read_text()
        check(scripts[10] == page_script, "the page script last")
        bridge = self.source / "src/host/bridge/scripts"
        for index, name in enumerate(("bootstrap", "transport", "identity", "core", "opener_links",
                                      "path", "event", "drag_regions"), start=2):
            check(scripts[index] == (bridge / f"{name}.js").read_text(), f"script {index + 1}: {name}")
        filters = [(call["uri"], call["context"]) for call in calls
                   if call["call"] == "AddWebResourceRequestedFilter"]
        check(filters == [("http://tessaly-content.localhost/*", 0),
                          ("http://tessaly-bridge.localhost/*", 0)], f"filters {filters}")
        check(first["Navigate"]["uri"] == "https://app.tessaly.example/inbox", f"{first['Navigate']}")
        check(first["put_IsVisible"]["value"] is True and first["MoveFocus"]["reason"] == 0,
              "visible and focused")

    def test_engine_dark_theme(self):
        self.wine.registry("add", THEME_KEY, "/v", "AppsUseLightTheme", "/t", "REG_DWORD", "/d", "0")
        try:
            exit_code, errors, calls = self.run_engine(
                "engine-dark", {"events": [{"event": "close_window"}]})
        finally:
            self.wine.registry("add", THEME_KEY, "/v", "AppsUseLightTheme", "/t", "REG_DWORD",
                               "/d", "1")
        check(exit_code == 0, f"exit status {exit_code:#x}: {errors!r}")
        schemes = [call["value"] for call in calls if call["call"] == "put_PreferredColorScheme"]
        check(schemes == [2], f"dark: {schemes}")

    def test_engine_events_and_hand_outs(self):
        long_address = "https://outside.example/" + "a" * 30_000
        # (address, the engine says the user started it, cancelled)
        navigations = [
            # The service stays; an address our parser cannot read goes on without the policy.
            ("https://app.tessaly.example/settings", True, False),
            ("http://[bad", False, False),
            # Outside addresses the user asked for go out, without what may not leave.
            ("https://user:secret@outside.example/path?q=1", True, True),
            ("mailto:someone@outside.example?subject=Hi&attach=C:%5Cfile&body=x", True, True),
            # Nothing goes out for another scheme or an over-long address.
            ("ftp://files.example/", True, True),
            (long_address, True, True),
        ]
        script = [{"event": "navigation_starting", "uri": uri, "user_initiated": user}
                  for uri, user, _ in navigations]
        # Without the user (after a pause, so that the hand-outs above are out of the
        # one-second window): the first goes out on the user's last action, which no hand-out
        # used; the second as the one unprompted hand-out of ten seconds; the third does not.
        script += [{"event": "navigation_starting", "uri": f"https://{name}.example/",
                    "user_initiated": False, "after_ms": 1200 if name == "first" else 0}
                   for name in ("first", "second", "third")]
        # Child frames (after a pause that empties the one-second window): (frame or main,
        # address, the engine says the user started it, cancelled). A frame's web addresses
        # load in the frame, another site's too; mail and telephone addresses go out only on
        # a user action in the frame itself, never on one the window saw elsewhere.
        frame_navigations = [
            ("frame", "https://app.tessaly.example/embed", False, False),
            ("frame", "https://maps.example/embed", False, False),
            ("frame", "mailto:hidden@outside.example", False, True),
            ("main", "https://app.tessaly.example/next", True, False),
            ("frame", "mailto:unasked@outside.example", False, True),
            ("frame", "mailto:asked@outside.example", True, True),
            ("frame", "tel:+15550100", False, True),
            ("frame", "ftp://files.example/", True, True),
        ]
        script += [{"event": "frame_navigation_starting" if kind == "frame" else
                    "navigation_starting", "uri": uri, "user_initiated": user,
                    "after_ms": 1100 if index == 0 else 0}
                   for index, (kind, uri, user, _) in enumerate(frame_navigations)]
        script += [{"event": "new_window", "uri": "https://app.tessaly.example/popup"},
                   {"event": "resource_request", "uri": "http://tessaly-bridge.localhost/x"},
                   {"event": "close_window"}]
        before = len(self.wine.recorded_addresses())
        exit_code, errors, calls = self.run_engine("engine-events", {"events": script})
        check(exit_code == 0, f"exit status {exit_code:#x}: {errors!r}")
        played = [call for call in calls if call["call"] == "event"]
        cancels = [call["cancel"] for call in played
                   if call["event"] in ("navigation_starting", "frame_navigation_starting")]
        check(cancels == [cancel for _, _, cancel in navigations] + [True] * 3 +
              [cancel for _, _, _, cancel in frame_navigations], f"cancels {cancels}")
        new_window = [call for call in played if call["event"] == "new_window"]
        check(new_window and new_window[0]["handled"], f"new window {new_window}")
        answered = [call for call in played if call["event"] == "resource_request"]
        # A call without the key is refused before anything else of it is read.
        check(answered and answered[0]["response"]["status"] == 403, f"bridge request {answered}")
        expected = ["https://outside.example/path?q=1",
                    "mailto:someone@outside.example?subject=Hi&body=x",
                    "https://first.example/", "https://second.example/",
                    "mailto:asked@outside.example"]
        try:
            wait_for(lambda: len(self.wine.recorded_addresses()) >= before + len(expected), 20,
                     "the hand-outs")
        except Failure as error:
            raise Failure(f"{error}: {self.wine.recorded_addresses()[before:]}") from None
        time.sleep(1.5)  # a wrong, late launch would come as late as the last right one
        recorded = self.wine.recorded_addresses()[before:]
        check(sorted(recorded) == sorted(expected), f"handed out {recorded}")

    def test_engine_bridge_answers(self):
        # The shared table (tests/data/bridge/answers.json) holds the Linux program's answers.
        table = json.loads((self.source / "tests/data/bridge/answers.json").read_text())
        script = []
        for index, case in enumerate(table["channel"]):
            # The page's end wraps each call with the id its answer comes back with.
            script.append({"event": "web_message", "fill": case.get("fill", 0),
                           "text": json.dumps({"id": index + 1, "message": case["message"]},
                                              separators=(",", ":"))})
        # Posted as a JSON value, not a string; and longer than any envelope of a call.
        script.append({"event": "web_message", "json": {"id": 90, "message": "x"}})
        script.append({"event": "web_message", "fill": 2_200_000,
                       "text": '{"id":91,"message":"@FILL@"}'})
        for case in table["endpoint"]:
            headers = dict(case["headers"])
            headers["Origin"] = ("http://tessaly-content.localhost" if case.get("local")
                                 else "https://app.tessaly.example")
            event = {"event": "resource_request", "method": case.get("method", "POST"),
                     "uri": "http://tessaly-bridge.localhost" + case["path"] + "?mark=m1",
                     "headers": headers, "fill": case.get("fill", 0)}
            if "body" in case:
                event["body"] = case["body"]
            script.append(event)
        script += [{"event": "resource_request", "method": "OPTIONS",
                    "uri": "http://tessaly-bridge.localhost/greet",
                    "headers": {"Origin": "https://app.tessaly.example",
                                "Access-Control-Request-Method": "POST"}},
                   # The local content, decoded from the program's embedded copy.
                   {"event": "resource_request", "uri": "http://tessaly-content.localhost/"},
                   {"event": "close_window"}]
        exit_code, errors, calls = self.run_engine("engine-bridge", {"events": script})
        check(exit_code == 0, f"exit status {exit_code:#x}: {errors!r}")
        played = [call for call in calls if call["call"] == "event"]
        messages = [call for call in played if call["event"] == "web_message"]
        requests = [call for call in played if call["event"] == "resource_request"]
        check(len(messages) == len(table["channel"]) + 2, f"messages played: {len(messages)}")
        problems = []
        side_by_side = []
        for index, (case, call) in enumerate(zip(table["channel"], messages)):
            replies = [json.loads(reply) for reply in call["replies"]]
            expected = [{"id": index + 1, "ok": case["ok"], "text": case["text"]}]
            side_by_side.append({"channel": case["name"], "linux": {"ok": case["ok"],
                                 "text": case["text"]}, "windows": replies})
            if replies != expected:
                problems.append(f"channel, {case['name']}: {replies}")
        refused = {"ok": False, "text": "call refused: malformed request"}
        if [json.loads(reply) for reply in messages[-2]["replies"]] != [{"id": 0, **refused}]:
            problems.append(f"a JSON value: {messages[-2]['replies']}")
        if [json.loads(reply) for reply in messages[-1]["replies"]] != [
                {"id": 91, "ok": False, "text": "call refused: request too large"}]:
            problems.append(f"longer than any call: {messages[-1]['replies']}")
        endpoint_headers = ("Content-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
                            "Cache-Control: no-store")
        for case, call in zip(table["endpoint"], requests):
            response = call["response"] or {}
            side_by_side.append({"endpoint": case["name"],
                                 "linux": {"status": case["status"], "body": case["text"]},
                                 "windows": {"status": response.get("status"),
                                             "body": response.get("body")}})
            if (response.get("status"), response.get("body"), response.get("headers")) != (
                    case["status"], case["text"], endpoint_headers):
                problems.append(f"endpoint, {case['name']}: {response}")
        page = requests[-1]["response"] or {}
        expected_page = (self.source / "dist/index.html").read_text()
        if (page.get("status"), page.get("body")) != (200, expected_page) or \
                not page.get("headers", "").startswith("Content-Type: text/html"):
            problems.append(f"local content: {str(page)[:300]}")
        requests = requests[:-1]
        preflight = requests[-1]["response"] or {}
        if preflight.get("status") != 204 or "Access-Control-Allow-Headers: Content-Type, " \
                "X-Tessaly-Key, X-Tessaly-Callback, X-Tessaly-Error-Callback" not in \
                preflight.get("headers", ""):
            problems.append(f"preflight: {preflight}")
        (self.artifacts / "bridge-answers.json").write_text(json.dumps(side_by_side, indent=1))
        check(not problems, "\n".join(problems))

    def test_engine_page_events(self):
        # A new window, drags of files and of text, then the page closes its window: the
        # web view goes, the window stays until the user closes it.
        files = ["C:\\users\\Public\\report.pdf", "C:\\users\\Public\\\u00e9t\u00e9.txt"]
        exit_code, errors, calls = self.run_engine(
            "engine-page-events", {"events": [
                {"event": "new_window", "uri": "https://outside.example/popup"},
                {"event": "drop", "files": files, "x": 200, "y": 150},
                {"event": "drop", "x": 10, "y": 10},
                {"event": "drop", "files": files[:1], "x": 5, "y": 5, "leave": True},
                {"event": "window_close"},
                {"event": "close_window", "after_ms": 300}]})
        check(exit_code == 0, f"exit status {exit_code:#x}: {errors!r}")
        names = [call.get("event", call["call"]) for call in calls]
        after_start = names[names.index("new_window"):]
        # Nothing opens, loads or goes out for the new window; no drop reaches the engine.
        check(not [name for name in after_start if name in (
            "Navigate", "navigation_starting", "CreateCoreWebView2ControllerWithOptions")]
              and not [name for name in names if name.startswith("engine_drop_target.")],
              f"after the start: {after_start}")
        played = [call for call in calls if call["call"] == "event"]
        check(played[0]["handled"] is True, f"new window {played[0]}")
        copy, none = 1, 0
        drops = [{key: call.get(key) for key in ("target", "enter", "over", "drop")}
                 for call in played if call["event"] == "drop"]
        check(drops == [{"target": None, "enter": copy, "over": copy, "drop": copy},
                        {"target": None, "enter": none, "over": none, "drop": none},
                        {"target": None, "enter": copy, "over": copy, "drop": None}],
              f"drops {drops}")
        check(self.wine.recorded_addresses() == [] or all(
            "report.pdf" not in address for address in self.wine.recorded_addresses()),
              "a dropped file handed out")
        ending = after_start[after_start.index("window_close"):]
        check(ending[:3] == ["window_close", "Close", "close_window"], f"ending {ending}")

    def answer_question(self, button, read, completed):
        """Clicks `button` of the downloads question until the held downloads were answered
        (`completed` deferrals in all): a click on a dialog not yet taking clicks is lost."""
        def completions():
            return sum(1 for call in read() if call["call"] == "Deferral.Complete")
        for _ in range(5):
            found = self.wine.probe(self.probe, "button", button)
            check("centre" in found, f"{button}: {found}")
            self.wine.click(*found["centre"])
            try:
                wait_for(lambda: completions() >= completed, 5, f"the answer {button}")
                return
            except Failure:
                continue
        check(False, f"{button} was never taken")

    def test_engine_downloads(self):
        # (how the download comes about, its address, cancelled): a download that follows a
        # navigation is the asking document's, which the navigation's referrer names.
        service_page = "https://app.tessaly.example/reports"
        outside_frame = "https://outside.example/frame"
        cases = [
            # An outside frame needs the user's action in it for every download.
            ({"frame": True, "referrer": outside_frame}, "https://outside.example/a.bin", True),
            ({"frame": True, "referrer": outside_frame, "user_initiated": True},
             "https://outside.example/b.bin", False),
            ({"frame": True, "referrer": outside_frame}, "https://app.tessaly.example/c.pdf", True),
            # Without a navigation, the address itself names the asker; a blob: its maker.
            (None, "https://outside.example/d.bin", True),
            (None, "blob:https://outside.example/5f1c", True),
            # The service's pages start three by themselves: an export its frame asked for,
            # answered by a redirect to another site's storage, counts as the service's.
            ({"frame": True, "referrer": service_page, "redirect": "https://storage.example/x.csv"},
             "https://storage.example/x.csv", False),
            (None, "https://files.tessaly.example/2.pdf", False),
            (None, "blob:https://app.tessaly.example/77aa", False),
        ]
        script = [{"event": "navigation_starting", "uri": service_page, "user_initiated": True,
                   "id": 2},
                  {"event": "content_loading"}]
        for index, (navigation, uri, _) in enumerate(cases):
            if navigation:
                kind = "frame_navigation_starting" if navigation["frame"] else "navigation_starting"
                first = navigation.get("redirect") and "https://app.tessaly.example/export"
                script.append({"event": kind, "uri": first or uri, "id": 10 + index,
                               "referrer": navigation["referrer"],
                               "user_initiated": navigation.get("user_initiated", False)})
                if first:
                    script.append({"event": kind, "uri": uri, "id": 10 + index, "redirected": True})
            script.append({"event": "download", "uri": uri})
        # The fourth of the page's own is held while the user is asked, as is one more that
        # comes meanwhile; Allow lets both go, and holds for the page.
        asked = ["https://app.tessaly.example/4.pdf", "https://app.tessaly.example/5.pdf"]
        script += [{"event": "download", "uri": asked[0]},
                   {"event": "download", "uri": asked[1], "after_ms": 300},
                   {"event": "download", "uri": "https://app.tessaly.example/6.pdf",
                    "after_call": "Deferral.Complete", "count": 2},
                   # Another page counts anew; Block refuses the held one and what follows.
                   {"event": "navigation_starting", "uri": service_page, "id": 3},
                   {"event": "content_loading"}]
        script += [{"event": "download", "uri": f"https://app.tessaly.example/{n}.pdf"}
                   for n in (7, 8, 9, 10)]
        script += [{"event": "download", "uri": "https://app.tessaly.example/11.pdf",
                    "after_call": "Deferral.Complete", "count": 3},
                   {"event": "close_window", "after_ms": 300}]
        result, read = self.start_engine("engine-downloads", {"events": script})
        wait_for(lambda: any(call.get("uri") == asked[1] and call.get("event") == "download"
                             for call in read()), 30, "the question's downloads")
        self.wine.screenshot("engine-downloads-question")
        self.answer_question("Allow", read, 2)
        wait_for(lambda: any(call.get("uri") == "https://app.tessaly.example/10.pdf" and
                             call.get("event") == "download" for call in read()), 30,
                 "the second question")
        self.answer_question("Block", read, 3)
        exit_code, errors = result(60)
        calls = read()
        (self.artifacts / "engine-downloads.record.jsonl").write_text(
            "".join(json.dumps(call) + "\n" for call in calls))
        check(exit_code == 0, f"exit status {exit_code:#x}: {errors!r}")
        downloads = {call["uri"]: call for call in calls if call.get("event") == "download"}
        answered = {call["uri"]: call["cancel"] for call in calls
                    if call["call"] == "Deferral.Complete"}
        problems = [f"{uri}: cancel {downloads.get(uri, {}).get('cancel')}"
                    for _, uri, cancel in cases
                    if downloads.get(uri, {}).get("cancel") is not cancel or
                    downloads[uri].get("held") or uri in answered]
        check(not problems, "\n".join(problems))
        check(all(downloads[uri]["held"] and answered[uri] is False for uri in asked),
              f"allowed after the question: {[downloads[u] for u in asked]} {answered}")
        check(downloads["https://app.tessaly.example/6.pdf"]["cancel"] is False and
              "https://app.tessaly.example/6.pdf" not in answered, "Allow holds for the page")
        check([downloads[f"https://app.tessaly.example/{n}.pdf"]["cancel"] for n in (7, 8, 9, 11)]
              == [False, False, False, True], f"after the new page: {downloads}")
        check(downloads["https://app.tessaly.example/10.pdf"]["held"] and
              answered["https://app.tessaly.example/10.pdf"] is True, "Block")

    def test_engine_process_failure(self):
        # A frame's or a helper's failure leaves the page; the page's own is reloaded twice,
        # then the user is asked, and Try Again loads it once more and starts the count afresh.
        result, read = self.start_engine("engine-process-failure", {"events": [
            {"event": "process_failed", "kind": 3}, {"event": "process_failed", "kind": 6},
            {"event": "process_failed", "kind": 1}, {"event": "process_failed", "kind": 2},
            {"event": "process_failed", "kind": 1},
            # While the question is open, another failure asks nothing more.
            {"event": "process_failed", "kind": 1},
            {"event": "close_window", "after_ms": 8000}]})

        def reloads():
            return sum(1 for call in read() if call["call"] == "Reload")
        wait_for(lambda: any(call.get("call") == "event" and call.get("kind") == 1
                             for call in read()[-3:]) and len(self.wine.windows_named("Tessaly")) > 1,
                 20, "the question")
        check(reloads() == 2, f"reloads before the question: {reloads()}")
        button = self.wine.probe(self.probe, "button", "Try Again")
        check("centre" in button, f"Try Again: {button}")
        self.wine.click(*button["centre"])
        wait_for(lambda: reloads() == 3, 10, "the reload Try Again asks for")
        exit_code, errors = result(60)
        check(exit_code == 0, f"exit status {exit_code:#x}: {errors!r}")

    def test_engine_itself_fails(self):
        # The engine's own process gone: the web view is made anew in the same window, as it
        # was made at the start, and navigated to the service again.
        # The new view answers the page's events: a frame's mail address without the user's
        # action is held back there as it was before.
        exit_code, errors, calls = self.run_engine("engine-gone", {"events": [
            {"event": "process_failed", "kind": 0},
            {"event": "frame_navigation_starting", "uri": "mailto:after@outside.example",
             "after_call": "Navigate", "count": 2},
            {"event": "close_window", "after_ms": 300}]})
        check(exit_code == 0, f"exit status {exit_code:#x}: {errors!r}")
        names = [call.get("event", call["call"]) for call in calls]
        after = names[names.index("process_failed"):]
        made = [name for name in after if name in (
            "Close", "CreateCoreWebView2EnvironmentWithOptions",
            "CreateCoreWebView2ControllerWithOptions", "Navigate", "put_IsVisible", "MoveFocus")]
        check(made[:6] == ["Close", "CreateCoreWebView2EnvironmentWithOptions",
                           "CreateCoreWebView2ControllerWithOptions", "Navigate",
                           "put_IsVisible", "MoveFocus"], f"after the failure: {after}")
        navigations = [call["uri"] for call in calls if call["call"] == "Navigate"]
        check(navigations == ["https://app.tessaly.example/inbox"] * 2, f"navigated {navigations}")
        after = [call for call in calls if call.get("event") == "frame_navigation_starting"]
        check(len(after) == 1 and after[0]["cancel"] is True, f"in the new view: {after}")
        scripts = [call for call in calls if call["call"] == "AddScriptToExecuteOnDocumentCreated"]
        check(len(scripts) == 22 and [c["script"] for c in scripts[:11]] ==
              [c["script"] for c in scripts[11:]], "the same scripts again")

    def dismiss(self, ok, result):
        """Clicks the dialog's OK until the program ends: on a loaded machine the dialog can
        be found before it takes clicks, and a click then is lost."""
        for _ in range(5):
            self.wine.click(*ok)
            try:
                return result(timeout=10)
            except subprocess.TimeoutExpired:
                continue
        return result()

    def test_engine_missing_loader(self):
        _, bare = self.engine_folders()
        result, _ = self.start_engine("missing-loader", {}, program=bare)
        dialog = self.wine.probe(self.probe, "locate", timeout=60)
        check("error" not in dialog, f"dialog: {dialog}")
        check(dialog["link_text"] == DIALOG_TEXT, f"dialog text {dialog['link_text']!r}")
        exit_code, errors = self.dismiss(dialog["ok"], result)
        check(exit_code == FAIL_FAST_STATUS, f"exit status {exit_code:#x}")
        check("the web view runtime is not available: the engine's loader WebView2Loader.dll was "
              "found neither beside the program nor in the system's folders\n" in errors,
              f"what was missing: {errors!r}")
        check("\nFailed to setup app: error encountered during setup hook: Could not find the "
              "webview runtime, make sure it is installed\n" in errors, f"report: {errors!r}")

    def run_engines(self, cases):
        """Runs the program once per (name, script), four at a time."""
        from concurrent.futures import ThreadPoolExecutor
        with ThreadPoolExecutor(4) as pool:
            return list(pool.map(lambda case: self.run_engine(*case), cases))

    def test_engine_failure_at_each_step(self):
        steps = [("CreateCoreWebView2EnvironmentWithOptions", 1, False),
                 ("CreateCoreWebView2EnvironmentWithOptions", 1, True),
                 ("CreateCoreWebView2ControllerOptions", 1, False),
                 ("put_IsInPrivateModeEnabled", 1, False),
                 ("CreateCoreWebView2ControllerWithOptions", 1, False),
                 ("CreateCoreWebView2ControllerWithOptions", 1, True),
                 ("get_CoreWebView2", 1, False), ("put_Bounds", 1, False),
                 ("get_Settings", 1, False),
                 *[(name, 1, False) for name in (
                     "put_IsScriptEnabled", "put_IsStatusBarEnabled", "put_AreDevToolsEnabled",
                     "put_AreDefaultContextMenusEnabled", "put_IsZoomControlEnabled",
                     "put_IsPinchZoomEnabled", "put_IsSwipeNavigationEnabled",
                     "put_IsGeneralAutofillEnabled", "put_IsNonClientRegionSupportEnabled",
                     "get_Profile", "put_PreferredColorScheme", "add_WindowCloseRequested",
                     "add_ContentLoading", "add_NavigationCompleted", "add_NavigationStarting",
                     "add_FrameNavigationStarting", "add_NewWindowRequested",
                     "add_ProcessFailed", "add_DownloadStarting")],
                 ("AddScriptToExecuteOnDocumentCreated", 1, False),
                 ("AddScriptToExecuteOnDocumentCreated", 1, True),
                 ("add_WebMessageReceived", 1, False), ("add_WebResourceRequested", 1, False),
                 ("AddWebResourceRequestedFilter", 1, False),
                 ("AddWebResourceRequestedFilter", 2, False),
                 ("AddScriptToExecuteOnDocumentCreated", 2, False),
                 ("AddScriptToExecuteOnDocumentCreated", 6, True),
                 ("AddScriptToExecuteOnDocumentCreated", 10, False),
                 ("Navigate", 1, False), ("put_IsVisible", 1, False), ("MoveFocus", 1, False)]
        cases = [(f"fail-{index}", {"fail": {"call": call, "n": n, "hresult": 0x80070005,
                                             "async": asynchronous},
                                    "events": [{"event": "close_window"}]})
                 for index, (call, n, asynchronous) in enumerate(steps)]
        problems = []
        for (call, n, asynchronous), (exit_code, errors, calls) in zip(steps, self.run_engines(cases)):
            where = f"{call} #{n}{' (async)' if asynchronous else ''}"
            names = [c["call"] for c in calls if not c["call"].endswith(".completed")]
            after_controller = call != "CreateCoreWebView2ControllerWithOptions" and any(
                c["call"] == "CreateCoreWebView2ControllerWithOptions.completed" for c in calls)
            if exit_code != FAIL_FAST_STATUS:
                problems.append(f"{where}: exit status {exit_code:#x}")
            elif not re.search("\nFailed to setup app: error encountered during setup hook: the web "
                               f"view engine failed: {call} returned [^\n]*\\(0x80070005\\)\n",
                               errors):
                problems.append(f"{where}: report {errors!r}")
            # Nothing more of the creation ran, and a controller that exists is closed.
            tail = [name for name in names if name != "Close"]
            if tail[-1] != call or tail.count(call) != n:
                problems.append(f"{where}: went on after the failure: {names[-4:]}")
            if after_controller != ("Close" in names):
                problems.append(f"{where}: controller closed: {'Close' in names}")
            if "played" in names:
                problems.append(f"{where}: the page's events were played")
        check(not problems, "\n".join(problems))

    def test_engine_without_a_newer_interface(self):
        # An engine older than the target version lacks an interface the host asks for.
        table = json.loads((self.source / "tests/data/engine-abi/webview2-abi.json").read_text())
        lacking = [("ICoreWebView2Environment10", "QueryInterface(ICoreWebView2Environment10)"),
                   ("ICoreWebView2Settings4", "put_IsGeneralAutofillEnabled"),
                   ("ICoreWebView2Settings5", "put_IsPinchZoomEnabled"),
                   ("ICoreWebView2Settings6", "put_IsSwipeNavigationEnabled"),
                   ("ICoreWebView2Settings9", "put_IsNonClientRegionSupportEnabled"),
                   ("ICoreWebView2_13", "QueryInterface(ICoreWebView2_13)"),
                   ("ICoreWebView2_4", "QueryInterface(ICoreWebView2_4)")]
        cases = [(f"lacking-{index}", {"refuse": [table["interfaces"][name]["iid"]]})
                 for index, (name, _) in enumerate(lacking)]
        problems = []
        for (name, step), (exit_code, errors, calls) in zip(lacking, self.run_engines(cases)):
            if exit_code != FAIL_FAST_STATUS:
                problems.append(f"{name}: exit status {exit_code:#x}")
            elif f"the web view engine failed: {step} returned " not in errors or \
                    "0x80004002" not in errors:
                problems.append(f"{name}: report {errors!r}")
            elif "Navigate" in [call["call"] for call in calls]:
                problems.append(f"{name}: navigated all the same")
        check(not problems, "\n".join(problems))

    def test_engine_quit_during_each_wait(self):
        waits = [("CreateCoreWebView2EnvironmentWithOptions", 1),
                 ("CreateCoreWebView2ControllerWithOptions", 1),
                 *[("AddScriptToExecuteOnDocumentCreated", n) for n in range(1, 11)]]
        cases = [(f"quit-{index}", {"quit": {"call": call, "n": n}})
                 for index, (call, n) in enumerate(waits)]
        problems = []
        for (call, n), (exit_code, errors, calls) in zip(waits, self.run_engines(cases)):
            names = [c["call"] for c in calls]
            if exit_code != FAIL_FAST_STATUS:
                problems.append(f"{call} #{n}: exit status {exit_code:#x}")
            elif ("\nFailed to setup app: error encountered during setup hook: a quit message came "
                  f"while waiting for the engine's {call}\n") not in errors:
                problems.append(f"{call} #{n}: report {errors!r}")
            elif names.count(call) != n or "Navigate" in names:
                problems.append(f"{call} #{n}: went on after the quit: {names[-3:]}")
        check(not problems, "\n".join(problems))

    def run(self):
        tests = [name for name in dir(self) if name.startswith("test_")]
        order = ["test_icon_group", "test_version_block", "test_side_by_side_manifest",
                 "test_program_file"]
        tests = order + sorted(set(tests) - set(order))
        if self.only:
            tests = [name for name in tests if name in self.only]
        passed = failed = 0
        wine_failed = False
        work = Path(tempfile.mkdtemp(prefix="tessaly-wine-"))
        for name in tests:
            started = time.monotonic()
            try:
                if name not in order and self.wine is None:
                    check(not wine_failed, "no Wine prefix")
                    wine_failed = True
                    self.wine = Wine(work, self.artifacts)
                    wine_failed = False
                getattr(self, name)()
                passed += 1
                print(f"PASS {name} ({time.monotonic() - started:.1f} s)", flush=True)
            except Exception as error:  # every failure is reported, the run goes on
                failed += 1
                print(f"FAIL {name}: {error}", flush=True)
                if not isinstance(error, Failure):
                    traceback.print_exc()
        if self.wine:
            self.wine.close()
        shutil.rmtree(work, ignore_errors=True)
        print(f"{passed} passed, {failed} failed")
        return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--test", action="append", help="run only this test (repeatable)")
    options = parser.parse_args()
    Path(options.artifacts).mkdir(parents=True, exist_ok=True)
    return Tests(options).run()


if __name__ == "__main__":
    sys.exit(main())
