#!/usr/bin/python3
"""The Windows Installer package: its tables read back with msiinfo against the manifest
and the app profile, built twice to the same bytes, and installed, upgraded, refused as a
downgrade and removed under Wine (msiexec /qn) in one throwaway prefix.

    msi_test.py --source SOURCE_DIR --build WIN32_BUILD_DIR

The packages installed under Wine carry the stand-in engine (tests/win32/programs) as their
loader library, so that the installed program runs from its shortcut's target as far as the
engine. Exits 77 (skipped) where Wine is missing, after the tables' and bytes' tests.
"""

import argparse
import hashlib
import json
import re
import shutil
import struct
import subprocess
import sys
import time
import traceback
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from wine_session import WineSession, build_windows_targets, wine_available  # noqa: E402

OLDER_VERSION = "0.9.0"
LAUNCH_TIMEOUT = 60


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def msi_table(msi, table):
    """A table as a list of {column: value} (msiinfo export: names, types, keys, rows)."""
    text = subprocess.run(["msiinfo", "export", str(msi), table], capture_output=True,
                          text=True, check=True).stdout
    lines = text.split("\r\n") if "\r\n" in text else text.split("\n")
    names = lines[0].split("\t")
    return [dict(zip(names, line.split("\t"))) for line in lines[3:] if line]


def summary(msi):
    text = subprocess.run(["msiinfo", "suminfo", str(msi)], capture_output=True, text=True,
                          check=True).stdout
    return dict(line.split(": ", 1) for line in text.splitlines() if ": " in line)


def link_target_and_properties(link):
    """The local target path of a shell link (.lnk), and the UTF-16 text of its property
    store block, if it has one."""
    data = link.read_bytes()
    check(data[:4] == b"\x4c\x00\x00\x00", f"{link} is not a shell link")
    flags = struct.unpack_from("<I", data, 0x14)[0]
    position = 0x4C
    if flags & 0x1:  # HasLinkTargetIDList
        position += 2 + struct.unpack_from("<H", data, position)[0]
    target = None
    if flags & 0x2:  # HasLinkInfo
        info_size, _, info_flags, _, base_offset = struct.unpack_from("<IIIII", data, position)
        if info_flags & 0x1:
            start = position + base_offset
            target = data[start:data.index(b"\0", start)].decode("latin-1")
        position += info_size
    # String data: name, relative path, working folder, arguments, icon location.
    for bit in (0x4, 0x8, 0x10, 0x20, 0x40):
        if flags & bit:
            count = struct.unpack_from("<H", data, position)[0]
            position += 2 + count * (2 if flags & 0x80 else 1)
    properties = ""
    while position + 8 <= len(data):
        size, signature = struct.unpack_from("<II", data, position)
        if size < 4:
            break
        if signature == 0xA0000009:  # PropertyStoreDataBlock
            properties = data[position + 8:position + size].decode("utf-16-le", "replace")
        position += size
    return target, properties


class PackageTests:
    def __init__(self, source, build):
        self.source, self.build = source, build
        self.manifest = json.loads((source / "src/manifest/manifest.json").read_text())
        self.profile = json.loads((source / "app.json").read_text())
        self.name = self.manifest["product_name"]
        self.version = self.manifest["version"]
        self.version_core = re.match(r"\d+\.\d+\.\d+", self.version).group(0)
        self.identifier = self.manifest["identifier"]
        self.work = build / "msi-tests"
        shutil.rmtree(self.work, ignore_errors=True)
        self.work.mkdir()
        self.arguments = (build / "packaging/msi-arguments.txt").read_text().split("\n")
        self.arguments = [argument for argument in self.arguments if argument]
        self.publisher = next(a.split("=", 1)[1] for a in self.arguments
                              if a.startswith("-DMSI_PUBLISHER="))
        self.msi = (build / "packages" /
                    f"{self.manifest['package_info']['package_name']}_{self.version}_x64.msi")
        self.loader = build / "bin/stand-in-engine/WebView2Loader.dll"
        self.session = None

    def build_package(self, name, version, loader=None):
        """The package built again by the build's own script, in a folder of its own."""
        output = self.work / f"{name}.msi"
        subprocess.run(["cmake", *self.arguments, f"-DMSI_VERSION={version}",
                        f"-DMSI_OUTPUT={output}", f"-DMSI_WORK={self.work / name}",
                        f"-DMSI_LOADER={loader or ''}",
                        "-P", str(self.source / "cmake/TessalyMsiBuild.cmake")],
                       check=True, capture_output=True)
        return output

    # --- the package as built

    def test_tables_carry_the_manifest_and_profile(self):
        properties = {row["Property"]: row["Value"] for row in msi_table(self.msi, "Property")}
        check(properties["ProductName"] == self.name, f"ProductName {properties['ProductName']}")
        check(properties["ProductVersion"] == self.version_core,
              f"ProductVersion {properties['ProductVersion']}")
        check(properties["Manufacturer"] == self.publisher and self.publisher,
              f"Manufacturer {properties['Manufacturer']}")
        check(properties["ARPPRODUCTICON"] == "ProductIcon", "installed programs' icon")
        check("ALLUSERS" not in properties, "per user unless ALLUSERS is given")
        for code in ("ProductCode", "UpgradeCode"):
            check(re.fullmatch(r"\{[0-9A-F-]{36}\}", properties[code]), f"{code} {properties[code]}")
        icon = msi_table(self.msi, "Icon")
        check([row["Name"] for row in icon] == ["ProductIcon"], f"icons {icon}")

        shortcuts = msi_table(self.msi, "Shortcut")
        check(len(shortcuts) == 1, f"shortcuts {shortcuts}")
        shortcut = shortcuts[0]
        check(shortcut["Name"] == self.profile["name"], f"shortcut name {shortcut['Name']}")
        check(shortcut["Directory_"] == "ProgramMenuFolder", f"shortcut in {shortcut['Directory_']}")
        check(shortcut["Target"] == "[INSTALLDIR]tessaly.exe", f"target {shortcut['Target']}")
        check(shortcut["Icon_"] == "ProductIcon", "shortcut icon")
        model_ids = msi_table(self.msi, "MsiShortcutProperty")
        check(model_ids == [{"MsiShortcutProperty": "AppUserModelId",
                             "Shortcut_": shortcut["Shortcut"],
                             "PropertyKey": "System.AppUserModel.ID",
                             "PropVariantValue": self.identifier}], f"properties {model_ids}")

        files = {row["FileName"] for row in msi_table(self.msi, "File")}
        check("tessaly.exe" in files and files <= {"tessaly.exe", "WebView2Loader.dll"},
              f"files {files}")
        directories = {row["Directory"]: row for row in msi_table(self.msi, "Directory")}
        check(directories["INSTALLDIR"]["DefaultDir"] == self.name
              and directories["INSTALLDIR"]["Directory_Parent"] == "UserProgramsFolder"
              and directories["UserProgramsFolder"]["Directory_Parent"] == "LocalAppDataFolder",
              f"install folder {directories}")
        machine = {row["Action"]: row for row in msi_table(self.msi, "CustomAction")}
        check(machine["MachineInstallFolder"]["Target"] == f"[ProgramFiles64Folder]{self.name}\\",
              f"per-machine folder {machine}")

        # Newer versions of the same upgrade code are refused, older ones replaced.
        upgrade = msi_table(self.msi, "Upgrade")
        check({row["UpgradeCode"] for row in upgrade} == {properties["UpgradeCode"]}, "upgrade code")
        rows = {row["ActionProperty"]: row for row in upgrade}
        check(rows["WIX_UPGRADE_DETECTED"]["VersionMax"] == self.version_core
              and rows["WIX_DOWNGRADE_DETECTED"]["VersionMin"] == self.version_core,
              f"upgrade rows {upgrade}")
        conditions = [row["Condition"] for row in msi_table(self.msi, "LaunchCondition")]
        check("NOT WIX_DOWNGRADE_DETECTED" in conditions, f"launch conditions {conditions}")

        info = summary(self.msi)
        check(info["Template"] == "x64;1033", f"template {info['Template']}")
        check(info["Author"] == self.publisher, f"author {info['Author']}")
        print(f"  ProductCode {properties['ProductCode']}, UpgradeCode {properties['UpgradeCode']}, "
              f"package code {info['Revision number (UUID)']}, created {info['Created']}")

    def test_codes_follow_identifier_and_version(self):
        older = self.build_package("older", OLDER_VERSION)
        current = {row["Property"]: row["Value"] for row in msi_table(self.msi, "Property")}
        previous = {row["Property"]: row["Value"] for row in msi_table(older, "Property")}
        check(previous["UpgradeCode"] == current["UpgradeCode"], "the upgrade code stays")
        check(previous["ProductCode"] != current["ProductCode"], "each version its product code")
        check(summary(older)["Revision number (UUID)"] != summary(self.msi)["Revision number (UUID)"],
              "each package its package code")
        components = {row["Component"]: row["ComponentId"] for row in msi_table(self.msi, "Component")}
        check(components == {row["Component"]: row["ComponentId"]
                             for row in msi_table(older, "Component")}, "component GUIDs stay")

    def test_built_twice_the_same_bytes_without_build_paths(self):
        time.sleep(1.1)  # another second on the clock
        again = self.build_package("again", self.version)
        first, second = self.msi.read_bytes(), again.read_bytes()
        print(f"  {self.msi.name}: sha256 {hashlib.sha256(first).hexdigest()}")
        print(f"  built again:   sha256 {hashlib.sha256(second).hexdigest()}")
        check(first == second, "the package built again differs")
        for folder in {str(self.source), str(self.build), str(self.work)}:
            for encoding in ("utf-8", "utf-16-le"):
                check(folder.encode(encoding) not in first, f"{folder} inside the package")

    # --- under Wine

    def registry(self, key):
        """The values of a registry key as {name: text}; none when it does not exist."""
        result = self.session.run("reg", "query", key, timeout=60, capture_output=True,
                                  text=True, errors="replace")
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.splitlines():
            match = re.match(r"^    (\S.*?)    (REG_\w+)    ?(.*)$", line)
            if match:
                values[match.group(1)] = match.group(3)
        return values

    def uninstall_entry(self, product_code):
        # Windows keeps a per-user product's entry under the user's key; Wine puts every
        # product's under the machine's.
        for root in ("HKCU", "HKLM"):
            values = self.registry(rf"{root}\Software\Microsoft\Windows\CurrentVersion\Uninstall"
                                   rf"\{product_code}")
            if values is not None:
                return values
        return None

    def run_logged(self, name, *arguments, environment=None, timeout=180):
        """Runs a Windows program with its output in a file: a pipe would keep the call
        waiting for the Wine services that the program started and that inherited it."""
        log = self.work / f"{name}.log"
        with log.open("wb") as output:
            code = self.session.run(*arguments, timeout=timeout, environment=environment,
                                    stdout=output, stderr=subprocess.STDOUT).returncode
        return code, log.read_text(errors="replace")

    def msiexec(self, *arguments):
        name = f"msiexec-{len(list(self.work.glob('msiexec-*.log')))}"
        return self.run_logged(name, "msiexec", *arguments, "/qn")[0]

    def user_folder(self):
        users = [folder for folder in (self.session.drive_c() / "users").iterdir()
                 if (folder / "AppData").is_dir() and folder.name != "Public"]
        check(len(users) == 1, f"users {users}")
        return users[0]

    def product_code(self, msi):
        return next(row["Value"] for row in msi_table(msi, "Property")
                    if row["Property"] == "ProductCode")

    def run_wine_tests(self):
        older = self.build_package("older-engine", OLDER_VERSION, self.loader)
        current = self.build_package("current-engine", self.version, self.loader)
        older_code, current_code = self.product_code(older), self.product_code(current)
        home = self.user_folder()
        folder = home / "AppData/Local/Programs" / self.name
        link = home / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs" / f"{self.profile['name']}.lnk"
        profile_folder = home / "AppData/Local" / self.identifier
        staged = self.work / "current-engine" / "tessaly.exe"
        maker_key = rf"HKCU\Software\{self.publisher}\{self.name}"

        def test_install_older_then_upgrade():
            check(self.msiexec("/i", self.session.windows_path(older)) == 0, "installing the older")
            entry = self.uninstall_entry(older_code)
            check(entry and entry["DisplayVersion"] == OLDER_VERSION, f"older entry {entry}")
            check(self.msiexec("/i", self.session.windows_path(current)) == 0, "upgrading")
            check(self.uninstall_entry(older_code) is None, "the older version is gone")
            check(self.uninstall_entry(current_code) is not None, "the newer one is installed")
            print(f"  {folder.relative_to(self.session.drive_c())}: "
                  f"{sorted(p.name for p in folder.iterdir())}")

        def test_files_shortcut_and_entry():
            check(sorted(p.name for p in folder.iterdir()) == ["WebView2Loader.dll", "tessaly.exe"],
                  f"installed files {list(folder.iterdir())}")
            check((folder / "tessaly.exe").read_bytes() == staged.read_bytes(), "program bytes")
            check((folder / "WebView2Loader.dll").read_bytes() == self.loader.read_bytes(),
                  "loader bytes")
            target, properties = link_target_and_properties(link)
            expected = "C:\\" + str((folder / "tessaly.exe").relative_to(self.session.drive_c())).replace("/", "\\")
            check(target and target.lower() == expected.lower(), f"shortcut target {target}")
            if properties:
                check(self.identifier in properties, f"link properties {properties!r}")
            else:
                # The package carries it (MsiShortcutProperty, read above); Wine's installer
                # does not write link properties, so only Windows can show it in the link.
                print("  NOTE: the link has no property store under Wine: its application "
                      "user model id is checked in the package's table only")
            entry = self.uninstall_entry(current_code)
            print(f"  uninstall entry: {json.dumps({k: v for k, v in entry.items() if v})}")
            check(entry["DisplayName"] == self.name, f"DisplayName {entry['DisplayName']}")
            check(entry["DisplayVersion"] == self.version_core, f"DisplayVersion {entry['DisplayVersion']}")
            check(entry["Publisher"] == self.publisher, f"Publisher {entry['Publisher']}")
            product = self.registry(rf"HKCU\Software\Microsoft\Installer\Products"
                                    rf"\{packed_guid(current_code)}")
            check(product is not None, "the product's registration")
            icon = self.session.drive_c() / product["ProductIcon"][3:].replace("\\", "/")
            bundle_icon = next(name for name in self.manifest["bundle_icons"] if name.endswith(".ico"))
            check(icon.read_bytes() == (self.source / bundle_icon).read_bytes(),
                  f"installed programs' icon {product['ProductIcon']}")

        def test_program_starts_from_the_shortcut_target():
            record = self.work / "engine.record.jsonl"
            script = self.work / "engine.script.json"
            script.write_text(json.dumps({"events": [{"event": "close_window"}]}))
            target, _ = link_target_and_properties(link)
            code, errors = self.run_logged(
                "program", target, timeout=LAUNCH_TIMEOUT,
                environment={"TESSALY_STAND_IN_RECORD": self.session.windows_path(record),
                             "TESSALY_STAND_IN_SCRIPT": self.session.windows_path(script)})
            calls = [json.loads(line) for line in record.read_text().splitlines() if line] \
                if record.exists() else []
            names = [call.get("call") for call in calls]
            check(code == 0, f"exit status {code}: {errors[-500:]}")
            check("Navigate" in names, f"the engine's calls {names}")
            navigated = next(call for call in calls if call.get("call") == "Navigate")
            check(self.profile["url"] in json.dumps(navigated), f"navigated {navigated}")
            check(profile_folder.is_dir(), "the profile folder")
            print(f"  the installed program reached the engine: {len(calls)} calls, "
                  f"Navigate {self.profile['url']}, exit 0")

        def test_downgrade_refused():
            installer_log = self.work / "downgrade.msi.log"
            code = self.msiexec("/i", self.session.windows_path(older),
                                "/l*", self.session.windows_path(installer_log))
            check(code != 0, "installing an older version over a newer one succeeded")
            logged = installer_log.read_bytes()
            logged = logged.decode("utf-16") if logged[:2] == b"\xff\xfe" else logged.decode(errors="replace")
            # Refused by the launch condition on the newer product found (Wine's log leaves
            # the condition's message out under /qn).
            check(f"WIX_DOWNGRADE_DETECTED = {current_code}" in logged
                  and "LaunchConditions. Return value 0" in logged
                  and "InstallFiles" not in logged, f"the refusal's reason: {logged[-800:]!r}")
            check(self.uninstall_entry(older_code) is None, "the older version got registered")
            entry = self.uninstall_entry(current_code)
            check(entry and entry["DisplayVersion"] == self.version_core, "the newer one stays")
            check((folder / "tessaly.exe").read_bytes() == staged.read_bytes(), "its files stay")
            print(f"  msiexec refused {OLDER_VERSION} over {self.version_core} with exit {code}")

        def test_uninstall_leaves_only_the_profile():
            (profile_folder / "kept.txt").write_text("the user's data")
            check(self.msiexec("/x", self.session.windows_path(current)) == 0, "uninstalling")
            check(not folder.exists(), f"{folder} remains: {list(folder.iterdir()) if folder.exists() else ''}")
            check(not link.exists(), "the shortcut remains")
            check(self.uninstall_entry(current_code) is None, "the uninstall entry remains")
            check(self.registry(maker_key) is None, f"{maker_key} remains")
            check((profile_folder / "kept.txt").read_text() == "the user's data",
                  "the profile folder is gone")
            print(f"  after uninstall: {folder.name} folder, shortcut, entry and {maker_key} gone; "
                  f"{profile_folder.relative_to(self.session.drive_c())} kept")

        def test_per_machine_install():
            code = self.product_code(self.msi)
            check(self.msiexec("/i", self.session.windows_path(self.msi), "ALLUSERS=1") == 0,
                  "installing for every user")
            machine_folder = self.session.drive_c() / "Program Files" / self.name
            check((machine_folder / "tessaly.exe").is_file(), f"nothing in {machine_folder}")
            check(not folder.exists(), "a per-machine install went into the user's folder")
            # Windows puts it into every user's Start menu; Wine's installer into the
            # installing user's.
            machine_link = (self.session.drive_c() / "ProgramData/Microsoft/Windows/Start Menu"
                            / "Programs" / link.name)
            if not machine_link.exists():
                print("  NOTE: Wine put the per-machine shortcut into the user's Start menu")
                machine_link = link
            check(machine_link.is_file(), "no shortcut")
            target, _ = link_target_and_properties(machine_link)
            check(target and target.lower() == f"c:\\program files\\{self.name.lower()}\\tessaly.exe",
                  f"per-machine shortcut target {target}")
            check(self.msiexec("/x", self.session.windows_path(self.msi)) == 0, "uninstalling")
            check(not machine_folder.exists(), f"{machine_folder} remains")
            check(not machine_link.exists(), "the per-machine shortcut remains")
            check(self.uninstall_entry(code) is None, "the uninstall entry remains")

        return [test_install_older_then_upgrade, test_files_shortcut_and_entry,
                test_program_starts_from_the_shortcut_target, test_downgrade_refused,
                test_uninstall_leaves_only_the_profile, test_per_machine_install]


def packed_guid(guid):
    """A GUID as Windows Installer's registry keys name it (each part's hex digits reversed)."""
    parts = guid.strip("{}").split("-")
    flipped = [part[::-1] for part in parts[:3]]
    rest = "".join(parts[3:])
    flipped.append("".join(rest[i:i + 2][::-1] for i in range(0, len(rest), 2)))
    return "".join(flipped)


def run(test, failures):
    started = time.monotonic()
    try:
        test()
        print(f"PASS {test.__name__} ({time.monotonic() - started:.1f} s)", flush=True)
    except Exception as error:  # noqa: BLE001 - every failure is reported, the run goes on
        failures.append(test.__name__)
        print(f"FAIL {test.__name__}: {error}", flush=True)
        if not isinstance(error, Failure):
            traceback.print_exc()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("--build", type=Path, required=True)
    args = parser.parse_args()
    build_windows_targets(args.source, args.build, ["tessaly_msi", "tessaly_stand_in_engine"])
    tests = PackageTests(args.source.resolve(), args.build.resolve())
    failures = []
    for test in (tests.test_tables_carry_the_manifest_and_profile,
                 tests.test_codes_follow_identifier_and_version,
                 tests.test_built_twice_the_same_bytes_without_build_paths):
        run(test, failures)
    if not wine_available():
        print("win32.msi: SKIPPED the Wine tests: Wine (wine64) is not installed")
        return 1 if failures else 77
    tests.session = WineSession(tests.work / "prefix")
    try:
        print(f"wine prefix ready in {tests.session.ready_seconds:.1f} s", flush=True)
        for test in tests.run_wine_tests():
            run(test, failures)
    finally:
        tests.session.close()
    print(f"{len(failures)} failed" + (f": {', '.join(failures)}" if failures else ""))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
