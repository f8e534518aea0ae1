#!/usr/bin/env python3
"""Checks that the #include lines of src/ follow the folder table in ARCHITECTURE.md.

The table ("Folders and directions") names each part of src/, its job and the parts it
includes. Every include of a header of another part must be listed there, and every listed
direction must be used by at least one include, so the table (and the diagram drawn from
it) says exactly what the code does. Platform headers are checked too: toolkit headers
only in the GTK backend and its web process module (GLib's also in
the ownership helpers they share), the Windows API only in win32 folders.

Usage: check_includes.py SOURCE_ROOT
"""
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

# System headers that belong to one platform, and the parts that may include them.
PLATFORM_HEADERS = [
    (re.compile(r"^<(gtk|gdk|webkit|jsc|libsoup)[/.-]"), {"host/gtk", "host/gtk/extension"}),
    (re.compile(r"^<(gio|glib|glib-object|gobject)[/.-]"),
     {"host/gtk", "host/gtk/extension", "host/glib"}),
    (re.compile(r"^<(windows|winuser|shlobj|shellapi|bcrypt|commctrl|objbase)\.h>$", re.I),
     {"host/win32", "common", "manifest", "url"}),
]
WINDOWS_FOLDER = re.compile(r"(^|/)win32/")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"][^>"]+[>"])', re.M)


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


def main():
    root = pathlib.Path(sys.argv[1])
    table = read_table(root / "ARCHITECTURE.md")
    problems = []
    for name, _ in PARTS:
        if name not in table:
            problems.append(f"ARCHITECTURE.md: no row for src/{name}")
    used = set()
    for path in sorted((root / "src").rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".h"):
            continue
        relative = path.relative_to(root / "src").as_posix()
        source = part_of(relative)
        if source is None:
            problems.append(f"src/{relative}: in no part of the table")
            continue
        for include in INCLUDE.findall(path.read_text(encoding="utf-8")):
            where = f"src/{relative} includes {include}"
            if include.startswith('"'):
                header = include.strip('"')
                if header.startswith("embedded/"):
                    continue  # generated from the part's own data files
                target = part_of(header)
                if target is None:
                    problems.append(f"{where}: a header of no part")
                elif target != source:
                    if target not in table.get(source, set()):
                        problems.append(f"{where}: src/{source} -> src/{target} is not a "
                                        "direction of ARCHITECTURE.md")
                    used.add((source, target))
                continue
            for pattern, parts in PLATFORM_HEADERS:
                if pattern.search(include):
                    windows = "windows" in pattern.pattern
                    if source not in parts or (windows and not WINDOWS_FOLDER.search(relative)):
                        problems.append(f"{where}: a platform header outside its backend")
    for source, targets in sorted(table.items()):
        for target in sorted(targets):
            if (source, target) not in used:
                problems.append(f"ARCHITECTURE.md: src/{source} -> src/{target} is listed "
                                "but no include uses it")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
