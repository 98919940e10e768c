#!/usr/bin/env bash
# Fuzzes the script engine (lexer, parser, interpreter) with libFuzzer for a
# bounded time.  usage: scripts/fuzz-script.sh [SECONDS] (default 60)
# Builds with clang in build-fuzz/; seeds are the chunks of the reference
# observation scripts.  Exits non-zero when the fuzzer finds a crash, a
# hang past -timeout, a leak or another sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
dir=build-fuzz
bash scripts/deps.sh
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DQV_FUZZ=ON -DQV_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" --target script_fuzz -j"$(nproc)"
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
for f in tests/script/observations/*.chai; do
  awk -v dir="$corpus" -v base="$(basename "$f" .chai)" '
    /^@@ / { n++; next }
    { print > (dir "/" base "_" n ".chai") }' "$f"
done
ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$dir/admin/script_fuzz" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -dict=admin/fuzz/script.dict -print_final_stats=1 "$corpus"
