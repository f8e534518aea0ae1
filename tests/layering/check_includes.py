#!/usr/bin/env python3
"""Checks that the #include lines of src/ follow the folder table in ARCHITECTURE.md.

The table ("Folders and directions") names each part of src/, its job and the parts it
includes. Every include of a header of another part must be listed there, and every listed
direction must be used by at least one include, so the table (and the diagram drawn from
it) says exactly what the code does.

Every include form is read: quoted (from the including file's folder, then from src/),
angle-bracketed, `#include_next`, `__has_include`, spread over continued lines; one the
check cannot read (a macro) is a problem. Project headers are quoted. Any other header is
known by where it comes from, and each kind may be included only where the table says:

  standard   the C++ library (libstdc++'s folder) and the C library's names: anywhere
  library    a library of LIBRARIES below, in the folders listed beside it
  toolkit    GTK, GDK, WebKit, JavaScriptCore, libsoup, cairo, pango and their kin, by
             prefix: the GTK backend and its web process module only
  glib       GLib, GObject, GIO by prefix: there and in the ownership helpers both share
  windows    found in the mingw-w64 headers and not in the system's: win32/ folders only
  system     found in the system's include folders (POSIX, Linux): linux/ folders and
             the GTK backend (which only Linux builds) only
A header found nowhere is a problem too: the check does not guess.

Generated headers (`embedded/NAME.hpp`) belong to the part whose CMakeLists.txt
generates them; only that part may include them.

Usage: check_includes.py SOURCE_ROOT
"""
import glob
import os
import pathlib
import re
import sys

# Parts of src/, most specific first: a file belongs to the first that matches its path.
PARTS = [
    ("main/navigation_policy", re.compile(r"^main/navigation_policy\.[ch]pp$")),
    ("host/gtk/extension", re.compile(r"^host/gtk/extension/")),
    ("host/gtk", re.compile(r"^host/gtk/")),
    ("host/win32", re.compile(r"^host/win32/")),
    ("host/bridge", re.compile(r"^host/bridge/")),
    ("host/glib", re.compile(r"^host/glib/")),
    ("host", re.compile(r"^host/[^/]+$")),
    ("main", re.compile(r"^main/")),
    ("manifest", re.compile(r"^manifest/")),
    ("url", re.compile(r"^url/")),
    ("common", re.compile(r"^common/")),
]

# Libraries the build links, by header prefix, and the files (paths below src/) that may
# include them. Header-only and portable: anywhere; the others beside their one user.
LIBRARIES = [
    (re.compile(r"^nlohmann/"), re.compile(r"")),
    (re.compile(r"^unicode/"), re.compile(r"^url/idna\.cpp$")),       # ICU, Linux's IDNA
    (re.compile(r"^png\.h$"), re.compile(r"^manifest/linux/")),
    (re.compile(r"^brotli/"), re.compile(r"^manifest/brotli\.cpp$")),
]

TOOLKIT = re.compile(r"^(gtk|gdk|gsk|gdk-pixbuf|webkit|jsc|libsoup|"
                     r"cairo|pango|graphene|harfbuzz|hb|atk|epoxy)([/.-]|$)")
TOOLKIT_PARTS = {"host/gtk", "host/gtk/extension"}
GLIB = re.compile(r"^(gio|glib|gobject|gmodule)([/.-]|$)")
GLIB_PARTS = TOOLKIT_PARTS | {"host/glib"}
LINUX_PARTS = {"host/gtk", "host/gtk/extension"}
LINUX_FOLDER = re.compile(r"(^|/)linux/")
WINDOWS_FOLDER = re.compile(r"(^|/)win32/")

# The C library's own headers (ISO C): portable, whatever folder a platform keeps them in.
C_LIBRARY = {
    "assert.h", "complex.h", "ctype.h", "errno.h", "fenv.h", "float.h", "inttypes.h",
    "iso646.h", "limits.h", "locale.h", "math.h", "setjmp.h", "signal.h", "stdalign.h",
    "stdarg.h", "stdatomic.h", "stdbool.h", "stddef.h", "stdint.h", "stdio.h", "stdlib.h",
    "stdnoreturn.h", "string.h", "tgmath.h", "threads.h", "time.h", "uchar.h", "wchar.h",
    "wctype.h",
}

# Files that include what their folder may not, until they move: (path below src/, kind).
KNOWN_EXCEPTIONS = set()

DIRECTIVE = re.compile(r"^\s*#\s*(include_next|include|import)\b\s*(.*)$")
HAS_INCLUDE = re.compile(r"__has_include(?:_next)?\s*\(\s*([<\"][^>\"]*[>\"])")
HEADER = re.compile(r"^([<\"])([^>\"]+)[>\"]")
EMBED_CALL = re.compile(r"tessaly_embed_text\(\s*\S+\s+([\w${}]+)")
EMBED_PATH = re.compile(r"/embedded/(\w+)\.hpp")
FOREACH_ITEMS = re.compile(r"foreach\(\s*(\w+)\s+IN\s+ITEMS\s+([^)]*)\)")


def part_of(relative):
    for name, pattern in PARTS:
        if pattern.search(relative):
            return name
    return None


def read_table(architecture):
    """The table's rows: part -> set of parts it includes."""
    text = architecture.read_text(encoding="utf-8")
    section = text.split("## Folders and directions", 1)
    if len(section) != 2:
        sys.exit("ARCHITECTURE.md has no section '## Folders and directions'")
    table = {}
    for line in section[1].splitlines():
        if line.startswith("## "):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) < 3 or not cells[0].startswith("`src/"):
            continue
        name = cells[0].strip("`")[len("src/"):].rstrip("/")
        targets = set(re.findall(r"`([a-z0-9_/]+)`", cells[-1]))
        table[name] = targets
    return table


class HeaderSources:
    """Where a header that is not the project's comes from."""

    def __init__(self):
        self.standard = sorted(glob.glob("/usr/include/c++/*"))
        self.windows = [d for d in ("/usr/x86_64-w64-mingw32/include",
                                    "/usr/share/mingw-w64/include") if os.path.isdir(d)]
        self.system = ["/usr/include"] + sorted(glob.glob("/usr/include/*-linux-gnu"))
        self.missing = []
        if not self.standard:
            self.missing.append("the C++ library's headers (/usr/include/c++/*)")
        if not self.windows:
            self.missing.append("the mingw-w64 headers (scripts/install-deps.sh installs them)")

    @staticmethod
    def _in(folders, header):
        return any(os.path.isfile(os.path.join(folder, header)) for folder in folders)

    def kind(self, header, relative):
        """standard, library, toolkit, glib, windows, system or None (found nowhere); for a
        library, whether this file may include it decides."""
        if header in C_LIBRARY or self._in(self.standard, header):
            return "standard"
        for pattern, where in LIBRARIES:
            if pattern.search(header):
                return "library" if where.search(relative) else "library elsewhere"
        if TOOLKIT.search(header):
            return "toolkit"
        if GLIB.search(header):
            return "glib"
        if self._in(self.system, header):
            return "system"
        if self._in(self.windows, header):
            return "windows"
        return None


def includes_of(text):
    """(form, header, spelling) for every include of a source text; form is '<', '"' or
    None for one that cannot be read."""
    text = re.sub(r"\\\n", "", text)
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    found = []
    for line in text.splitlines():
        directive = DIRECTIVE.match(line)
        if directive:
            header = HEADER.match(directive.group(2))
            spelling = f"#{directive.group(1)} {directive.group(2).strip()}"
            found.append((header.group(1), header.group(2), spelling) if header
                         else (None, None, spelling))
        for test in HAS_INCLUDE.findall(line):
            found.append((test[0], test[1:-1], f"__has_include({test})"))
    return found


def generated_headers(src):
    """embedded/NAME.hpp -> the part whose CMakeLists.txt generates it."""
    owners = {}
    for cmake in sorted(src.rglob("CMakeLists.txt")):
        part = part_of(cmake.relative_to(src).as_posix())
        text = cmake.read_text(encoding="utf-8")
        loops = dict(FOREACH_ITEMS.findall(text))
        names = set(EMBED_PATH.findall(text))
        for name in EMBED_CALL.findall(text):
            variables = re.findall(r"\$\{(\w+)\}", name)
            if not variables:
                names.add(name)
                continue
            variable = variables[0]
            for item in loops.get(variable, "").split():
                names.add(name.replace("${" + variable + "}", item))
        for name in names:
            owners.setdefault(f"embedded/{name}.hpp", set()).add(part)
    return owners


def check(root):
    """The problems found in the tree at root, one line each."""
    src = root / "src"
    table = read_table(root / "ARCHITECTURE.md")
    sources = HeaderSources()
    problems = [f"cannot check platform headers: {what} missing" for what in sources.missing]
    for name, _ in PARTS:
        if name not in table:
            problems.append(f"ARCHITECTURE.md: no row for src/{name}")
    generated = generated_headers(src)
    used = set()
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".h", ".c", ".cc", ".hh", ".inc", ".ipp"):
            continue
        relative = path.relative_to(src).as_posix()
        source = part_of(relative)
        if source is None:
            problems.append(f"src/{relative}: in no part of the table")
            continue
        for form, header, spelling in includes_of(path.read_text(encoding="utf-8")):
            where = f"src/{relative}: {spelling}"
            if form is None:
                problems.append(f"{where}: an include the check cannot read")
                continue
            if header.startswith("embedded/"):
                owners = generated.get(header)
                if owners is None:
                    problems.append(f"{where}: no CMakeLists.txt of src/ generates it")
                elif source not in owners:
                    problems.append(f"{where}: generated for src/{', src/'.join(sorted(owners))}, "
                                    "not this part")
                continue
            project = None
            if form == '"' and (path.parent / header).is_file():
                project = (path.parent / header).resolve()
            elif (src / header).is_file():
                project = (src / header).resolve()
            if project is not None:
                if form == "<":
                    problems.append(f"{where}: a project header in angle brackets")
                try:
                    target = part_of(project.relative_to(src.resolve()).as_posix())
                except ValueError:
                    target = None
                if target is None:
                    problems.append(f"{where}: a header of no part")
                elif target != source:
                    if target not in table.get(source, set()):
                        problems.append(f"{where}: src/{source} -> src/{target} is not a "
                                        "direction of ARCHITECTURE.md")
                    used.add((source, target))
                continue
            if form == '"':
                problems.append(f"{where}: a quoted header that is not the project's")
                continue
            kind = sources.kind(header, relative)
            allowed = {
                "standard": True,
                "library": True,
                "library elsewhere": False,
                "toolkit": source in TOOLKIT_PARTS,
                "glib": source in GLIB_PARTS,
                "windows": bool(WINDOWS_FOLDER.search(relative)),
                "system": bool(LINUX_FOLDER.search(relative)) or source in LINUX_PARTS,
            }.get(kind)
            if kind is None:
                problems.append(f"{where}: found in no known include folder")
            elif not allowed and (relative, kind) not in KNOWN_EXCEPTIONS:
                problems.append(f"{where}: a {kind.split()[0]} header outside its folders")
    for source, targets in sorted(table.items()):
        for target in sorted(targets):
            if (source, target) not in used:
                problems.append(f"ARCHITECTURE.md: src/{source} -> src/{target} is listed "
                                "but no include uses it")
    return problems


def main():
    problems = check(pathlib.Path(sys.argv[1]))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
