"""The control channel as a whole: the -t client and its exit codes, the two
transports giving the same answer, and who may use the channel."""

import os
import select
import socket
import stat
import subprocess
import threading
import unittest

from qvsystem import (COMMAND_TIMEOUT, QVCLIENT, IPC_PATH, LOCK_PATH, LOG, NOBODY, PID_FILE, REQUEST_LOCK_PATH, RESPONSE_PATH, SOCKET_DIR,
                      SOCKET_PATH, WAIT, ClientTestCase, as_nobody, control, read, reap, run,
                      socket_request, wait_for, wait_log, CONFIG)


class FakeInstance:
    """Stands in for a running instance on the pipe pair: answers one request
    with a fixed text, so every kind of answer can be produced."""

    def __init__(self, answer):
        os.mkfifo(IPC_PATH, 0o600)
        os.mkfifo(RESPONSE_PATH, 0o600)
        # The lock the requesting side takes for its turn, as a server makes it.
        os.close(os.open(REQUEST_LOCK_PATH, os.O_RDONLY | os.O_CREAT | os.O_EXCL, 0o600))
        self.answer = answer
        self.request = None
        # Open before the client runs, so its non-blocking open finds a reader.
        self.fd = os.open(IPC_PATH, os.O_RDONLY | os.O_NONBLOCK)
        self.thread = threading.Thread(target=self._serve)
        self.thread.start()

    def _serve(self):
        data = b""
        poller = select.poll()
        poller.register(self.fd, select.POLLIN)
        while True:
            if not poller.poll(WAIT * 1000):
                break
            chunk = os.read(self.fd, 4096)
            if not chunk:
                break
            data += chunk
        self.request = data.decode()
        out = os.open(RESPONSE_PATH, os.O_WRONLY)  # waits for the client's read end
        os.write(out, self.answer.encode() + b"\x01")
        os.close(out)

    def close(self):
        self.thread.join(WAIT)
        os.close(self.fd)
        os.unlink(IPC_PATH)
        os.unlink(RESPONSE_PATH)
        os.unlink(REQUEST_LOCK_PATH)


class ControlClientTest(ClientTestCase):

    def test_no_instance_running(self):
        result = control("LIST")
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stdout,
                         "An existing client is not running. Start the client first so it can be connected to\n")
        self.assertFalse(os.path.exists(IPC_PATH))

    def test_exit_status_follows_the_answer(self):
        cases = [("OK", 0), ("FAILED", 1), ("FAILED: no answer from the hub", 1),
                 ("ERROR: Address not found", 2), ("failed in lower case", 0), ("5.2.3", 0)]
        for answer, status in cases:
            with self.subTest(answer=answer):
                instance = FakeInstance(answer)
                try:
                    result = control("USE,hub.1")
                finally:
                    instance.close()
                self.assertEqual(instance.request, "USE,hub.1")
                self.assertEqual(result.returncode, status)
                self.assertEqual(result.stdout, answer + "\n")

    def test_redirect_writes_the_answer_to_a_file(self):
        out = "/tmp/answer.txt"
        with open(out, "w") as f:
            f.write("old content that must go\n" * 10)
        instance = FakeInstance("FAILED")
        try:
            result = run(["-t", "USE,1", "-r", out])
        finally:
            instance.close()
        self.assertEqual((result.returncode, result.stdout), (1, ""))
        self.assertEqual(read(out), "FAILED\n")

        # No instance: the error text goes to the file as well.
        result = run(["-t", "LIST", "-r", out])
        self.assertEqual((result.returncode, result.stdout), (2, ""))
        self.assertEqual(read(out),
                         "An existing client is not running. Start the client first so it can be connected to\n")

    def test_real_instance_answers(self):
        pid = self.start_daemon()
        unknown = control("bogus request")
        self.assertEqual(unknown.returncode, 2)
        self.assertEqual(unknown.stdout, 'ERROR: Unknown IPC request "bogus request"\n')
        self.assertEqual(control("EVT,<not xml").stdout, "ERROR:XML load failed\n")
        self.assertEqual(control("is service").stdout, "TRUE\n")

        out = "/tmp/help.txt"
        result = run(["-t", "HELP", "-r", out])
        self.assertEqual((result.returncode, result.stdout), (0, ""))
        self.assertIn("API commands", read(out))
        self.assertTrue(read(out).endswith("\n"))

        # The exit chain's own steps do not come from outside.
        for event_id in (32, 33, 34, 35):
            xml = '<StringPayload eventId="%d" string=""/>' % event_id
            self.assertTrue(control("EVT," + xml).stdout.startswith("ERROR"))
        self.assertEqual(control("IS SERVICE").stdout, "TRUE\n")

        control("EXIT")
        self.assert_stopped_cleanly(pid)


    def test_askers_at_once_each_get_their_own_answer(self):
        # Twenty -t clients at once on the pipe pair, each asking for a value
        # of its own (the default of a key nobody wrote, of a length of its
        # own, so answers run together or swapped show).
        pid = self.start_daemon()
        for round_number in range(3):
            with self.subTest(round=round_number):
                expected = {}
                askers = []
                for i in range(20):
                    value = "value-%d-%s" % (i, "x" * (i * 37))
                    expected[i] = value
                    askers.append(subprocess.Popen(
                        [QVCLIENT, "-t", "CONFIG_READ_STRING,/Test/Unset%d,%s" % (i, value)],
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
                for i, asker in enumerate(askers):
                    out, err = asker.communicate(timeout=COMMAND_TIMEOUT)
                    self.assertEqual((asker.returncode, out), (0, expected[i] + "\n"), err)
        control("EXIT")
        self.assert_stopped_cleanly(pid)


class TransportTest(ClientTestCase):

    def test_pipe_and_socket_give_the_same_answer(self):
        pid = self.start_daemon()
        for request in ("HELP", "IS SERVICE", "no such command"):
            with self.subTest(request=request):
                # The same bytes on both transports: no line end from the shell.
                shell = subprocess.run(
                    ["/bin/sh", "-c", 'printf "%s" "$1" > /tmp/qvclient && cat /tmp/qvclient_response', "sh",
                     request],
                    capture_output=True, timeout=WAIT)
                self.assertEqual(shell.returncode, 0, shell.stderr)
                self.assertTrue(shell.stdout.endswith(b"\x01"))
                pipe_answer = shell.stdout[:-1].decode()
                self.assertEqual(pipe_answer, socket_request(request))
                self.assertEqual(pipe_answer + "\n", control(request).stdout)
        control("EXIT")
        self.assert_stopped_cleanly(pid)

    def test_other_users_are_refused(self):
        pid = self.start_daemon()
        # The nodes are the daemon user's alone.
        for path, kind in ((IPC_PATH, stat.S_IFIFO), (RESPONSE_PATH, stat.S_IFIFO),
                           (REQUEST_LOCK_PATH, stat.S_IFREG), (SOCKET_DIR, stat.S_IFDIR),
                           (SOCKET_PATH, stat.S_IFSOCK)):
            st = os.lstat(path)
            self.assertEqual((stat.S_IFMT(st.st_mode), st.st_uid), (kind, 0), path)
            self.assertEqual(st.st_mode & 0o077, 0, path)

        as_other = run(["-t", "HELP"], user="nobody")
        self.assertEqual(as_other.returncode, 2)
        self.assertNotIn("API commands", as_other.stdout)

        probe = ("import socket,sys\n"
                 "s=socket.socket(socket.AF_UNIX)\n"
                 "try:\n"
                 "    s.connect(%r)\n"
                 "except PermissionError:\n"
                 "    print('denied'); sys.exit(0)\n"
                 "s.settimeout(%r)\n"
                 "try:\n"
                 "    s.sendall(b'HELP\\x04')\n"
                 "    print('answer:' + s.recv(65536).decode())\n"
                 "except (BrokenPipeError, ConnectionResetError):\n"
                 "    print('answer:')  # closed before or after the request\n" % (SOCKET_PATH, WAIT))
        blocked = subprocess.run(["/usr/bin/python3", "-c", probe], capture_output=True, text=True,
                                 preexec_fn=as_nobody, timeout=WAIT)
        self.assertEqual(blocked.stdout, "denied\n", blocked.stderr)

        # Even with the folder and socket opened up, the server checks who
        # is calling and closes without an answer.
        os.chmod(SOCKET_DIR, 0o755)
        os.chmod(SOCKET_PATH, 0o666)
        refused = subprocess.run(["/usr/bin/python3", "-c", probe], capture_output=True, text=True,
                                 preexec_fn=as_nobody, timeout=WAIT)
        self.assertEqual(refused.stdout, "answer:\n", refused.stderr)
        wait_log("IPC Server refused a control connection from user %d" % NOBODY.pw_uid)

        self.assertIn("API commands", socket_request("HELP"))  # root still served
        control("EXIT")
        self.assertEqual(reap(pid), 0)

    def test_wrong_nodes_are_refused(self):
        def plain_file(path):
            with open(path, "w") as f:
                f.write("not a pipe")

        def foreign_fifo(path):
            os.mkfifo(path, 0o600)
            os.chown(path, NOBODY.pw_uid, NOBODY.pw_gid)

        def foreign_folder(path):
            os.mkdir(path, 0o700)
            os.chown(path, NOBODY.pw_uid, NOBODY.pw_gid)

        def link_to_elsewhere(path):
            os.mkfifo("/tmp/elsewhere", 0o600)
            os.symlink("/tmp/elsewhere", path)

        # (node, how it is made, whether the daemon can still start, log line)
        cases = [
            (IPC_PATH, plain_file, False, "IPC Server refused /tmp/qvclient: the node there is not a named pipe"),
            (IPC_PATH, foreign_fifo, False, "IPC Server refused /tmp/qvclient: the node there is not a named pipe"),
            (IPC_PATH, link_to_elsewhere, False, "IPC Server refused /tmp/qvclient:"),
            (RESPONSE_PATH, foreign_fifo, False, "IPC Server refused /tmp/qvclient_response:"),
            (LOCK_PATH, plain_file_of_nobody, False, "Instance lock /tmp/qvclient.lock refused"),
            (REQUEST_LOCK_PATH, plain_file_of_nobody, False,
             "IPC Server refused /tmp/qvclient_request.lock: the node there is not a file of this user"),
            (REQUEST_LOCK_PATH, link_to_elsewhere, False, "IPC Server refused /tmp/qvclient_request.lock:"),
            (SOCKET_DIR, foreign_folder, True, "IPC Server refused /tmp/qvclient_ipc: the node there is not a folder"),
        ]
        for path, make, starts, line in cases:
            with self.case(path=path, make=make.__name__):
                make(path)
                result = run(["-n", "-e", "-c", CONFIG, "-l", LOG])
                if starts:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    pid = int(read(PID_FILE))
                    wait_log(line)
                    self.assertEqual(control("IS SERVICE").stdout, "TRUE\n")  # the pipes still serve
                    control("EXIT")
                    self.assertEqual(reap(pid), 0)
                else:
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn("Quorvanta USB Share Client cannot be started", result.stderr)
                    self.assertIn(line, read(LOG) + result.stderr)
                    self.assertFalse(os.path.exists(PID_FILE))
                # What was there is left as it was.
                self.assertTrue(os.path.lexists(path))
                if os.path.lexists("/tmp/elsewhere"):
                    os.unlink("/tmp/elsewhere")


def plain_file_of_nobody(path):
    with open(path, "w") as f:
        f.write("")
    os.chown(path, NOBODY.pw_uid, NOBODY.pw_gid)


if __name__ == "__main__":
    unittest.main(verbosity=2)
