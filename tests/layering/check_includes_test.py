#!/usr/bin/env python3
"""The include check against faults planted in a copy of the tree: each must be caught,
named by its file, and the unchanged copy must pass.

Usage: check_includes_test.py SOURCE_ROOT
"""
import pathlib
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_includes  # noqa: E402

SOURCE_ROOT = None

# (name, file below src/, text put before its first line, what the problem must say)
PLANTED = [
    ("project header in angle brackets", "main/startup.cpp",
     "#include <host/host.hpp>\n", "a project header in angle brackets"),
    ("Windows API outside win32/", "host/navigation.cpp",
     "#include <winreg.h>\n", "a windows header outside its folders"),
    ("Windows API in a portable part's root", "common/text.cpp",
     "#include <windows.h>\n", "a windows header outside its folders"),
    ("toolkit header outside the backend", "main/startup.cpp",
     "#include <cairo.h>\n", "a toolkit header outside its folders"),
    ("GLib in a portable part", "host/navigation.cpp",
     "#include <glib.h>\n", "a glib header outside its folders"),
    ("toolkit header in the shared GLib helpers", "host/glib/gobject_ref.hpp",
     "#include <gtk/gtk.h>\n", "a toolkit header outside its folders"),
    ("POSIX header in a portable part", "url/url.cpp",
     "#include <sys/mman.h>\n", "a system header outside its folders"),
    ("another part's generated header", "host/bridge/document_scripts.cpp",
     '#include "embedded/page_script.hpp"\n', "generated for src/main"),
    ("generated header nobody generates", "main/startup.cpp",
     '#include "embedded/nothing_here.hpp"\n', "no CMakeLists.txt of src/ generates it"),
    ("include spread over a continued line", "url/url.cpp",
     "#include \\\n  <unistd.h>\n", "a system header outside its folders"),
    ("no space, spaces after the hash", "url/host.cpp",
     "#  include<windows.h>\n", "a windows header outside its folders"),
    ("__has_include", "url/host.cpp",
     "#if __has_include(<sys/mman.h>)\n#endif\n", "a system header outside its folders"),
    ("#include_next", "url/host.cpp",
     "#include_next <unistd.h>\n", "a system header outside its folders"),
    ("system header in quotes", "url/host.cpp",
     '#include "sys/mman.h"\n', "not the project's"),
    ("include through a macro", "main/startup.cpp",
     "#define HEADER <vector>\n#include HEADER\n", "cannot read"),
    ("relative path into a part not listed", "url/url.cpp",
     '#include "../main/startup.hpp"\n', "src/url -> src/main is not a direction"),
    ("header from no known folder", "main/startup.cpp",
     "#include <no_such_library/thing.h>\n", "found in no known include folder"),
    ("library beside the wrong user", "main/startup.cpp",
     "#include <png.h>\n", "a library header outside its folders"),
]


class CheckIncludesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="layering-")
        cls.addClassCleanup(shutil.rmtree, cls.folder)
        cls.pristine = pathlib.Path(cls.folder) / "pristine"
        cls.pristine.mkdir()
        shutil.copy(SOURCE_ROOT / "ARCHITECTURE.md", cls.pristine)
        shutil.copytree(SOURCE_ROOT / "src", cls.pristine / "src")

    def test_the_tree_as_it_is_passes(self):
        self.assertEqual(check_includes.check(self.pristine), [])

    def test_planted_faults_are_caught(self):
        for name, file, text, expected in PLANTED:
            with self.subTest(name):
                path = self.pristine / "src" / file
                original = path.read_text(encoding="utf-8")
                path.write_text(text + original, encoding="utf-8")
                try:
                    problems = check_includes.check(self.pristine)
                finally:
                    path.write_text(original, encoding="utf-8")
                mine = [p for p in problems if p.startswith(f"src/{file}:")]
                self.assertTrue(mine, f"not caught; all problems: {problems}")
                self.assertTrue(any(expected in p for p in mine), mine)

    def test_a_listed_direction_no_include_uses_is_reported(self):
        architecture = self.pristine / "ARCHITECTURE.md"
        original = architecture.read_text(encoding="utf-8")
        row = "| `src/url` |"
        start = original.index(row)
        end = original.index("\n", start)
        line = original[start:end]
        changed = line[:line.rindex("|")].rstrip() + ", `manifest` |"
        architecture.write_text(original[:start] + changed + original[end:], encoding="utf-8")
        try:
            problems = check_includes.check(self.pristine)
        finally:
            architecture.write_text(original, encoding="utf-8")
        self.assertIn("ARCHITECTURE.md: src/url -> src/manifest is listed but no include uses it",
                      problems)


if __name__ == "__main__":
    SOURCE_ROOT = pathlib.Path(sys.argv.pop(1)).resolve()
    unittest.main(verbosity=2)
