#!/usr/bin/env python3
"""The Windows host's declarations of the engine's interfaces against the facts table.

Generates the declarations as the build does, reads them back as C++ text (not through the
generator's own data) and compares every declared interface with the table: its IID, its
base, each method's name and parameter types in slot order, and its number of slots. Also
checks that every engine interface the host's or the test engine's sources name is declared.
Prints what disagrees; exits 1 when anything does.

Usage: check_engine_interfaces.py SOURCE_ROOT
"""
import json
import pathlib
import re
import subprocess
import sys
import tempfile

STRUCT = re.compile(r"^struct (\w+) : (\w+) \{$")
IID = re.compile(r"^  static constexpr GUID iid = \{0x([0-9a-f]{8}), 0x([0-9a-f]{4}), "
                 r"0x([0-9a-f]{4}), \{((?:0x[0-9a-f]{2}(?:, )?){8})\}\};$")
METHOD = re.compile(r"^  virtual HRESULT STDMETHODCALLTYPE (\w+)\((.*)\) = 0;$")
NAMED = re.compile(r"\bICoreWebView2\w*")


def declarations(header):
    """name -> {base, iid, methods: [(name, [parameter types])]} as the header declares them."""
    declared, current = {}, None
    for line in header.splitlines():
        if match := STRUCT.match(line):
            current = declared[match[1]] = {"base": match[2], "iid": None, "methods": []}
        elif current is not None and (match := IID.match(line)):
            data4 = "".join(byte[2:] for byte in match[4].split(", "))
            current["iid"] = f"{match[1]}-{match[2]}-{match[3]}-{data4[:4]}-{data4[4:]}"
        elif current is not None and (match := METHOD.match(line)):
            params = [re.sub(r"\s+\w+$", "", p.strip()) for p in match[2].split(",") if p.strip()]
            current["methods"].append((match[1], params))
        elif line == "};":
            current = None
    return declared


def table_type(text):
    return re.sub(r"\s*\*", "*", re.sub(r"\s+const$", "", text.strip()))


def compare(declared, table):
    problems = []

    def slots(name):
        return 3 if name == "IUnknown" else slots(declared[name]["base"]) + len(declared[name]["methods"])

    for name, ours in declared.items():
        facts = table.get(name)
        if facts is None:
            problems.append(f"{name}: declared, but not in the table")
            continue
        if ours["iid"] != facts["iid"]:
            problems.append(f"{name}: IID {ours['iid']}, the table has {facts['iid']}")
        if ours["base"] != facts["base"]:
            problems.append(f"{name}: base {ours['base']}, the table has {facts['base']}")
            continue
        if ours["base"] != "IUnknown" and ours["base"] not in declared:
            problems.append(f"{name}: its base {ours['base']} is not declared")
            continue
        first = slots(ours["base"])
        if first != facts["first_own_vtable_index"]:
            problems.append(f"{name}: first own slot {first}, the table has "
                            f"{facts['first_own_vtable_index']}")
        if slots(name) != facts["total_vtable_slots"]:
            problems.append(f"{name}: {slots(name)} slots, the table has "
                            f"{facts['total_vtable_slots']}")
        by_slot = {m["vtable_index"]: m for m in facts["methods"]}
        for offset, (method, params) in enumerate(ours["methods"]):
            fact = by_slot.get(first + offset)
            if fact is None:
                problems.append(f"{name}::{method}: slot {first + offset} is not in the table")
            elif fact["name"] != method:
                problems.append(f"{name}: slot {first + offset} is {method}, the table has "
                                f"{fact['name']}")
            elif params != [table_type(p) for p in fact["params"]]:
                problems.append(f"{name}::{method}: parameters {params}, the table has "
                                f"{fact['params']}")
    return problems


def main():
    root = pathlib.Path(sys.argv[1])
    table = json.loads((root / "tests/data/engine-abi/webview2-abi.json").read_text())
    with tempfile.TemporaryDirectory() as work:
        header = pathlib.Path(work) / "engine_interfaces.hpp"
        subprocess.run([sys.executable, root / "src/host/win32/generate_engine_interfaces.py",
                        root / "tests/data/engine-abi/webview2-abi.json",
                        root / "src/host/win32/engine_interfaces.txt", header], check=True)
        declared = declarations(header.read_text())
    problems = compare(declared, table["interfaces"])
    # Whatever the host or the test engine names must be declared (or be a name the table
    # gives for something that is not an interface of its own, like an event's pseudo-entry).
    sources = [*(root / "src/host/win32").glob("*.[ch]pp"), *(root / "tests/win32").rglob("*.cpp")]
    for source in sources:
        for name in sorted(set(NAMED.findall(source.read_text(encoding="utf-8")))):
            if name not in declared:
                problems.append(f"{source.relative_to(root)} names {name}, which is not declared")
    if not declared:
        problems.append("nothing declared")
    for problem in problems:
        print(problem)
    print(f"{len(declared)} interfaces checked, {len(problems)} disagreements")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
