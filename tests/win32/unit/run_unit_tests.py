#!/usr/bin/python3
"""The portable unit tests, cross-built for Windows, run under Wine: configures the Windows
tree as run_win32.sh does (or finds it configured), builds the unit-test programs only, and
runs each in one throwaway Wine prefix. Exits 77 (skipped) where Wine is missing.

    run_unit_tests.py --source SOURCE_DIR --build WIN32_BUILD_DIR
"""

import argparse
import re
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from wine_session import WineSession, build_windows_targets, wine_available  # noqa: E402

PROGRAMS = ["win_common_tests", "win_url_tests", "win_core_tests", "win_manifest_tests",
            "win_host_tests", "win_bridge_tests", "win_engine_rules_tests", "win_startup_tests"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("--build", type=Path, required=True)
    args = parser.parse_args()
    build_windows_targets(args.source, args.build, ["tessaly_win32_unit_tests"])
    not_run = (args.build / "tests" / "win32" / "unit" / "not_run.txt").read_text().split()
    if not_run:
        print("unit test files neither built for Windows nor named as Linux-only in "
              "tests/win32/unit/CMakeLists.txt: " + ", ".join(not_run))
        return 1
    if not wine_available():
        print("win32.unit: SKIPPED: Wine (wine64) is not installed; the test programs were built")
        return 77

    session = WineSession(args.build / "unit-tests" / "prefix")
    failed = []
    total_tests = 0
    try:
        print(f"wine prefix ready in {session.ready_seconds:.1f} s", flush=True)
        for program in PROGRAMS:
            started = time.monotonic()
            try:
                result = session.run(args.build / "bin" / f"{program}.exe", "--gtest_brief=1",
                                     timeout=300, capture_output=True, text=True,
                                     encoding="utf-8", errors="replace")
                output, code = result.stdout + result.stderr, result.returncode
            except subprocess.TimeoutExpired:
                output, code = "timed out after 300 s", None
            ran = re.search(r"\[==========\] (\d+) tests? from", output)
            count = int(ran.group(1)) if ran else 0
            total_tests += count
            # The conformance runs say how many cases pass and how many are the platform's.
            tallies = re.findall(r"^\S+\.json: \d+ of \d+ cases pass.*$", output, re.MULTILINE)
            verdict = "passed" if code == 0 and ran else "FAILED"
            print(f"{program}: {verdict}, {count} tests in {time.monotonic() - started:.1f} s",
                  flush=True)
            for line in tallies:
                print(f"  {line}")
            if verdict != "passed":
                failed.append(program)
                print(output)
    finally:
        session.close()
    print(f"{total_tests} tests in {len(PROGRAMS)} programs, "
          f"{len(PROGRAMS) - len(failed)} programs passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
