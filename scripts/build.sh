#!/usr/bin/env bash
# Installs what the project needs and builds into ${BUILD_DIR:-build}.
#   build.sh        everything: the program, its tests and their packages (scripts/test.sh)
#   build.sh demo   only the program, its web process module and what the offline demo needs
#                   (scripts/run.sh): no test packages, no test targets
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build}
case ${1:-all} in
  demo)
    bash scripts/install-deps.sh build run
    # A new build folder leaves the tests out; one that has them keeps them.
    options=()
    [[ -f $build_dir/CMakeCache.txt ]] || options=(-DTESSALY_BUILD_TESTS=OFF)
    cmake -S . -B "$build_dir" -G Ninja "${options[@]}"
    # The program; building it builds its web process module and its icons too.
    cmake --build "$build_dir" --target tessaly
    ;;
  all)
    bash scripts/install-deps.sh
    cmake -S . -B "$build_dir" -G Ninja -DTESSALY_BUILD_TESTS=ON
    cmake --build "$build_dir"
    ;;
  *)
    echo "usage: build.sh [demo]" >&2
    exit 2
    ;;
esac
