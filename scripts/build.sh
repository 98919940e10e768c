#!/usr/bin/env bash
# Configures and builds qvclient.
#   usage: scripts/build.sh [--sanitize | --tsan | --clang-checks]
#                           [--arch x86_64|i386] [--target NAME]... [BUILD_DIR]
# The default folder is build/ (build-sanitize/ with --sanitize); --arch i386
# builds the 32-bit program with cmake/i386-linux-gnu.cmake into build-i386/.
# --tsan builds with ThreadSanitizer into build-tsan/; --clang-checks builds
# the whole tree with clang, its lock analysis (-Wthread-safety) and every
# warning an error into build-clang/.  --target builds only the named
# targets.  QV_WERROR=ON in the environment makes warnings errors in the
# other builds too (CI does this).
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=OFF
tsan=OFF
clang=0
werror=${QV_WERROR:-OFF}
arch=x86_64
dir=""
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize=ON ;;
    --tsan) tsan=ON ;;
    --clang-checks) clang=1; werror=ON ;;
    --target) targets+=(--target "${2:?--target needs a name}"); shift ;;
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
compilers=()
[ $clang -eq 1 ] && compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
if [ -z "$dir" ]; then
  dir=build
  [ "$sanitize" = ON ] && dir=build-sanitize
  [ "$tsan" = ON ] && dir=build-tsan
  [ $clang -eq 1 ] && dir=build-clang
  dir="$dir$suffix"
fi
cmake -S . -B "$dir" -G Ninja -DQV_SANITIZE=$sanitize -DQV_TSAN=$tsan -DQV_WERROR="$werror" \
  "${compilers[@]}" "${toolchain[@]}" >/dev/null
cmake --build "$dir" -j"${QV_JOBS:-$(nproc)}" "${targets[@]}"
