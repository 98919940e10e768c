#!/usr/bin/env bash
# Runs bench/scale_bench.py in the whole-program tests' sandbox.
#   bash bench/scale_bench.sh [BUILD_DIR] [scale_bench.py options]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
shift || true
exec bash "$here/../tests/system/sandbox.sh" python3 "$here/scale_bench.py" \
  --client "$build/app/qvclient" --manyhubs "$build/tools/hubsim/manyhubs" "$@"
