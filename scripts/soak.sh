#!/usr/bin/env bash
# Runs a chosen set of tests many times and prints how often each passed:
#   scripts/soak.sh [-n RUNS] [-b BUILD_DIR] [-j JOBS] [--cores N | --cpus LIST]
#                   [--load] REGEX
# REGEX selects the tests as `ctest -R` does; BUILD_DIR is build/ unless
# given (a sanitizer or ThreadSanitizer build gets the options test.sh
# gives it).  --cores N runs everything on the first N cores, --cpus LIST
# on the cores taskset(1) names (e.g. 4-7).  --load adds a CPU load of its
# own: one busy loop on each core the run may use, ended when the script
# ends.  JOBS is ctest's parallel level (default: one per core used).
#   e.g. scripts/soak.sh -n 20 -b build-sanitize --cores 8 --load '^system_'
set -euo pipefail
cd "$(dirname "$0")/.."
runs=10
dir=build
jobs=""
cpus=""
load=0
regex=""
while [ $# -gt 0 ]; do
  case "$1" in
    -n) runs=${2:?-n needs a number}; shift ;;
    -b) dir=${2:?-b needs a build folder}; shift ;;
    -j) jobs=${2:?-j needs a number}; shift ;;
    --cores) cpus="0-$(( ${2:?--cores needs a number} - 1 ))"; shift ;;
    --cpus) cpus=${2:?--cpus needs a list}; shift ;;
    --load) load=1 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "soak.sh: unknown option $1" >&2; exit 2 ;;
    *) regex=$1 ;;
  esac
  shift
done
[ -n "$regex" ] || { echo "soak.sh: name the tests (a ctest -R regex)" >&2; exit 2; }
[ -f "$dir/CTestTestfile.cmake" ] || { echo "soak.sh: $dir is not a build folder" >&2; exit 2; }
case "$runs" in ''|*[!0-9]*) echo "soak.sh: -n needs a number" >&2; exit 2 ;; esac

# The cores the run may use, one number a line.
if [ -n "$cpus" ]; then
  core_list=$(taskset -c "$cpus" sh -c 'taskset -cp $$' | sed 's/.*: //' |
              tr ',' '\n' | awk -F- '{ e = ($2 == "") ? $1 : $2; for (i = $1; i <= e; i++) print i }')
  pin=(taskset -c "$cpus")
else
  core_list=$(seq 0 $(( $(nproc) - 1 )))
  pin=()
fi
core_count=$(echo "$core_list" | wc -l)
[ -n "$jobs" ] || jobs=$core_count

# What test.sh gives the sanitizer builds.
cache="$dir/CMakeCache.txt"
if grep -q '^QV_SANITIZE:BOOL=ON' "$cache" 2>/dev/null; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
elif grep -q '^QV_TSAN:BOOL=ON' "$cache" 2>/dev/null; then
  export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp:second_deadlock_stack=1:halt_on_error=1:exitcode=66"
fi

logs=$(mktemp -d "${TMPDIR:-/tmp}/soak.XXXXXX")
loops=()
finish() {
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${loops[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap finish EXIT
trap 'exit 130' INT TERM

if [ $load -eq 1 ]; then
  for core in $core_list; do
    taskset -c "$core" bash -c 'while :; do :; done' &
    loops+=($!)
  done
  echo "soak: a busy loop on each of $core_count cores"
fi

echo "soak: $runs runs of '$regex' in $dir, -j$jobs${cpus:+, cores $cpus}; logs in $logs"
for run in $(seq 1 "$runs"); do
  # ctest's own status does not stop the soak: the counts tell.
  "${pin[@]}" ctest --test-dir "$dir" -R "$regex" -j"$jobs" --output-on-failure \
    >"$logs/run$run.log" 2>&1 || true
  summary=$(grep -E '^[0-9]+% tests passed' "$logs/run$run.log" || echo "no tests ran")
  echo "run $run/$runs: $summary"
done

# One line per test: passes out of runs.
echo
echo "passes per test:"
cat "$logs"/run*.log |
  awk -v runs="$runs" '
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
      for (i = 1; i <= NF; i++) if ($i ~ /^#[0-9]+:$/) { name = $(i + 1); break }
      seen[name] = 1
      if ($0 ~ / Passed /) pass[name]++
    }
    END { for (t in seen) printf "%-60s %d/%d\n", t, pass[t], runs }' | sort
