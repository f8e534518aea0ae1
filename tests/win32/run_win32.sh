#!/usr/bin/env bash
# Cross-builds the Windows program and its test programs with mingw-w64 in their own tree,
# then runs the Wine tests (run_wine_tests.py) in a network namespace without interfaces.
# Usage: run_win32.sh SOURCE_DIR BUILD_DIR [build | test]
#   build  only the cross-build (ctest runs it beside the end-to-end tests)
#   test   only the Wine tests, in a tree already built
#   (none) both
# Exits 77 (skipped) where Wine is missing; fails where the cross-compiler is missing.
set -euo pipefail

source_dir=$1
build_dir=$2
step=${3:-all}

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "win32: x86_64-w64-mingw32-g++-posix not found (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
if [[ $step != test ]]; then
  mkdir -p "$build_dir"
  cmake -S "$source_dir" -B "$build_dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-mingw64.cmake" \
    -DTESSALY_PLATFORM=win32 -DTESSALY_BUILD_TESTS=ON \
    >"$build_dir/configure.log" 2>&1 || { cat "$build_dir/configure.log"; exit 1; }
  # Beside the end-to-end tests, half the processors: they time what the program does.
  jobs=${TESSALY_WIN32_BUILD_JOBS:-$((($(nproc) + 1) / 2))}
  # The portable unit tests' Windows programs too (win32.unit runs them).
  cmake --build "$build_dir" -j "$jobs" --target all tessaly_win32_unit_tests
  [[ $step == build ]] && exit 0
fi

if ! command -v wine64 >/dev/null && [[ ! -x /usr/lib/wine/wine64 ]]; then
  echo "win32: SKIPPED the Wine tests: Wine (wine64) is not installed; the Windows programs were built"
  exit 77
fi
# No network for the programs under test: the browser hook's recorder is all they reach.
if [[ $(id -u) -eq 0 ]]; then
  isolate=(unshare --net)
else
  isolate=(unshare --user --map-root-user --net)
fi
exec "${isolate[@]}" /usr/bin/python3 "$source_dir/tests/win32/run_wine_tests.py" \
  --source "$source_dir" --build "$build_dir" --artifacts "$build_dir/artifacts"
