#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, build-fuzz/) and runs each one from its
# seed corpus (fuzz/corpus/<target>) for a bounded time; exits non-zero when
# any target finds a crash, a leak, an undefined behaviour or a time-out.
#   usage: scripts/fuzz.sh [--seconds N] [--runs N] [--jobs N] [TARGET...]
# --seconds: time per target (default 15); --runs: stop a target after this
# many executions (default: no limit); --jobs: targets run at the same time
# (default 4).  New inputs go to build-fuzz/corpus/<target>, findings to
# build-fuzz/findings/, one log per target to build-fuzz/logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=15
runs=-1
jobs=4
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

bash scripts/deps.sh
dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DQV_FUZZ=ON -DQV_BUILD_TESTS=OFF -DQV_WERROR="${QV_WERROR:-OFF}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j"$(nproc)"
if [ ${#targets[@]} -eq 0 ]; then
  for corpus in fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
fi

mkdir -p "$dir/corpus" "$dir/findings" "$dir/logs"
run_one() {
  local name=$1
  mkdir -p "$dir/corpus/$name"
  # The first folder gets what the run finds; the seeds are only read.
  if "$dir/fuzz/fuzz_$name" -max_total_time="$seconds" -runs="$runs" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$dir/findings/$name-" \
      "$dir/corpus/$name" "fuzz/corpus/$name" >"$dir/logs/$name.log" 2>&1; then
    local execs cov
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/logs/$name.log")
    cov=$(grep -o 'cov: [0-9]*' "$dir/logs/$name.log" | tail -1 | cut -d' ' -f2)
    echo "fuzz $name: ok, ${execs:-?} executions, coverage ${cov:-?}"
  else
    echo "fuzz $name: FINDING, see $dir/logs/$name.log and $dir/findings/"
    tail -40 "$dir/logs/$name.log"
    return 1
  fi
}

failed=0
pids=()
for name in "${targets[@]}"; do
  run_one "$name" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit $failed
