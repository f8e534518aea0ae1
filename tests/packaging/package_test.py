#!/usr/bin/python3
"""The Debian package as a user's machine gets it: its files, its control data, its
desktop entry and software-centre description, and what lintian says about it.

    package_test.py --deb FILE --root DIR --source CHECKOUT --build BUILD [unittest arguments]

DIR holds the package unpacked with `dpkg-deb -x` (the ctest fixture does that).
"""

import argparse
import configparser
import hashlib
import io
import json
import os
import re
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

ARGS = None


def manifest():
    with open(os.path.join(ARGS.source, "src", "manifest", "manifest.json")) as f:
        return json.load(f)


def run(*argv, check=True):
    return subprocess.run(argv, capture_output=True, text=True, timeout=300, check=check)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    return struct.unpack(">II", head[16:24])


class InstalledFilesTest(unittest.TestCase):
    def setUp(self):
        self.identifier = manifest()["identifier"]
        self.package = manifest()["package_info"]["package_name"]

    def installed_files(self):
        found = {}
        for folder, _, names in os.walk(ARGS.root):
            for name in names:
                path = os.path.join(folder, name)
                found["/" + os.path.relpath(path, ARGS.root)] = os.lstat(path).st_mode & 0o7777
        return found

    def test_every_file_in_its_place_with_its_mode(self):
        icon = self.identifier
        expected = {
            "/usr/bin/tessaly": 0o755,
            "/usr/lib/tessaly/web-process/navigation-guard.so": 0o644,
            f"/usr/share/applications/{icon}.desktop": 0o644,
            f"/usr/share/metainfo/{icon}.metainfo.xml": 0o644,
            f"/usr/share/icons/hicolor/scalable/apps/{icon}.svg": 0o644,
            "/usr/share/man/man1/tessaly.1.gz": 0o644,
            f"/usr/share/doc/{self.package}/copyright": 0o644,
            f"/usr/share/doc/{self.package}/changelog.gz": 0o644,
        }
        for folder in ("16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "128x128@2",
                       "256x256"):
            expected[f"/usr/share/icons/hicolor/{folder}/apps/{icon}.png"] = 0o644
        self.assertEqual(self.installed_files(), expected)

    def test_icons_are_the_artwork_at_the_size_their_folder_names(self):
        hicolor = os.path.join(ARGS.root, "usr/share/icons/hicolor")
        icons = os.path.join(ARGS.source, "icons")
        cases = [("16x16", "16x16.png", 16), ("24x24", "24x24.png", 24),
                 ("32x32", "32x32.png", 32), ("48x48", "48x48.png", 48),
                 ("64x64", "64x64.png", 64), ("128x128", "128x128.png", 128),
                 ("128x128@2", "128x128@2x.png", 256), ("256x256", "256x256.png", 256)]
        for folder, source, pixels in cases:
            with self.subTest(folder=folder):
                path = os.path.join(hicolor, folder, "apps", self.identifier + ".png")
                self.assertEqual(png_size(path), (pixels, pixels))
                with open(path, "rb") as installed, open(os.path.join(icons, source), "rb") as art:
                    self.assertEqual(installed.read(), art.read())
        svg = os.path.join(hicolor, "scalable", "apps", self.identifier + ".svg")
        with open(svg, "rb") as installed, \
                open(os.path.join(icons, "source", "tessaly.svg"), "rb") as art:
            self.assertEqual(installed.read(), art.read())

    def test_programs_do_not_look_into_the_build_tree(self):
        # Neither a library search path nor a file name inside the build folder.
        build = os.path.realpath(ARGS.build).encode()
        for path in ("usr/bin/tessaly", "usr/lib/tessaly/web-process/navigation-guard.so"):
            with self.subTest(path=path):
                dynamic = run("readelf", "-dW", os.path.join(ARGS.root, path)).stdout
                self.assertNotRegex(dynamic, r"\((RPATH|RUNPATH)\)")
                with open(os.path.join(ARGS.root, path), "rb") as f:
                    self.assertFalse(build in f.read(), f"{path} names {build.decode()}")


class ControlTest(unittest.TestCase):
    def field(self, name):
        return run("dpkg-deb", "--field", ARGS.deb, name).stdout.strip()

    def test_name_version_and_architecture_come_from_the_manifest(self):
        self.assertEqual(self.field("Package"), manifest()["package_info"]["package_name"])
        self.assertEqual(self.field("Version"), manifest()["version"])
        self.assertEqual(self.field("Architecture"), run("dpkg", "--print-architecture").stdout.strip())
        self.assertEqual(os.path.basename(ARGS.deb),
                         f"{self.field('Package')}_{self.field('Version')}_"
                         f"{self.field('Architecture')}.deb")

    def test_depends_names_the_package_of_every_library_the_programs_load(self):
        depends = {re.split(r"[ (]", item.strip())[0]
                   for item in self.field("Depends").split(",")}
        libraries = set()
        for path in ("usr/bin/tessaly", "usr/lib/tessaly/web-process/navigation-guard.so"):
            dynamic = run("readelf", "-dW", os.path.join(ARGS.root, path)).stdout
            libraries |= set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic))
        owners = {}
        for library in sorted(libraries):
            # The package that ships the library for this architecture, as the loader finds it.
            found = run("dpkg", "-S", f"*/{library}").stdout
            owners[library] = {line.split(":")[0] for line in found.splitlines()
                               if not line.startswith("diversion")}
        missing = {lib: pkgs for lib, pkgs in owners.items() if not pkgs & depends}
        self.assertEqual(missing, {}, f"Depends: {sorted(depends)}")
        # The engine, the toolkit, Brotli and ICU in particular.
        for stem in ("libwebkitgtk-6.0-", "libgtk-4-", "libbrotli", "libicu"):
            self.assertTrue(any(d.startswith(stem) for d in depends), f"{stem} in {depends}")

    def test_recommended_dictionaries_are_debian_packages(self):
        names = {re.split(r"[ (]", alternative.strip())[0]
                 for item in self.field("Recommends").split(",")
                 for alternative in item.split("|")}
        self.assertIn("hunspell-en-us", names)
        for name in sorted(names):
            with self.subTest(name=name):
                self.assertEqual(run("apt-cache", "show", name, check=False).returncode, 0)

    def test_apt_can_satisfy_the_dependencies(self):
        # A simulation: apt resolves the package against Debian's and this machine's
        # packages without installing anything or taking the package database's lock.
        result = run("apt-get", "install", "--simulate", "--quiet", "--no-install-recommends",
                     os.path.abspath(ARGS.deb), check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRegex(result.stdout, rf"(?m)^Inst {re.escape(self.field('Package'))} ")

    def test_no_maintainer_scripts_root_owned_files_and_matching_checksums(self):
        with tempfile.TemporaryDirectory() as control:
            run("dpkg-deb", "--control", ARGS.deb, control)
            self.assertEqual(sorted(os.listdir(control)), ["control", "md5sums"])
            with open(os.path.join(control, "md5sums")) as f:
                sums = {name: digest for digest, name in
                        (line.split(None, 1) for line in f.read().splitlines())}
        for name, digest in sums.items():
            with open(os.path.join(ARGS.root, name), "rb") as f:
                self.assertEqual(hashlib.md5(f.read()).hexdigest(), digest, name)
        payload = subprocess.run(["dpkg-deb", "--fsys-tarfile", ARGS.deb], capture_output=True,
                                 check=True, timeout=60).stdout
        with tarfile.open(fileobj=io.BytesIO(payload)) as tar:
            members = tar.getmembers()
        self.assertEqual({m.name.removeprefix("./") for m in members if m.isfile()}, set(sums))
        self.assertEqual({(m.uid, m.gid) for m in members}, {(0, 0)})


class DesktopEntryTest(unittest.TestCase):
    def test_entry_validates_and_names_the_installed_program_and_icon(self):
        identifier = manifest()["identifier"]
        path = os.path.join(ARGS.root, "usr/share/applications", identifier + ".desktop")
        result = run("desktop-file-validate", path, check=False)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(path)
        entry = dict(parser["Desktop Entry"])
        self.assertEqual({k: entry.get(k) for k in ("Type", "Name", "Icon", "StartupWMClass",
                                                     "Terminal")},
                         {"Type": "Application", "Name": manifest()["product_name"],
                          "Icon": identifier, "StartupWMClass": identifier,
                          "Terminal": "false"})
        # The program takes no arguments: no field codes, no claims on URL schemes or types.
        self.assertEqual(entry["Exec"], "tessaly")
        self.assertTrue(os.access(os.path.join(ARGS.root, "usr/bin", entry["Exec"]), os.X_OK))
        self.assertNotIn("MimeType", entry)
        self.assertIn("Network", entry["Categories"].split(";"))


class OtherPrefixTest(unittest.TestCase):
    def test_install_under_another_prefix_keeps_the_layout_and_names_the_program_fully(self):
        # A prefix whose bin/ is on nobody's PATH: the launcher needs the full name.
        with tempfile.TemporaryDirectory() as folder:
            prefix = os.path.join(folder, "opt", "tessaly")
            run("cmake", "--install", ARGS.build, "--prefix", prefix)
            for path in ("bin/tessaly", "lib/tessaly/web-process/navigation-guard.so",
                         f"share/icons/hicolor/256x256/apps/{manifest()['identifier']}.png"):
                self.assertTrue(os.path.isfile(os.path.join(prefix, path)), path)
            parser = configparser.ConfigParser(interpolation=None)
            parser.read(os.path.join(prefix, "share/applications",
                                     manifest()["identifier"] + ".desktop"))
            self.assertEqual(parser["Desktop Entry"]["Exec"], os.path.join(prefix, "bin/tessaly"))


class MetainfoTest(unittest.TestCase):
    def test_metainfo_validates_and_describes_this_release(self):
        identifier = manifest()["identifier"]
        path = os.path.join(ARGS.root, "usr/share/metainfo", identifier + ".metainfo.xml")
        result = run("appstreamcli", "validate", "--no-net", "--pedantic", path, check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotRegex(result.stdout, r"(?m)^[EW]: ", result.stdout)

        component = ElementTree.parse(path).getroot()
        self.assertEqual(component.get("type"), "desktop-application")
        self.assertEqual(component.findtext("id"), identifier)
        self.assertEqual(component.findtext("name"), manifest()["product_name"])
        self.assertEqual(component.findtext("launchable"), identifier + ".desktop")
        self.assertEqual(component.find("launchable").get("type"), "desktop-id")
        self.assertEqual([r.get("version") for r in component.iter("release")],
                         [manifest()["version"]])
        self.assertRegex(component.findtext("screenshots/screenshot/image"), r"^https://\S+\.png$")
        self.assertTrue(component.findtext("summary"))
        self.assertTrue(component.findall("description/p"))


class LintianTest(unittest.TestCase):
    def test_lintian_finds_no_errors_warnings_or_hardening_gaps(self):
        result = run("lintian", "--allow-root", "--fail-on", "error,warning", "--display-info",
                     "--pedantic", ARGS.deb, check=False)
        # What is left shows in the test's output.
        sys.stdout.write(result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotRegex(result.stdout, r"(?m)^[EW]: ")
        self.assertNotRegex(result.stdout, r"(?m)^I: .*hardening-")


class HardeningTest(unittest.TestCase):
    """The program and its web process module carry the protections Debian builds into
    its own packages."""

    def check(self, path, *skipped):
        result = run("hardening-check", *skipped, os.path.join(ARGS.root, path.lstrip("/")),
                     check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result.stdout

    def test_program_and_module_pass_hardening_check(self):
        # Control-flow markers are compiled in, but no Debian 12 program can claim them:
        # the C library's start-up files lack them, and the linker keeps the claim only
        # when every object has it.
        self.check("/usr/bin/tessaly", "--nocfprotection")
        # The module makes no call whose buffer size the compiler can know (only the
        # standard library's inline copies), so there is nothing for fortification to
        # protect; its stack, relocations and binding are still checked.
        report = self.check("/usr/lib/tessaly/web-process/navigation-guard.so",
                            "--nocfprotection", "--nofortify")
        self.assertRegex(report, r"Stack protected: yes")
        self.assertRegex(report, r"Immediate binding: yes")

    def test_binaries_hold_no_build_path(self):
        for path in ("/usr/bin/tessaly", "/usr/lib/tessaly/web-process/navigation-guard.so"):
            with open(os.path.join(ARGS.root, path.lstrip("/")), "rb") as f:
                content = f.read()
            for folder in {os.path.realpath(ARGS.source), os.path.realpath(ARGS.build)}:
                self.assertNotIn(folder.encode(), content, f"{path} names {folder}")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
