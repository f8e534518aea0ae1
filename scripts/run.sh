#!/usr/bin/env bash
# Builds the program and shows it working offline against a local stand-in of the service.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ! -x ${BUILD_DIR:-build}/bin/tessaly ]]; then
  echo "First run: installs the packages the program and the demo need, then builds the" >&2
  echo "program: about 10 minutes on 8 cores (about 100 build steps). Later runs start at once." >&2
fi
bash scripts/build.sh demo
exec bash scripts/demo.sh "${BUILD_DIR:-build}/bin/tessaly"
