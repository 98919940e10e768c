#!/usr/bin/env bash
# Installs what is needed, builds qvclient and starts it: the desktop window
# when a display is there, otherwise the daemon (-n).  Extra arguments are
# passed on to qvclient.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
if [ -n "${DISPLAY:-}" ]; then
  exec ./build/app/qvclient "$@"
else
  echo "No display: starting qvclient as a daemon (qvclient -n)."
  echo "Talk to it with: ./build/app/qvclient -t HELP"
  exec ./build/app/qvclient -n "$@"
fi
