"""The desktop program under a private X server: the main window appears, a
second start brings it forward and ends, and the exit chain closes it."""

import os
import re
import shutil
import subprocess
import unittest

from qvsystem import (CONFIG, LOG, QVCLIENT, WAIT, ClientTestCase, control, read, run, wait_for, wait_log)

DISPLAY = ":7"
TITLE = '"Quorvanta USB Share Client"'


def desktop_env():
    env = dict(os.environ, DISPLAY=DISPLAY, NO_AT_BRIDGE="1", GTK_A11Y="none")
    env.pop("WAYLAND_DISPLAY", None)
    return env


def windows():
    result = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=WAIT,
                            env=desktop_env())
    return result.stdout


def viewable(title):
    """How many mapped top-level windows carry that title."""
    count = 0
    for window in re.findall(r'^\s+(0x[0-9a-f]+) %s:' % re.escape(title), windows(), re.M):
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True, timeout=WAIT,
                              env=desktop_env()).stdout
        count += "IsViewable" in info
    return count


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xwininfo"), "needs Xvfb and xwininfo")
class DesktopTest(ClientTestCase):

    @classmethod
    def setUpClass(cls):
        cls.xserver = subprocess.Popen(["Xvfb", DISPLAY, "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists("/tmp/.X11-unix/X7") and "root window" in windows(),
                 what="the X server")

    @classmethod
    def tearDownClass(cls):
        cls.xserver.kill()
        cls.xserver.wait(WAIT)

    def start_desktop(self):
        process = subprocess.Popen([QVCLIENT, "-e", "-c", CONFIG, "-l", LOG], env=desktop_env(),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        wait_log("IPC available at /tmp/qvclient")
        wait_for(lambda: TITLE in windows(), what="the main window")
        return process

    def test_main_window_second_start_and_exit(self):
        first = self.start_desktop()
        self.assertEqual(control("IS SERVICE").stdout, "FALSE\n")

        second = run(["-e", "-c", "/tmp/second.ini", "-l", "/tmp/second.log"], env=desktop_env())
        self.assertEqual(second.returncode, 0, second.stderr + read("/tmp/second.log"))
        # The second start has asked the first and ended: what it said about
        # the request is in its own log when the first never logs the SHOW.
        self.assertNotIn("was not brought forward", read("/tmp/second.log"))
        wait_for(lambda: "Main window brought forward" in read(LOG),
                 what="the first instance to bring its window forward; the second start logged:\n"
                 + read("/tmp/second.log"))
        self.assertNotIn("IPC available", read("/tmp/second.log"))
        # One main window on the screen (hidden windows of the first
        # instance, and those the X server has not yet dropped for the
        # second, are not counted).
        wait_for(lambda: viewable(TITLE) == 1, what="one main window on the screen:\n" + windows())

        # -g: the running instance is left as it is.
        log_before = read(LOG).count("Main window brought forward")
        quiet = run(["-e", "-g", "-c", "/tmp/second.ini"], env=desktop_env())
        self.assertEqual(quiet.returncode, 0, quiet.stderr)
        self.assertEqual(control("IS SERVICE").stdout, "FALSE\n")
        self.assertEqual(read(LOG).count("Main window brought forward"), log_before)

        self.assertEqual(control("EXIT").stdout, "OK\n")
        self.assertEqual(first.wait(WAIT), 0)
        # The X server drops a departed client's windows in its own time.
        wait_for(lambda: TITLE not in windows(), what="the main window to go")
        self.assertIn("Quorvanta USB Share Client stopped", read(LOG))
        self.assertFalse(os.path.exists("/tmp/qvclient"))

    def test_sigterm_closes_the_desktop(self):
        first = self.start_desktop()
        first.terminate()
        self.assertEqual(first.wait(WAIT), 0)
        self.assertIn("Caught SIGTERM, shutting down client", read(LOG))

    def test_desktop_start_while_a_daemon_runs(self):
        pid = self.start_daemon()
        result = run(["-e", "-c", "/tmp/second.ini"], env=desktop_env())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout,
                         "Quorvanta USB Share Client is currently running as a service, run:\n\n"
                         '%s -t "HELP"\n\non the command line for help.\n' % QVCLIENT)
        self.assertNotIn(TITLE, windows())
        control("EXIT")
        self.assert_stopped_cleanly(pid)

    def test_desktop_without_rights_does_not_start(self):
        result = run(["-e", "-c", "/tmp/nobody.ini"], user="nobody", env=desktop_env())
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("Please run with sudo", result.stdout)
        self.assertNotIn(TITLE, windows())


if __name__ == "__main__":
    unittest.main(verbosity=2)
