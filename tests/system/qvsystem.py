"""Helpers for the whole-program tests: they run inside sandbox.sh, which
gives them a private /tmp, /var/run, vhci_hcd sysfs tree and network."""

import contextlib
import os
import pwd
import shutil
import socket
import stat
import subprocess
import time
import unittest

QVCLIENT = os.environ.get("QVCLIENT", "")
SANDBOX = os.environ.get("QV_SANDBOX", "/run/qv-sandbox")
IPC_PATH = "/tmp/qvclient"
RESPONSE_PATH = "/tmp/qvclient_response"
SOCKET_DIR = "/tmp/qvclient_ipc"
SOCKET_PATH = SOCKET_DIR + "/socket"
LOCK_PATH = "/tmp/qvclient.lock"
REQUEST_LOCK_PATH = "/tmp/qvclient_request.lock"
PROGRAM = os.path.basename(QVCLIENT) or "qvclient"
PID_FILE = "/var/run/%s.pid" % PROGRAM
CONFIG = "/tmp/qvtest.ini"
LOG = "/tmp/qvtest.log"
VHCI = "/sys/devices/platform/vhci_hcd.0"
DRIVERS = "/sys/bus/platform/drivers"

# Bounds for waiting on events; generous, they never measure speed.
WAIT = 20.0
COMMAND_TIMEOUT = 60.0

NOBODY = pwd.getpwnam("nobody")


def wait_for(condition, bound=WAIT, what="condition"):
    """Polls condition until it is true; fails the test after bound seconds."""
    deadline = time.monotonic() + bound
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


def as_nobody():
    os.setgroups([])
    os.setgid(NOBODY.pw_gid)
    os.setuid(NOBODY.pw_uid)


def run(args, user=None, env=None, timeout=COMMAND_TIMEOUT, **kwargs):
    """Runs qvclient with args to its end; returns the CompletedProcess."""
    return subprocess.run([QVCLIENT] + list(args), capture_output=True, text=True, timeout=timeout,
                          preexec_fn=as_nobody if user == "nobody" else None, env=env, **kwargs)


def control(command, **kwargs):
    return run(["-t", command], **kwargs)


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def wait_log(text, path=LOG, bound=WAIT):
    return wait_for(lambda: text in read(path), bound, "log line %r in %s" % (text, path))


def reap(pid, bound=WAIT):
    """Waits for a process of the sandbox to end and returns its exit status.
    The test runs as the sandbox's first process, so detached daemons are its
    children and can be waited for."""
    deadline = time.monotonic() + bound
    while True:
        try:
            done, status = os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            return None  # not ours (already reaped)
        if done == pid:
            return os.waitstatus_to_exitcode(status)
        if time.monotonic() > deadline:
            raise AssertionError("process %d did not end within %.0f s" % (pid, bound))
        time.sleep(0.02)


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[-1][0] != "Z"
    except FileNotFoundError:
        return False


def running_instances():
    """Pids of live qvclient processes in the sandbox."""
    pids = []
    target = os.path.realpath(QVCLIENT)
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % entry) == target and alive(int(entry)):
                    pids.append(int(entry))
            except OSError:
                pass
    return pids


def connect(bound=WAIT):
    """A connection to the control socket (a full listen queue makes connect
    wait rather than fail)."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(SOCKET_PATH)
    s.settimeout(bound)
    return s


def socket_request(text, bound=WAIT):
    """One request over the unix socket; the answer is everything up to the
    server's close."""
    with connect(bound) as s:
        s.sendall(text.encode() + b"\x04")
        chunks = []
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            chunks.append(chunk)
    return b"".join(chunks).decode()


def reset_sandbox():
    """Leaves no files of an earlier case behind and the vhci tree as the
    sandbox made it."""
    for path in (IPC_PATH, RESPONSE_PATH, LOCK_PATH, REQUEST_LOCK_PATH, CONFIG, LOG, PID_FILE):
        try:
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)
        except FileNotFoundError:
            pass
    shutil.rmtree(SOCKET_DIR, ignore_errors=True)
    os.makedirs(DRIVERS + "/vhci_hcd", exist_ok=True)
    for name in ("modprobe.log", "modprobe-loads"):
        try:
            os.unlink(os.path.join(SANDBOX, name))
        except FileNotFoundError:
            pass


class ClientTestCase(unittest.TestCase):
    """Each case starts from a clean sandbox and leaves no instance behind."""

    def setUp(self):
        if not QVCLIENT or not os.access(QVCLIENT, os.X_OK):
            self.fail("QVCLIENT does not name the program: %r" % QVCLIENT)
        self.assertEqual(running_instances(), [], "an instance is left from an earlier case")
        reset_sandbox()

    def tearDown(self):
        for pid in running_instances():
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass  # it ended on its own since it was listed (a case's last "EXIT")
            reap(pid)

    @contextlib.contextmanager
    def case(self, **params):
        """One sub-case of a table, from a clean sandbox to no instance left."""
        with self.subTest(**params):
            self.setUp()
            try:
                yield
            finally:
                self.tearDown()

    def start_daemon(self, *extra):
        """Starts "qvclient -n" with its own log file; returns the daemon's pid."""
        result = run(["-n", "-e", "-c", CONFIG, "-l", LOG] + list(extra))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        pid_text = read(PID_FILE)
        self.assertRegex(pid_text, r"^[0-9]+$")
        pid = int(pid_text)
        self.assertTrue(alive(pid))
        wait_log("is running as a service")
        # The socket listener binds on its own thread, just after the start.
        wait_for(lambda: os.path.exists(SOCKET_PATH), what="the control socket")
        return pid

    def assert_stopped_cleanly(self, pid):
        self.assertEqual(reap(pid), 0)
        self.assertFalse(os.path.exists(PID_FILE))
        for path in (IPC_PATH, RESPONSE_PATH, SOCKET_PATH, LOCK_PATH, REQUEST_LOCK_PATH):
            self.assertFalse(os.path.exists(path), path + " was left behind")


def is_fifo(path):
    try:
        return stat.S_ISFIFO(os.lstat(path).st_mode)
    except FileNotFoundError:
        return False
