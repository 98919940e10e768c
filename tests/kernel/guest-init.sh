#!/bin/busybox sh
# First process of the real-kernel test's guest (busybox initramfs built by
# run_guest.py).  Loads the USB/IP modules, then runs the scenarios against
# the real vhci_hcd with the client, the hub simulator and the usbfs probe
# that the image carries, and prints one line per scenario:
#   QVK-RESULT <name> PASS|FAIL|SKIP <milliseconds> [detail]
# then "QVK-END <passed> <failed> <skipped>" and powers the machine off.
# There is no network device: the hub simulator listens on 127.0.0.1.

/bin/busybox --install -s /bin
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /tmp /run /var /root
mount -t tmpfs -o mode=1777 tmpfs /tmp
mount -t tmpfs -o mode=0755 tmpfs /run
ln -sfn /run /var/run
ip link set lo up
export HOME=/root
echo 1 > /proc/sys/kernel/printk_ratelimit 2>/dev/null

. /etc/qvk.conf   # KVER, ARCH, PORT, VIDPID, KMOD_DIR, SCENARIOS
QV=/opt/qv/qvclient
HUBSIM=/opt/qv/hubsim
PROBE=/opt/qv/usbfsprobe
CONF=/tmp/qv.ini
LOG=/tmp/qv.log
HUBLOG=/tmp/hubsim.log
PIDFILE=/var/run/qvclient.pid
VHCI=/sys/devices/platform/vhci_hcd.0

passed=0; failed=0; skipped=0
now_ms() {
    read up _ < /proc/uptime
    frac=${up#*.}; frac=${frac#0}   # "07" would read as octal
    echo $(( ${up%.*} * 1000 + 10 * frac ))
}
say() { echo "QVK: $*"; }
BOOT_MS=$(now_ms)

# wait_for BOUND_S CMD...: polls CMD every 50 ms until it succeeds.
wait_for() {
    bound=$1; shift
    end=$(( $(now_ms) + bound * 1000 ))
    while ! "$@" >/dev/null 2>&1; do
        [ "$(now_ms)" -gt "$end" ] && return 1
        usleep 50000
    done
    return 0
}

# scenario NAME FUNCTION: runs FUNCTION, times it and reports it.  A
# function fails by returning non-zero after printing why (fail ...); it
# skips by returning 77.
scenario() {
    name=$1; fn=$2
    case " $SCENARIOS " in *" $name "*|*" all "*) ;; *) return 0 ;; esac
    say "--- $name"
    start=$(now_ms)
    detail=""
    $fn
    rc=$?
    ms=$(( $(now_ms) - start ))
    if [ $rc -eq 0 ]; then
        passed=$((passed + 1)); echo "QVK-RESULT $name PASS $ms $detail"
    elif [ $rc -eq 77 ]; then
        skipped=$((skipped + 1)); echo "QVK-RESULT $name SKIP $ms $detail"
    else
        failed=$((failed + 1)); echo "QVK-RESULT $name FAIL $ms $detail"
        diagnostics
    fi
}
fail() { detail="$*"; say "FAIL: $*"; return 1; }

diagnostics() {
    say "client log:"; sed 's/^/  | /' $LOG 2>/dev/null | tail -40
    say "hub simulator:"; sed 's/^/  | /' $HUBLOG 2>/dev/null | tail -20
    say "kernel:"; dmesg | tail -25 | sed 's/^/  | /'
    for f in $VHCI/status*; do [ -e "$f" ] && { say "$f:"; sed 's/^/  | /' "$f"; }; done
}

client_pid() { cat $PIDFILE 2>/dev/null; }
alive() { [ -n "$1" ] && [ -d /proc/$1 ] && ! grep -q '^State:.*Z' /proc/$1/status 2>/dev/null; }
gone() { ! alive "$1"; }
driver_listed() { [ -d /sys/bus/platform/drivers/vhci_hcd ]; }
module_loaded() { grep -q "^$1 " /proc/modules; }
log_has() { grep -qF "$1" $LOG; }
# Port state 4 is free, 6 in use (every controller's status file).
port_of_device() { cat $VHCI/status* | grep -E "^(hs|ss) +[0-9]+ +006 " | head -1 | awk '{print $2}'; }
all_ports_free() { ! cat $VHCI/status* | grep -Eq "^(hs|ss) +[0-9]+ +0*([0-35-9]|[1-9][0-9]) "; }
device_dir() {
    for d in /sys/bus/usb/devices/*; do
        [ -f "$d/idVendor" ] || continue
        [ "$(cat $d/idVendor):$(cat $d/idProduct)" = "$VIDPID" ] && { echo "$d"; return 0; }
    done
    return 1
}
device_present() { device_dir >/dev/null; }
device_absent() { ! device_dir >/dev/null; }

write_config() {
    cat > $CONF <<EOF
[General]
AutoFind=0
AutoRefreshLookupPeriod=5
[Settings]
ManualHubs=127.0.0.1:$PORT
EOF
}

start_client() {
    [ -e $LOG ] && cat $LOG >> $LOG.earlier && rm -f $LOG
    write_config
    out=$($QV -n -e -c $CONF -l $LOG 2>&1) || { fail "daemon start failed: $out"; return 1; }
    wait_for 20 log_has "is running as a service" || { fail "no 'is running as a service' in the log"; return 1; }
    wait_for 10 test -S /tmp/qvclient_ipc/socket || { fail "no control socket"; return 1; }
    pid=$(client_pid)
    alive "$pid" || { fail "daemon is not running"; return 1; }
    say "client running as pid $pid"
}

stop_client() {
    pid=$(client_pid)
    [ -n "$pid" ] || return 0
    $QV -t EXIT >/dev/null 2>&1
    wait_for 10 gone "$pid" || { kill -9 "$pid" 2>/dev/null; fail "client did not end after EXIT"; return 1; }
}

start_hub() {
    $HUBSIM --port $PORT --devices 1 --hostname qvsimhub > $HUBLOG 2>&1 &
    HUBPID=$!
    wait_for 10 grep -q "listening on" $HUBLOG || { fail "hub simulator did not start"; return 1; }
}

# The driver checks of a start: the client found vhci_hcd and its sysfs
# files, started, and logged no driver error.
driver_checks() {
    for f in attach detach status; do
        [ -e $VHCI/$f ] || { fail "$VHCI/$f missing"; return 1; }
    done
    if grep -qiE "Error preloading|Failed to load driver|Cannot read|init_module error" $LOG; then
        fail "driver errors in the log"; return 1
    fi
    [ "$(grep -cE '^(hs|ss) ' $VHCI/status)" -gt 0 ] || { fail "status file lists no ports"; return 1; }
}

# --- scenarios -------------------------------------------------------------

s_boot() { detail="kernel $(uname -r), init after ${BOOT_MS} ms, $ARCH client"; }

s_insmod() {
    for m in $MODULES; do
        insmod $KMOD_DIR/$m || { fail "insmod $m"; return 1; }
    done
    wait_for 10 driver_listed || { fail "vhci_hcd not listed after insmod"; return 1; }
    detail="$(echo $MODULES | sed 's|[^ ]*/||g')"
}

s_daemon_preloaded() {
    module_loaded vhci_hcd || { fail "vhci_hcd is not loaded"; return 1; }
    start_client || return 1
    driver_checks || return 1
    stop_client || return 1
    log_has "Quorvanta USB Share Client stopped" || { fail "no stop line in the log"; return 1; }
}

s_daemon_modprobe() {
    rmmod vhci_hcd && rmmod usbip_core || { fail "could not unload the modules"; return 1; }
    driver_listed && { fail "vhci_hcd still listed after rmmod"; return 1; }
    start_client || return 1
    module_loaded vhci_hcd && module_loaded usbip_core || { fail "the client did not load the modules"; return 1; }
    driver_checks || return 1
    detail="modules loaded by the client's modprobe"
}

s_hub_connects() {
    # (a client of its own when the scenarios before it left none running)
    alive "$(client_pid)" || start_client || return 1
    start_hub || return 1
    wait_for 20 grep -q "client hello received" $HUBLOG || { fail "the client never greeted the hub"; return 1; }
}

has_command() {
    # A command the running client answers as unknown is not there yet.
    ans=$($QV -t "$1" 2>&1)
    case "$ans" in *"Unknown IPC request"*) return 1 ;; esac
    return 0
}

s_list() {
    has_command LIST || { detail="LIST not answered by this build"; return 77; }
    wait_for 20 sh -c "$QV -t LIST | grep -q 'Simulated Loopback'" || {
        fail "LIST never showed the device: $($QV -t LIST 2>&1 | tr '\n' '|')"; return 1; }
    # "  --> Simulated Loopback (hub.address) ..."
    ADDR=$($QV -t LIST | sed -n 's/^ *[*]\{0,1\}--> Simulated Loopback (\([^()]*\)).*/\1/p' | head -1)
    [ -n "$ADDR" ] || { fail "no address in the LIST line"; return 1; }
    echo "$ADDR" > /tmp/device-address
    detail="address $ADDR"
}

need_device_address() {
    ADDR=$(cat /tmp/device-address 2>/dev/null)
    [ -n "$ADDR" ] || { detail="no device address (LIST did not pass)"; return 77; }
}

s_use() {
    need_device_address || return 77
    ans=$($QV -t "USE,$ADDR" 2>&1)
    [ "$ans" = "OK" ] || { fail "USE,$ADDR answered '$ans'"; return 1; }
    detail="answer OK"
}

s_enumerated() {
    need_device_address || return 77
    wait_for 20 device_present || { fail "the kernel never enumerated $VIDPID"; return 1; }
    d=$(device_dir)
    wait_for 10 test -f $d/serial
    man=$(cat $d/manufacturer 2>/dev/null); prod=$(cat $d/product 2>/dev/null); ser=$(cat $d/serial 2>/dev/null)
    [ "$man" = "hubsim" ] && [ "$prod" = "Simulated Loopback" ] && [ "$ser" = "SIM0001" ] || {
        fail "sysfs strings: manufacturer '$man' product '$prod' serial '$ser'"; return 1; }
    [ "$(cat $d/speed)" = "480" ] || { fail "speed $(cat $d/speed)"; return 1; }
    port=$(port_of_device)
    say "vhci_hcd status line: $(cat $VHCI/status* | grep -E '^(hs|ss) +[0-9]+ +006 ')"
    detail="$(basename $d) $VIDPID '$man' '$prod' '$ser' on vhci port ${port:-?}"
}

probe() {
    need_device_address || return 77
    device_present || { detail="device not enumerated"; return 77; }
    out=$($PROBE "$1" $VIDPID 2>&1); rc=$?
    echo "$out" | sed 's/^/  probe| /'
    [ $rc -eq 0 ] || { fail "$(echo "$out" | grep FAIL | head -1)"; return 1; }
    detail="$(echo "$out" | grep -c '^ok:') checks"
}
s_descriptors() { probe descriptors; }
s_control_echo() { probe control-echo; }
s_bulk_loopback() { probe bulk-loopback; }
s_halt() { probe halt; }
s_iso_in() { probe iso-in; }
s_unlink_timeout() {
    before=$(grep -c "received type 30," $HUBLOG)
    probe timeout || return $?
    # The kernel's CMD_UNLINK reached the hub as an Unlink.
    wait_for 10 sh -c "[ \$(grep -c 'received type 30,' $HUBLOG) -gt $before ]" || {
        fail "the hub never saw an Unlink"; return 1; }
    detail="$detail, Unlink reached the hub"
}

# use_again WHEN: the device used once more and enumerated by the kernel.
use_again() {
    ans=$($QV -t "USE,$ADDR" 2>&1)
    [ "$ans" = "OK" ] || { fail "USE $1 answered '$ans'"; return 1; }
    wait_for 20 device_present || { fail "not enumerated $1"; return 1; }
}

s_stop_using() {
    need_device_address || return 77
    ans=$($QV -t "STOP USING,$ADDR" 2>&1)
    [ "$ans" = "OK" ] || { fail "STOP USING,$ADDR answered '$ans'"; return 1; }
    wait_for 20 device_absent || { fail "the device is still there"; return 1; }
    wait_for 10 all_ports_free || { fail "the vhci port was not freed"; return 1; }
    detail="device removed, port free"
}

s_hub_killed() {
    need_device_address || return 77
    use_again "again" || return 1
    $PROBE transfer-loop $VIDPID > /tmp/loop.log 2>&1 &
    loop=$!
    wait_for 20 grep -q "transfers running" /tmp/loop.log || { fail "transfers did not start"; return 1; }
    kill -9 $HUBPID
    wait_for 20 device_absent || { fail "device still present after the hub was killed"; return 1; }
    wait_for 20 gone $loop || { kill -9 $loop; fail "the transfer never ended"; return 1; }
    wait $loop
    [ $? -eq 0 ] || { fail "the transfers did not end with a failed transfer: $(tail -3 /tmp/loop.log)"; return 1; }
    wait_for 10 all_ports_free || { fail "the vhci port was not freed"; return 1; }
    alive "$(client_pid)" || { fail "the client died with the hub"; return 1; }
    ans=$($QV -t "IS SERVICE" 2>&1)
    [ "$ans" = "TRUE" ] || { fail "client answers '$ans' after the hub loss"; return 1; }
    start_hub || return 1
    wait_for 30 grep -q "client hello received" $HUBLOG || { fail "the client did not reconnect"; return 1; }
    detail="device removed mid-transfer, client still serving, reconnected"
}

s_sigterm() {
    pid=$(client_pid)
    alive "$pid" || { fail "no client running"; return 1; }
    attached=""
    if [ -n "$(cat /tmp/device-address 2>/dev/null)" ] && has_command USE; then
        ADDR=$(cat /tmp/device-address)
        wait_for 30 sh -c "$QV -t LIST | grep -q 'Simulated Loopback'"
        use_again "before SIGTERM" || return 1
        attached=" with the device attached"
    fi
    t0=$(now_ms)
    kill -TERM "$pid"
    # Polled every 10 ms so that the measure is the client's, not the poll's.
    while alive "$pid" && [ $(( $(now_ms) - t0 )) -lt 5000 ]; do usleep 10000; done
    took=$(( $(now_ms) - t0 ))
    alive "$pid" && { fail "client still running 5 s after SIGTERM"; return 1; }
    [ $took -le 1000 ] || { fail "client took $took ms to exit"; return 1; }
    log_has "Caught SIGTERM, shutting down client" || { fail "no SIGTERM line in the log"; return 1; }
    [ -z "$attached" ] || wait_for 5 device_absent || { fail "device left attached after exit"; return 1; }
    all_ports_free || { fail "a vhci port stayed in use"; return 1; }
    [ -e $PIDFILE ] && { fail "pid file left behind"; return 1; }
    detail="exit in $took ms$attached"
}

# --- run -------------------------------------------------------------------

say "guest up: kernel $(uname -r), $ARCH client, scenarios: $SCENARIOS"
scenario boot s_boot
scenario insmod s_insmod
scenario daemon-preloaded s_daemon_preloaded
scenario daemon-modprobe s_daemon_modprobe
scenario hub-connects s_hub_connects
scenario list s_list
scenario use s_use
scenario enumerated s_enumerated
scenario descriptors s_descriptors
scenario control-echo s_control_echo
scenario bulk-loopback s_bulk_loopback
scenario halt s_halt
scenario iso-in s_iso_in
scenario unlink-timeout s_unlink_timeout
scenario stop-using s_stop_using
scenario hub-killed s_hub_killed
scenario sigterm s_sigterm
say "errors and warnings the client logged in this run:"
cat $LOG.earlier $LOG 2>/dev/null | grep -E "ERROR|WARN|FATAL" | sed 's/^/  | /'
echo "QVK-END $passed $failed $skipped"
sync
poweroff -f
