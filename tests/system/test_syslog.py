"""The daemon without -l logs to the system log: every record under the
product title at alert priority, the SIGTERM notice at information priority.
The sandbox's /dev/log is a socket of this test."""

import os
import resource
import signal
import socket
import subprocess
import time
import unittest

from qvsystem import CONFIG, PID_FILE, WAIT, ClientTestCase, read, reap, run, wait_for

OLD_DEV = "/run/qv-olddev"


def mount(*args):
    subprocess.run(["mount"] + list(args), check=True)


class SystemLogTest(ClientTestCase):

    @classmethod
    def setUpClass(cls):
        # A private /dev with the few nodes the program needs and our own log
        # socket; the sandbox's mount namespace keeps it from everyone else.
        os.makedirs(OLD_DEV, exist_ok=True)
        mount("--bind", "/dev", OLD_DEV)
        mount("-t", "tmpfs", "-o", "mode=0755", "qv-dev", "/dev")
        for name in ("null", "zero", "random", "urandom"):
            open("/dev/" + name, "w").close()
            mount("--bind", os.path.join(OLD_DEV, name), "/dev/" + name)
        cls.log = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        cls.log.bind("/dev/log")
        os.chmod("/dev/log", 0o666)

    @classmethod
    def tearDownClass(cls):
        cls.log.close()

    def records_until(self, text):
        records = []
        deadline = time.monotonic() + WAIT
        while not any(text in r for r in records):
            remaining = deadline - time.monotonic()
            self.assertGreater(remaining, 0, "no system-log record with %r in %r" % (text, records))
            self.log.settimeout(remaining)
            records.append(self.log.recv(65536).decode(errors="replace"))
        return records

    def test_daemon_logs_to_the_system_log(self):
        result = run(["-n", "-e", "-c", CONFIG])
        self.assertEqual(result.returncode, 0, result.stderr)
        pid = int(read(PID_FILE))
        records = self.records_until("is running as a service")
        started = [r for r in records if "starting (Compiled:" in r]
        self.assertEqual(len(started), 1, records)
        # Alert priority of the user facility, under the product title.
        self.assertRegex(started[0], r"^<9>.*Quorvanta USB Share Client(\[\d+\])?: Quorvanta USB Share Client 5\.2\.3 starting")

        os.kill(pid, signal.SIGTERM)
        records = self.records_until("Caught SIGTERM, shutting down client")
        notice = [r for r in records if "Caught SIGTERM" in r][0]
        self.assertTrue(notice.startswith("<14>"), notice)
        self.assertEqual(reap(pid), 0)
        self.assertFalse(os.path.exists(PID_FILE))

    def test_an_unopenable_log_file_is_said_on_standard_error_and_in_the_system_log(self):
        result = run(["-n", "-e", "-c", CONFIG, "-l", "/tmp/no-such-folder/client.log"])
        self.assertEqual(result.returncode, 0, result.stderr)
        pid = int(read(PID_FILE))
        expected = "The log file /tmp/no-such-folder/client.log cannot be opened (2)"
        self.assertIn(expected, result.stderr)
        self.records_until(expected)
        os.kill(pid, signal.SIGTERM)
        self.assertEqual(reap(pid), 0)

    def test_without_a_log_daemon_records_reach_the_console(self):
        # No socket at /dev/log: the records go to the console instead.  The
        # console here is a pipe this test reads, so no record overwrites
        # another.
        console = "/dev/console"
        os.mkfifo(console, 0o600)
        reader = os.open(console, os.O_RDONLY | os.O_NONBLOCK)
        os.rename("/dev/log", "/dev/log.away")
        try:
            result = run(["-n", "-e", "-c", CONFIG])
            self.assertEqual(result.returncode, 0, result.stderr)
            pid = int(read(PID_FILE))
            seen = []

            def console_says(text):
                try:
                    seen.append(os.read(reader, 65536).decode(errors="replace"))
                except BlockingIOError:
                    pass
                return text in "".join(seen)

            wait_for(lambda: console_says("is running as a service"), what="the start on the console")
            self.assertIn("Quorvanta USB Share Client 5.2.3 starting", "".join(seen))
            os.kill(pid, signal.SIGTERM)
            self.assertEqual(reap(pid), 0)
        finally:
            os.rename("/dev/log.away", "/dev/log")
            os.close(reader)
            os.unlink(console)

    def test_a_crash_is_recorded_in_the_system_log(self):
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        result = run(["-n", "-e", "-c", CONFIG])
        self.assertEqual(result.returncode, 0, result.stderr)
        pid = int(read(PID_FILE))
        self.records_until("is running as a service")
        os.kill(pid, signal.SIGSEGV)
        records = self.records_until("crashed on signal")
        crash = [r for r in records if "crashed on signal" in r][0]
        # Error priority of the user facility, in the system log's own form.
        self.assertRegex(crash, r"^<11>[A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d Quorvanta USB Share Client\[%d\]: "
                                r"Quorvanta USB Share Client crashed on signal SIGSEGV \(11\), sent by process %d$"
                         % (pid, os.getpid()))
        self.assertEqual(reap(pid), -signal.SIGSEGV)


if __name__ == "__main__":
    unittest.main(verbosity=2)
