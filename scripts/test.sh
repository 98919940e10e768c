#!/usr/bin/env bash
# Installs what is needed, builds qvclient and runs the whole test suite;
# exits non-zero on any failure.
#   usage: scripts/test.sh [--sanitize] [--arch x86_64|i386] [CTEST_ARGS...]
# With --sanitize the build and the suite use AddressSanitizer and
# UndefinedBehaviorSanitizer (build-sanitize/); with --arch i386 the 32-bit
# program and test programs are built (build-i386/) and the suite runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=()
arch=x86_64
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize=(--sanitize) ;;
    --arch) arch=${2:?--arch needs x86_64 or i386}; shift ;;
    --arch=*) arch=${1#--arch=} ;;
    *) break ;;
  esac
  shift
done
bash scripts/deps.sh
dir=build
[ ${#sanitize[@]} -gt 0 ] && dir=build-sanitize
case "$arch" in
  x86_64|amd64) ;;
  i386|i686) dir="$dir-i386" ;;
  *) echo "test.sh: unknown architecture $arch (x86_64 or i386)" >&2; exit 2 ;;
esac
if [ ${#sanitize[@]} -gt 0 ]; then
  # Leaks are errors; only what the toolkit keeps on purpose is suppressed.
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
bash scripts/build.sh "${sanitize[@]}" --arch "$arch" "$dir"
ctest --test-dir "$dir" --output-on-failure -j"${QV_JOBS:-$(nproc)}" --timeout 300 "$@"
