"""One instance at a time: the instance lock decides, even for starts at the
same moment, and a crashed instance never blocks the next start."""

import os
import signal
import subprocess
import unittest

from qvsystem import (CONFIG, IPC_PATH, LOCK_PATH, LOG, PID_FILE, QVCLIENT, ClientTestCase, control, read, reap,
                      run, running_instances, wait_for, wait_log)


class SingleInstanceTest(ClientTestCase):

    def test_simultaneous_starts_give_one_instance(self):
        for round_number in range(8):
            with self.case(round=round_number):
                launchers = [subprocess.Popen([QVCLIENT, "-n", "-e", "-c", CONFIG, "-l", "/tmp/start%d.log" % i],
                                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                             for i in range(3)]
                results = []
                for launcher in launchers:
                    out, err = launcher.communicate(timeout=60)
                    results.append((launcher.returncode, err))
                started = [r for r in results if r[0] == 0]
                refused = [r for r in results if r[0] != 0]
                self.assertEqual(len(started), 1, results)
                for status, err in refused:
                    self.assertIn("An instance of Quorvanta USB Share Client service is already running!", err)
                instances = running_instances()
                self.assertEqual(len(instances), 1)
                self.assertEqual(read(PID_FILE), str(instances[0]))
                self.assertEqual(control("IS SERVICE").stdout, "TRUE\n")
                control("EXIT")
                self.assert_stopped_cleanly(instances[0])
                for i in range(3):
                    if os.path.exists("/tmp/start%d.log" % i):
                        os.unlink("/tmp/start%d.log" % i)

    def test_killed_instance_does_not_block_the_next(self):
        pid = self.start_daemon()
        os.kill(pid, signal.SIGKILL)
        reap(pid)
        # Its nodes and pid file stay behind; the lock went with the process.
        self.assertTrue(os.path.exists(IPC_PATH) and os.path.exists(LOCK_PATH))
        stale = control("IS SERVICE")
        self.assertEqual((stale.returncode, stale.stdout), (2, "No response from IPC server\n"))
        pid = self.start_daemon()
        self.assertEqual(control("IS SERVICE").stdout, "TRUE\n")
        control("EXIT")
        self.assert_stopped_cleanly(pid)


if __name__ == "__main__":
    unittest.main(verbosity=2)
