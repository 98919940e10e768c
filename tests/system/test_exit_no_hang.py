"""The exit never waits for a client: not for requests still coming in, not
for a socket client that never reads, not for a pipe someone holds open."""

import os
import signal
import socket
import subprocess
import time
import unittest

from qvsystem import (IPC_PATH, LOG, RESPONSE_PATH, WAIT, ClientTestCase, alive, connect, control, read,
                      socket_request)


class ExitNeverHangsTest(ClientTestCase):

    def test_exit_with_clients_in_every_state(self):
        for how in ("SIGTERM", "EXIT"):
            with self.case(how=how):
                pid = self.start_daemon()
                clients = []
                # Half a request: the server waits for the rest.
                half = connect()
                half.sendall(b"HEL")
                clients.append(half)
                # Whole requests whose answers are never read.
                for _ in range(20):
                    s = connect()
                    s.sendall(b"HELP\x04")
                    clients.append(s)
                # A connection that sends nothing at all.
                clients.append(connect())
                # A writer and a reader holding the pipes open in other processes.
                holders = [
                    subprocess.Popen(["/bin/sh", "-c", "exec 3>%s; echo held; exec sleep 1000" % IPC_PATH],
                                     stdout=subprocess.PIPE, text=True),
                    subprocess.Popen(["/bin/sh", "-c", "exec 3<>%s; echo held; exec sleep 1000" % RESPONSE_PATH],
                                     stdout=subprocess.PIPE, text=True),
                ]
                for holder in holders:
                    self.assertEqual(holder.stdout.readline(), "held\n")
                self.assertIn("API commands", socket_request("HELP"))

                if how == "SIGTERM":
                    os.kill(pid, signal.SIGTERM)
                else:
                    # Requests still arriving while the exit runs.
                    for _ in range(5):
                        s = connect()
                        s.sendall(b"IS SERVICE\x04")
                        clients.append(s)
                    # Over the socket: the held request pipe never shows
                    # the end of a request that has no line end.
                    self.assertEqual(socket_request("EXIT"), "OK")
                self.assert_stopped_cleanly(pid)
                for s in clients:
                    s.close()
                for holder in holders:
                    holder.kill()
                    holder.wait(WAIT)

    def test_repeated_exit_requests(self):
        pid = self.start_daemon()
        os.kill(pid, signal.SIGTERM)
        os.kill(pid, signal.SIGTERM)
        control("EXIT")
        self.assert_stopped_cleanly(pid)
        self.assertEqual(read(LOG).count("Quorvanta USB Share Client stopped"), 1)

    def test_sigterm_during_the_exit_changes_nothing(self):
        # SIGTERM after SIGTERM until the process is gone: the ones that
        # arrive while the exit runs must not cut it short (status 143).
        for round in range(3):
            with self.case(round=round):
                pid = self.start_daemon()
                deadline = time.monotonic() + WAIT
                while alive(pid):
                    self.assertLess(time.monotonic(), deadline, "the exit did not end")
                    os.kill(pid, signal.SIGTERM)
                    time.sleep(0.0005)
                self.assert_stopped_cleanly(pid)
                self.assertEqual(read(LOG).count("Quorvanta USB Share Client stopped"), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
