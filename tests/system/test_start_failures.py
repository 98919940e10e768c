"""Starts that cannot start say why and end non-zero, leaving nothing behind."""

import os
import unittest

from qvsystem import (CONFIG, DRIVERS, IPC_PATH, LOCK_PATH, LOG, PID_FILE, SANDBOX, VHCI, ClientTestCase,
                      control, read, reap, run, running_instances, wait_for, wait_log)


class StartFailureTest(ClientTestCase):

    def assert_nothing_left(self):
        for path in (PID_FILE, IPC_PATH):
            self.assertFalse(os.path.exists(path), path + " was left behind")

    def test_non_root_without_vhci_access(self):
        # The vhci_hcd files belong to root and are not writable by others.
        for args in (["-n", "-e"], ["-n", "-e", "-l", "/tmp/nobody.log"]):
            with self.subTest(args=args):
                result = run(args + ["-c", "/tmp/nobody.ini"], user="nobody")
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("Please run with sudo", result.stderr)
                self.assert_nothing_left()
                self.assertFalse(os.path.exists(LOCK_PATH), "a user who cannot run took the instance lock")

    def test_non_root_with_writable_vhci_files_starts(self):
        for name in ("attach", "detach"):
            os.chmod(os.path.join(VHCI, name), 0o666)
        try:
            result = run(["-n", "-e", "-c", "/tmp/nobody.ini", "-l", "/tmp/nobody.log"], user="nobody")
            # /var/run is root's: no pid file, but the daemon runs.
            self.assertEqual(result.returncode, 0, result.stderr)
            wait_log("is running as a service", path="/tmp/nobody.log")
            self.assertIn("Error 13 creating daemon pid file", result.stderr)
            answer = run(["-t", "EXIT"], user="nobody")
            self.assertEqual(answer.stdout, "OK\n")
            wait_for(lambda: not running_instances(), what="the daemon to end")
            self.assertIn("Quorvanta USB Share Client stopped", read("/tmp/nobody.log"))
        finally:
            for name in ("attach", "detach"):
                os.chmod(os.path.join(VHCI, name), 0o644)
            for name in ("/tmp/nobody.ini", "/tmp/nobody.log"):
                if os.path.exists(name):
                    os.unlink(name)

    def test_desktop_start_without_a_display(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        result = run(["-e", "-c", CONFIG], env=env)
        self.assertEqual(result.returncode, 1)
        self.assertIn("Quorvanta USB Share Client cannot show its window without a display", result.stdout)
        self.assert_nothing_left()
        # Help and option errors need no display either.
        self.assertEqual(run(["-h"], env=env).returncode, 0)
        self.assertIn("Unknown option 'x'", run(["-x"], env=env).stderr)

    def test_failed_driver_preload(self):
        os.rmdir(DRIVERS + "/vhci_hcd")
        result = run(["-n", "-e", "-c", CONFIG, "-l", LOG])
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("The vhci-hcd kernel module could not be loaded", result.stderr)
        self.assertIn("Error preloading client driver", read(LOG))
        self.assertEqual(read(os.path.join(SANDBOX, "modprobe.log")), "vhci-hcd\n")
        self.assert_nothing_left()
        self.assertEqual(control("IS SERVICE").returncode, 2)

    def test_preload_loads_the_module(self):
        os.rmdir(DRIVERS + "/vhci_hcd")
        with open(os.path.join(SANDBOX, "modprobe-loads"), "w"):
            pass
        pid = self.start_daemon()
        self.assertEqual(read(os.path.join(SANDBOX, "modprobe.log")), "vhci-hcd\n")
        self.assertTrue(os.path.isdir(DRIVERS + "/vhci_hcd"))
        control("EXIT")
        self.assert_stopped_cleanly(pid)

    def test_driver_already_listed_needs_no_modprobe(self):
        pid = self.start_daemon()
        self.assertFalse(os.path.exists(os.path.join(SANDBOX, "modprobe.log")))
        control("EXIT")
        self.assertEqual(reap(pid), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
