#!/usr/bin/env bash
# Runs a command in a private sandbox for the whole-program tests:
#   sandbox.sh COMMAND [ARGS...]
# New mount, network and pid namespaces (everything started inside ends with
# the command); tmpfs over /tmp, /var/run and /var/lib/xkb; a tmpfs tree
# standing in for the vhci_hcd sysfs entries; a fake modprobe; only the
# loopback interface.
# Nothing reaches the machine's own /tmp, network or kernel.  Needs root:
# without it the run is skipped (exit status 77).
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the sandbox needs root (private namespaces and mounts)"
  exit 77
fi

if [ "${QV_SANDBOX_INSIDE:-}" != 1 ]; then
  export QV_SANDBOX_INSIDE=1
  exec unshare --mount --net --pid --fork --mount-proc --propagation private -- "$0" "$@"
fi

# Folders under the machine's /tmp that the test needs (a checkout or a
# build there: this script's own checkout, the programs under test, the
# command's files) are bound back into the private /tmp, each at its own
# path; nothing else of the machine's /tmp is visible.  (A checkout at a path
# the client itself uses, such as /tmp/qvclient, cannot work.)
needed=("$(cd "$(dirname "$0")/../.." && pwd -P)")
for path in "${QVCLIENT:-}" "${HUBSIM:-}" "$@"; do
  if [ -e "$path" ]; then needed+=("$(readlink -f "$(dirname "$path")")"); fi
done
keep=()
for path in "${needed[@]}"; do
  case "$path" in
    /tmp/?*)
      top="/tmp/$(echo "${path#/tmp/}" | cut -d/ -f1)"
      case " ${keep[*]:-} " in *" $top "*) ;; *) keep+=("$top") ;; esac ;;
  esac
done

mount -t tmpfs -o mode=0755 qv-run "$(readlink -f /var/run)"
if [ "${#keep[@]}" -gt 0 ]; then
  mkdir /run/qv-host-tmp
  mount --bind /tmp /run/qv-host-tmp
fi
mount -t tmpfs -o mode=1777 qv-tmp /tmp
if [ "${#keep[@]}" -gt 0 ]; then
  for top in "${keep[@]}"; do
    mkdir -p "$top"
    mount --bind "/run/qv-host-tmp/${top#/tmp/}" "$top"
  done
  umount -l /run/qv-host-tmp
  rmdir /run/qv-host-tmp
fi

# The X servers of the desktop tests compile their keymap into a file named
# after the display in this folder; sandboxes running side by side must not
# share it (one server's file would be read or removed by another's).
if [ -d /var/lib/xkb ]; then mount -t tmpfs -o mode=0755 qv-xkb /var/lib/xkb; fi

# vhci_hcd as the USB/IP bridge sees it: the platform driver is listed and
# controller 0 has its attach, detach and status files.
mount -t tmpfs -o mode=0755 qv-drivers /sys/bus/platform/drivers
mount -t tmpfs -o mode=0755 qv-platform /sys/devices/platform
mkdir /sys/bus/platform/drivers/vhci_hcd
mkdir /sys/devices/platform/vhci_hcd.0
for f in attach detach status; do : > "/sys/devices/platform/vhci_hcd.0/$f"; done
chmod 0644 /sys/devices/platform/vhci_hcd.0/*

# modprobe never loads anything: it records its arguments and, when the test
# asks for it (file "modprobe-loads"), lists the driver as loaded.
sandbox=/run/qv-sandbox
mkdir -p "$sandbox/bin"
cat > "$sandbox/bin/modprobe" <<'MODPROBE'
#!/bin/sh
echo "$*" >> /run/qv-sandbox/modprobe.log
if [ -e /run/qv-sandbox/modprobe-loads ]; then
  mkdir -p /sys/bus/platform/drivers/vhci_hcd
  exit 0
fi
exit 1
MODPROBE
chmod 0755 "$sandbox/bin/modprobe"
for real in /sbin/modprobe /usr/sbin/modprobe /bin/modprobe /usr/bin/modprobe; do
  if [ -e "$real" ]; then mount --bind "$sandbox/bin/modprobe" "$real"; fi
done
export PATH="$sandbox/bin:$PATH"

ip link set lo up

# Nothing writes into the real home folder.
export HOME=/tmp/home XDG_CONFIG_HOME=/tmp/home/.config XDG_RUNTIME_DIR=/tmp/home/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 0700 "$XDG_RUNTIME_DIR"
export QV_SANDBOX="$sandbox"

exec "$@"
