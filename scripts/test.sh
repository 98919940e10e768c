#!/usr/bin/env bash
# Installs what is needed, builds qvclient and runs the whole test suite;
# exits non-zero on any failure.
#   usage: scripts/test.sh [--sanitize | --tsan] [--arch x86_64|i386] [CTEST_ARGS...]
# With --sanitize the build and the suite use AddressSanitizer and
# UndefinedBehaviorSanitizer (build-sanitize/); with --arch i386 the 32-bit
# program and test programs are built (build-i386/) and the suite runs them.
# With --tsan only the test programs that start threads (and the program
# some of them run) are built with ThreadSanitizer (build-tsan/) and run;
# any report fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=()
tsan=0
# The test programs whose code starts threads, with the window and
# administration tests (they run under their own Xvfb).
tsan_programs=(test_core test_hub test_usb test_control test_gui test_admin)
arch=x86_64
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize=(--sanitize) ;;
    --tsan) tsan=1 ;;
    --arch) arch=${2:?--arch needs x86_64 or i386}; shift ;;
    --arch=*) arch=${1#--arch=} ;;
    *) break ;;
  esac
  shift
done
bash scripts/deps.sh
if [ $tsan -eq 1 ]; then
  dir=build-tsan
  [ "$arch" = x86_64 ] || { echo "test.sh: --tsan builds x86_64 only" >&2; exit 2; }
  # Only what the toolkit's libraries do inside themselves is suppressed.
  export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp:second_deadlock_stack=1:halt_on_error=1:exitcode=66"
  targets=(--target qvclient)
  for p in "${tsan_programs[@]}"; do targets+=(--target "$p"); done
  bash scripts/build.sh --tsan "${targets[@]}" "$dir"
  labels=$(IFS='|'; echo "${tsan_programs[*]}")
  ctest --test-dir "$dir" --output-on-failure -j"${QV_JOBS:-$(nproc)}" --timeout 600 -L "^($labels)\$" "$@"
  exit 0
fi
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
