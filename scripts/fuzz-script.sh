#!/usr/bin/env bash
# Fuzzes the script engine (lexer, parser, interpreter) for a bounded time:
# the fuzz_script target of scripts/fuzz.sh.  usage: scripts/fuzz-script.sh [SECONDS]
# (default 60).  A finding is written to build-fuzz/findings/; once it is
# fixed, keep it in tests/script/fuzz-regressions and fuzz/corpus/script.
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash scripts/fuzz.sh --seconds "${1:-60}" script
