#!/usr/bin/env bash
# Runs bench/scale_bench.py in the whole-program tests' sandbox.
#   bash bench/scale_bench.sh [BUILD_DIR] [scale_bench.py options]
#   bash bench/scale_bench.sh build --hubs 10000 --routes mixed --refreshes 0
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
shift || true
# Two descriptors per hub at most (a manual hub's listener and its session in
# the simulator); the soft limit goes up to the hard one.
ulimit -n "$(ulimit -Hn)"
exec bash "$here/../tests/system/sandbox.sh" python3 "$here/scale_bench.py" \
  --client "$build/app/qvclient" --manyhubs "$build/tools/hubsim/manyhubs" "$@"
