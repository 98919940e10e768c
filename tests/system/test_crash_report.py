"""A crash always ends the process and leaves its record: forced crashes on
any thread of a busy daemon (hubs connected, requests coming in) each end
the process by their signal, and each leaves its line in the log file."""

import ctypes
import errno
import itertools
import os
import random
import re
import resource
import signal
import subprocess
import threading
import unittest

from qvsystem import CONFIG, LOG, WAIT, ClientTestCase, alive, read, reap, socket_request, wait_for

HUBSIM = os.environ.get("HUBSIM", "")
ROUNDS = 100
FATAL = [signal.SIGSEGV, signal.SIGBUS, signal.SIGILL, signal.SIGFPE, signal.SIGABRT]
# tgkill(2) by machine: a signal for one chosen thread of another process.
TGKILL = {"x86_64": 234, "i686": 270, "i386": 270, "aarch64": 131}.get(os.uname().machine)
LIBC = ctypes.CDLL(None, use_errno=True)


def signal_thread(pid, tid, number):
    """True when the signal went to the thread; False when it had ended."""
    if TGKILL is None:
        os.kill(pid, number)  # the kernel picks the thread
        return True
    if LIBC.syscall(TGKILL, pid, tid, number) == 0:
        return True
    if ctypes.get_errno() == errno.ESRCH:
        return False
    raise OSError(ctypes.get_errno(), "tgkill")


def threads_of(pid):
    try:
        return [int(t) for t in os.listdir("/proc/%d/task" % pid)]
    except FileNotFoundError:
        return []


class Requests:
    """Control requests on the socket, one after the other, until stopped:
    the main thread and the channel's threads stay busy."""

    def __init__(self):
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run)
        self.thread.start()

    def _run(self):
        for request in itertools.cycle(["LIST", "IS SERVICE", "GET CLIENT STATE", "HELP"]):
            if self.done.is_set():
                return
            try:
                socket_request(request, bound=2)
            except OSError:
                if self.done.wait(0.01):
                    return

    def stop(self):
        self.done.set()
        self.thread.join(WAIT)


class CrashReportTest(ClientTestCase):

    def setUp(self):
        if not HUBSIM or not os.access(HUBSIM, os.X_OK):
            self.fail("HUBSIM does not name the hub simulator: %r" % HUBSIM)
        super().setUp()
        # No core files from a hundred crashes (the limit is inherited).
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

    def crash(self, pid, chooser, number, record):
        """Sends the signal to one thread of the process, chosen at random.
        A signal for one thread is lost when that thread is already on its
        way out (a request's own thread, done with its answer): when the
        thread is gone and neither the record came nor the process ended,
        the signal goes to another thread."""
        while True:
            tid = chooser.choice(threads_of(pid) or [pid])
            if not signal_thread(pid, tid, number):
                continue
            wait_for(lambda: record in read(LOG) or not alive(pid) or not os.path.exists(
                "/proc/%d/task/%d" % (pid, tid)), what="the signalled thread to take its signal or end")
            if record in read(LOG) or not alive(pid):
                return

    def test_forced_crashes_always_end_the_process_and_leave_their_record(self):
        hubs = []
        try:
            for i in range(4):
                out = open("/tmp/crashhub%d.out" % i, "w")
                hubs.append((subprocess.Popen([HUBSIM, "--name", "hub %d" % i, "--serial", "crash-%d" % i,
                                               "--devices", "3"], stdout=out, stderr=subprocess.STDOUT), out))
            ports = []
            for i in range(4):
                ports.append(int(wait_for_port("/tmp/crashhub%d.out" % i)))
            chooser = random.Random(20270104)
            for round_number in range(ROUNDS):
                number = FATAL[round_number % len(FATAL)]
                with self.case(round=round_number, signal=signal.Signals(number).name):
                    with open(CONFIG, "w") as f:
                        f.write("[Settings]\nManualHubs=%s\n[Transport]\nPingInterval=1\n"
                                % ",".join("127.0.0.1:%d" % p for p in ports))
                    pid = self.start_daemon()
                    record = "ERROR :Quorvanta USB Share Client crashed on signal %s (%d), sent by process %d" % (
                        signal.Signals(number).name, number, os.getpid())
                    requests = Requests()
                    try:
                        # Some rounds crash during the hubs' hellos, some later.
                        threading.Event().wait(chooser.random() * 0.3)
                        self.crash(pid, chooser, number, record)
                        status = reap(pid, WAIT)
                    finally:
                        requests.stop()
                    self.assertEqual(status, -number, "ended otherwise than by its signal")
                    self.assertIn(record, read(LOG))
        finally:
            for process, out in hubs:
                process.kill()
                process.wait()
                out.close()


def wait_for_port(path):
    match = wait_for(lambda: re.search(r"^listening on .*:(\d+)$", read(path), re.M), what="a hub to listen")
    return match.group(1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
