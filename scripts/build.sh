#!/usr/bin/env bash
# Configures and builds qvclient.
#   usage: scripts/build.sh [--sanitize] [--arch x86_64|i386] [BUILD_DIR]
# The default folder is build/ (build-sanitize/ with --sanitize); --arch i386
# builds the 32-bit program with cmake/i386-linux-gnu.cmake into build-i386/.
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=OFF
arch=x86_64
dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize=ON ;;
    --arch) arch=${2:?--arch needs x86_64 or i386}; shift ;;
    --arch=*) arch=${1#--arch=} ;;
    -*) echo "build.sh: unknown option $1" >&2; exit 2 ;;
    *) dir=$1 ;;
  esac
  shift
done
toolchain=()
case "$arch" in
  x86_64|amd64) suffix="" ;;
  i386|i686) suffix="-i386"; toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i386-linux-gnu.cmake") ;;
  *) echo "build.sh: unknown architecture $arch (x86_64 or i386)" >&2; exit 2 ;;
esac
if [ -z "$dir" ]; then
  dir=build
  [ "$sanitize" = ON ] && dir=build-sanitize
  dir="$dir$suffix"
fi
cmake -S . -B "$dir" -G Ninja -DQV_SANITIZE=$sanitize "${toolchain[@]}" >/dev/null
cmake --build "$dir" -j"${QV_JOBS:-$(nproc)}"
