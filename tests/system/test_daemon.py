"""The daemon's life: start with a pid file and a log, answer on the control
channel, and leave through the exit chain on SIGTERM or "EXIT"."""

import os
import signal
import unittest

from qvsystem import (LOG, PID_FILE, ClientTestCase, control, is_fifo, IPC_PATH, RESPONSE_PATH,
                      read, reap, run, wait_log, CONFIG)


class DaemonLifecycleTest(ClientTestCase):

    def test_daemon_serves_and_stops(self):
        # Both ways out run the same exit chain and end with status 0.
        for how in ("SIGTERM", "EXIT"):
            with self.case(how=how):
                pid = self.start_daemon()
                self.assertEqual(os.stat(PID_FILE).st_mode & 0o7777, 0o644)
                self.assertEqual(os.readlink("/proc/%d/cwd" % pid), "/")
                self.assertTrue(is_fifo(IPC_PATH) and is_fifo(RESPONSE_PATH))
                log = read(LOG)
                self.assertIn("INFO  :Quorvanta USB Share Client 5.2.3 starting (Compiled: ", log)
                self.assertIn("IPC available at /tmp/qvclient", log)

                help_result = control("HELP")
                self.assertEqual(help_result.returncode, 0, help_result.stderr)
                self.assertIn("Quorvanta USB Share Client (v5.2.3) API commands", help_result.stdout)
                self.assertIn('Shutdown the client:\n    "EXIT"', help_result.stdout)

                if how == "SIGTERM":
                    os.kill(pid, signal.SIGTERM)
                else:
                    result = control("EXIT")
                    self.assertEqual((result.returncode, result.stdout), (0, "OK\n"))
                self.assert_stopped_cleanly(pid)
                log = read(LOG)
                if how == "SIGTERM":
                    self.assertIn("Caught SIGTERM, shutting down client", log)
                self.assertIn("Quorvanta USB Share Client stopped", log)

    def test_start_and_second_start(self):
        pid = self.start_daemon()
        # A second daemon while one runs: refused, nothing of the first harmed.
        second = run(["-n", "-e", "-c", CONFIG, "-l", "/tmp/second.log"])
        self.assertNotEqual(second.returncode, 0)
        self.assertIn("An instance of Quorvanta USB Share Client service is already running!", second.stderr)
        self.assertEqual(read(PID_FILE), str(pid))
        self.assertEqual(control("IS SERVICE").stdout, "TRUE\n")
        os.kill(pid, signal.SIGTERM)
        self.assert_stopped_cleanly(pid)

    def test_help_and_bad_options_never_start(self):
        cases = [
            (["-n", "-h"], 0, "Usage:"),
            (["-n", "--drivers"], 1, "Unknown long option 'drivers'"),
            (["-n", "-c"], 1, "Option 'c' requires a value"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args):
                result = run(args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(text, result.stdout + result.stderr)
                self.assertFalse(os.path.exists(PID_FILE))
                self.assertFalse(os.path.exists(IPC_PATH))

    def test_relative_paths_resolved_before_detaching(self):
        # The daemon changes to "/"; -c and -l relative to the starting
        # folder still name files there.
        result = run(["-n", "-e", "-c", "rel.ini", "-l", "rel.log"], cwd="/tmp")
        self.assertEqual(result.returncode, 0, result.stderr)
        pid = int(read(PID_FILE))
        wait_log("is running as a service", path="/tmp/rel.log")
        self.assertTrue(os.path.exists("/tmp/rel.ini"))
        self.assertEqual(control("EXIT").returncode, 0)
        self.assertEqual(reap(pid), 0)
        for name in ("/tmp/rel.ini", "/tmp/rel.log"):
            os.unlink(name)


if __name__ == "__main__":
    unittest.main(verbosity=2)
