#!/usr/bin/env bash
# Configures and builds qvclient.  usage: scripts/build.sh [--sanitize] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=OFF
if [ "${1:-}" = "--sanitize" ]; then sanitize=ON; shift; fi
dir=${1:-build}
[ "$sanitize" = ON ] && [ -z "${1:-}" ] && dir=build-sanitize
cmake -S . -B "$dir" -G Ninja -DQV_SANITIZE=$sanitize >/dev/null
cmake --build "$dir" -j"$(nproc)"
