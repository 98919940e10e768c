#!/usr/bin/env bash
# Installs every Debian package qvclient needs to build, run and test.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libwxgtk3.2-dev libmbedtls-dev liblz4-dev libtinyxml2-dev
  libboost-dev libboost-thread-dev
  googletest libgtest-dev libgmock-dev
  openssl python3 python3-zeroconf xvfb xauth x11-utils xdotool xclip imagemagick
  iproute2 procps util-linux psmisc
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
