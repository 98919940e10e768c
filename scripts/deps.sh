#!/usr/bin/env bash
# Installs every Debian package qvclient needs to build, run and test, for
# both targets: the native x86-64 libraries and, through multiarch, their
# i386 counterparts with the i686 cross compiler (scripts/test.sh --arch i386);
# QEMU, busybox and the module tools for the real-kernel test (tests/kernel).
# Safe to run again: packages already present are left as they are.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libwxgtk3.2-dev libmbedtls-dev liblz4-dev libtinyxml2-dev
  libboost-dev libboost-thread-dev
  googletest libgtest-dev libgmock-dev
  openssl python3 python3-zeroconf xvfb xauth x11-utils
  openbox xdotool xclip imagemagick fonts-wqy-microhei
  iproute2 procps util-linux psmisc
  clang libclang-rt-14-dev
  libfuse3-dev fuse3
  qemu-system-x86 busybox-static kmod
  g++-i686-linux-gnu
)
# The same libraries for i386, installed beside the native ones.
I386_PACKAGES=(
  libwxgtk3.2-dev libmbedtls-dev liblz4-dev libtinyxml2-dev
  libboost-dev libboost-thread-dev
  libgtest-dev libgmock-dev
  libfuse3-dev
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

new_arch=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  new_arch=1
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
for p in "${I386_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p:i386" 2>/dev/null | grep -q "install ok installed" || missing+=("$p:i386")
done
if [ ${#missing[@]} -eq 0 ] && [ $new_arch -eq 0 ]; then
  exit 0
fi

$SUDO apt-get -o DPkg::Lock::Timeout=900 update -q
# The i386 libraries must have the same versions as their native twins, so
# native packages they share may be upgraded along with them.
[ ${#missing[@]} -eq 0 ] || \
  $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
