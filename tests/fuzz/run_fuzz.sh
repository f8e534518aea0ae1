#!/usr/bin/env bash
# Builds the fuzzers with clang 16 in their own build tree, or runs one for a bounded time.
# Usage: run_fuzz.sh build PROJECT_DIR BUILD_DIR
#        run_fuzz.sh run FUZZER BUILD_DIR SECONDS SEED_DIR [LIBFUZZER_FLAG...]
# FUZZER is an executable the project builds; the flags go to libFuzzer as they are.
# Fails when the build fails or the fuzzer finds a crash, a sanitizer report, a hang or a
# broken invariant.
set -euo pipefail

case ${1:-} in
  build)
    project_dir=$2
    build_dir=$3
    mkdir -p "$build_dir"
    cmake -S "$project_dir" -B "$build_dir" -G Ninja \
      -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build_dir/configure.log" 2>&1 ||
      { cat "$build_dir/configure.log"; exit 1; }
    exec cmake --build "$build_dir"
    ;;
  run) ;;
  *)
    echo "usage: run_fuzz.sh build PROJECT_DIR BUILD_DIR | run FUZZER BUILD_DIR SECONDS SEED_DIR [FLAG...]" >&2
    exit 2
    ;;
esac

fuzzer=$2
build_dir=$3
seconds=$4
seed_dir=$5
shift 5

# New inputs go to the build tree, one folder per fuzzer; the seeds in the source tree stay
# as they are.
work=$build_dir/$fuzzer.run
mkdir -p "$work/corpus" "$work/artifacts"
log=$work/fuzz.log
status=0
"$build_dir/$fuzzer" "$work/corpus" "$seed_dir" "$@" -max_total_time="$seconds" \
  -artifact_prefix="$work/artifacts/" -print_final_stats=1 >"$log" 2>&1 || status=$?

executions=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log")
if ((status != 0)); then
  tail -n 80 "$log"
  echo "$fuzzer: FAILED (exit $status) after ${executions:-?} executions; inputs in $work/artifacts"
  exit 1
fi
echo "$fuzzer: ${executions:-?} executions in ${seconds} s, no failure"
