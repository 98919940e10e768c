#!/usr/bin/env bash
# Shows the program's whole job against a real vhci_hcd, also on a machine
# that has none: builds qvclient, boots Debian's kernel under QEMU with the
# client, the hub simulator and a usbfs probe in a busybox initramfs, and
# prints the guest's console as it runs: the modules loaded, the daemon
# started, the simulated device listed, used, enumerated by the kernel,
# exercised through usbfs, stopped, its hub killed mid-transfer, and SIGTERM.
#   usage: scripts/kernel-demo.sh [--arch x86_64|i386]
set -euo pipefail
cd "$(dirname "$0")/.."
arch=x86_64
if [ "${1:-}" = "--arch" ]; then arch=${2:?--arch needs x86_64 or i386}; fi
dir=build
case "$arch" in
  x86_64|amd64) ;;
  i386|i686) dir=build-i386 ;;
  *) echo "kernel-demo.sh: unknown architecture $arch (x86_64 or i386)" >&2; exit 2 ;;
esac
bash scripts/deps.sh
bash scripts/build.sh --arch "$arch" "$dir"
exec python3 tests/kernel/run_guest.py --show \
  --client "$dir/app/qvclient" --hubsim "$dir/tools/hubsim/hubsim" \
  --probe "$dir/tests/kernel/usbfsprobe" \
  --cache "${QV_KERNEL_CACHE:-$PWD/$dir/kernel-cache}" --work "$dir/tests/kernel/demo"
