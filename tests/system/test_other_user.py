"""Another local user, with an account of no one (a throwaway uid the test
picks), tries every path of the control channel, the daemon's files and the
hooks' files and gets nothing: no command runs, no answer is read, no file
is replaced or read.  Files it plants beforehand are not used either, and a
hook whose file that user could change is refused."""

import json
import os
import pwd
import shutil
import subprocess
import unittest

from qvsystem import (CONFIG, IPC_PATH, LOCK_PATH, LOG, PID_FILE, QVCLIENT, RESPONSE_PATH, SANDBOX, SOCKET_DIR,
                      SOCKET_PATH, WAIT, ClientTestCase, control, read, reap, run, wait_for, wait_log)
from test_hubs import HUBSIM, Hub, write_config


def unused_uid():
    taken = {p.pw_uid for p in pwd.getpwall()}
    return next(uid for uid in range(61000, 65000) if uid not in taken)


OTHER = unused_uid()

# The start of the scripts run as the other user: each attempt's outcome is
# noted, the notes are printed at the end.
ATTEMPTS = r"""
import errno, fcntl, json, os, socket, sys
paths = json.loads(sys.argv[1])
got = {}
def attempt(name, action):
    try:
        got[name] = "done: " + str(action())
    except OSError as e:
        got[name] = "refused: " + errno.errorcode.get(e.errno, str(e.errno))
"""

# Tries each way in to the control channel and the daemon's files.
ATTACKER = ATTEMPTS + r"""
def write_request():
    fd = os.open(paths["ipc"], os.O_WRONLY | os.O_NONBLOCK)
    return os.write(fd, b"EXIT")
def read_answer():
    fd = os.open(paths["response"], os.O_RDONLY | os.O_NONBLOCK)
    return os.read(fd, 100)
def socket_request():
    s = socket.socket(socket.AF_UNIX)
    s.settimeout(5)
    s.connect(paths["socket"])
    s.sendall(b"EXIT\x04")
    return s.recv(100)
def read_file(path):
    with open(path, "rb") as f:
        return len(f.read())
def append_file(path):
    with open(path, "ab") as f:
        return f.write(b"x")
def lock_file():
    fd = os.open(paths["lock"], os.O_RDONLY)
    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    return "locked"
attempt("write request pipe", write_request)
attempt("read answer pipe", read_answer)
attempt("socket request", socket_request)
attempt("list socket folder", lambda: os.listdir(paths["socket_dir"]))
attempt("lock the lock file", lock_file)
for name in ("config", "log"):
    attempt("read " + name, lambda: read_file(paths[name]))
    attempt("append " + name, lambda: append_file(paths[name]))
for name in ("ipc", "response", "lock", "config", "log", "pid"):
    attempt("remove " + name, lambda: os.unlink(paths[name]))
    attempt("move away " + name, lambda: os.rename(paths[name], paths[name] + ".old"))
    if os.path.dirname(paths[name]) == os.path.dirname(paths["mine"]):
        attempt("replace " + name, lambda: os.rename(paths["mine"], paths[name]))
attempt("remove socket", lambda: os.unlink(paths["socket"]))
attempt("append pid", lambda: append_file(paths["pid"]))
print(json.dumps(got))
"""


# Tries the hooks' files: the hook and its folder.
HOOK_ATTACKER = ATTEMPTS + r"""
def plant():
    fd = os.open(os.path.join(paths["folder"], "planted.sh"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o755)
    return os.write(fd, b"#!/bin/sh\n")
attempt("read hook", lambda: open(paths["hook"], "rb").read())
attempt("append hook", lambda: open(paths["hook"], "ab").write(b"echo planted\n"))
attempt("remove hook", lambda: os.unlink(paths["hook"]))
attempt("replace hook", lambda: os.rename(paths["mine"], paths["hook"]))
attempt("change hook mode", lambda: os.chmod(paths["hook"], 0o777))
attempt("plant a file beside the hook", plant)
attempt("make a folder beside the hook", lambda: os.mkdir(os.path.join(paths["folder"], "sub")))
attempt("change folder mode", lambda: os.chmod(paths["folder"], 0o777))
print(json.dumps(got))
"""

# The folder of the hooks this test writes: the sandbox's own, root's only.
HOOKS = os.path.join(SANDBOX, "hooks")
HOOKS_RAN = os.path.join(SANDBOX, "hooks-ran")


def hook_file(path, name, mode=0o700, owner=0):
    """A hook script that notes its name in HOOKS_RAN when it runs."""
    with open(path, "w") as f:
        f.write("#!/bin/sh\necho %s >> %s\n" % (name, HOOKS_RAN))
    os.chown(path, owner, owner)
    os.chmod(path, mode)
    return path


def as_other():
    os.setgroups([])
    os.setresgid(OTHER, OTHER, OTHER)
    os.setresuid(OTHER, OTHER, OTHER)


def run_as_other(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, preexec_fn=as_other, timeout=WAIT, **kwargs)


def assert_all_refused(test, script, paths):
    """Runs an attempts script as the other user; every attempt must fail."""
    result = run_as_other(["/usr/bin/python3", "-c", script, json.dumps(paths)])
    test.assertEqual(result.returncode, 0, result.stderr)
    for attempt, outcome in sorted(json.loads(result.stdout).items()):
        with test.subTest(attempt=attempt):
            test.assertTrue(outcome.startswith("refused"), outcome)


class OtherUserTest(ClientTestCase):

    def test_another_user_gets_nothing(self):
        pid = self.start_daemon()
        self.assertIn("TRUE", control("IS SERVICE").stdout)
        # A file of the other user's own, to try to put in place of ours.
        mine = "/tmp/other-user-file"
        with open(mine, "w") as f:
            f.write("planted")
        os.chown(mine, OTHER, OTHER)
        paths = {"ipc": IPC_PATH, "response": RESPONSE_PATH, "socket": SOCKET_PATH, "socket_dir": SOCKET_DIR,
                 "lock": LOCK_PATH, "config": CONFIG, "log": LOG, "pid": PID_FILE, "mine": mine}
        before = {p: os.lstat(p) for p in (IPC_PATH, RESPONSE_PATH, SOCKET_PATH, LOCK_PATH, CONFIG, LOG, PID_FILE)}
        assert_all_refused(self, ATTACKER, paths)

        # The -t client as that user is refused as well, and nothing ran.
        as_client = run_as_other([QVCLIENT, "-t", "EXIT"])
        self.assertEqual(as_client.returncode, 2)
        self.assertTrue(os.path.exists(PID_FILE))
        self.assertIn("TRUE", control("IS SERVICE").stdout)
        for path, st in before.items():
            now = os.lstat(path)
            self.assertEqual((now.st_ino, now.st_uid, now.st_mode), (st.st_ino, st.st_uid, st.st_mode), path)
            if path != PID_FILE:  # the pid file is world-readable by custom (mode 0644)
                self.assertEqual(now.st_mode & 0o077, 0, path)
        self.assertNotIn("EXIT", read(LOG).replace("-t EXIT", ""))
        control("EXIT")
        self.assertEqual(reap(pid), 0)
        os.unlink(mine)

    def test_files_planted_by_another_user_are_not_used(self):
        target = "/tmp/victim"
        other_log = "/tmp/planted.log"
        link_log = "/tmp/linked.log"
        with open(target, "w") as f:
            f.write("")
        for make in ("file", "link"):
            with self.case(make=make):
                path = other_log if make == "file" else link_log
                if make == "file":
                    with open(path, "w") as f:
                        f.write("")
                    os.chmod(path, 0o666)
                    os.chown(path, OTHER, OTHER)
                else:
                    os.symlink(target, path)
                    os.lchown(path, OTHER, OTHER)
                result = run(["-n", "-e", "-c", CONFIG, "-l", path])
                self.assertEqual(result.returncode, 0, result.stderr)
                pid = int(read(PID_FILE))
                self.assertIn("TRUE", control("IS SERVICE").stdout)
                # Nothing of the daemon's log reached the planted file or
                # what the link points at.
                self.assertEqual(read(path) if make == "file" else read(target), "")
                control("EXIT")
                self.assertEqual(reap(pid), 0)
                self.assertEqual(read(target), "")
                os.unlink(path)
        os.unlink(target)

    def test_a_configuration_file_planted_by_another_user_is_not_read(self):
        planted = "/tmp/planted.ini"
        text = "[General]\nAdminMode=0\n[Settings]\nManualHubs=127.0.0.1:9\n"
        with open(planted, "w") as f:
            f.write(text)
        os.chown(planted, OTHER, OTHER)
        os.chmod(planted, 0o666)
        result = run(["-n", "-e", "-c", planted, "-l", LOG])
        self.assertEqual(result.returncode, 0, result.stderr)
        pid = int(read(PID_FILE))
        wait_log("Configuration file %s refused" % planted)
        wait_log("is running as a service")
        self.assertIn("Administrator mode", read(LOG))  # the planted AdminMode=0 was not taken
        control("EXIT")
        self.assertEqual(reap(pid), 0)
        # Left as it was: not read into the run, not written, not replaced.
        st = os.lstat(planted)
        self.assertEqual((st.st_uid, read(planted)), (OTHER, text))
        os.unlink(planted)


class OtherUserHookTest(ClientTestCase):
    """The hooks' files: another user can neither read, change nor plant
    them, and a hook whose file that user could change is not run."""

    def setUp(self):
        if not HUBSIM or not os.access(HUBSIM, os.X_OK):
            self.fail("HUBSIM does not name the hub simulator: %r" % HUBSIM)
        super().setUp()
        shutil.rmtree(HOOKS, ignore_errors=True)
        os.mkdir(HOOKS, 0o755)
        self.safe = hook_file(os.path.join(HOOKS, "before-bind.sh"), "safe")
        self.addCleanup(shutil.rmtree, HOOKS, True)
        if os.path.exists(HOOKS_RAN):
            os.unlink(HOOKS_RAN)

    def test_another_user_cannot_read_change_or_plant_the_hooks(self):
        mine = "/tmp/other-user-hook"
        hook_file(mine, "planted", 0o755, OTHER)
        self.addCleanup(os.unlink, mine)
        before = os.lstat(self.safe)
        assert_all_refused(self, HOOK_ATTACKER, {"hook": self.safe, "folder": HOOKS, "mine": mine})
        now = os.lstat(self.safe)
        self.assertEqual((now.st_ino, now.st_uid, now.st_mode), (before.st_ino, before.st_uid, before.st_mode))
        self.assertEqual(sorted(os.listdir(HOOKS)), ["before-bind.sh"])
        self.assertNotIn("planted", read(self.safe))

    def test_a_hook_another_user_could_change_is_refused(self):
        open_folder = "/tmp/hooks-open"
        planted = "/tmp/planted-hook.sh"

        def others_file():
            return hook_file(os.path.join(HOOKS, "others.sh"), "others", 0o755, OTHER), "belongs to another user"

        def writable_file():
            path = hook_file(os.path.join(HOOKS, "writable.sh"), "writable", 0o757)
            return path, "can be written by other users"

        def folder_others_can_write():
            os.mkdir(open_folder)
            os.chmod(open_folder, 0o777)
            self.addCleanup(shutil.rmtree, open_folder, True)
            return hook_file(os.path.join(open_folder, "hook.sh"), "open-folder", 0o755), None

        def planted_by_the_other_user():
            self.addCleanup(lambda: os.path.exists(planted) and os.unlink(planted))
            made = run_as_other(["/bin/sh", "-c", "printf '#!/bin/sh\\necho planted >> %s\\n' > %s && chmod 755 %s"
                                 % (HOOKS_RAN, planted, planted)])
            self.assertEqual(made.returncode, 0, made.stderr)
            return planted, "belongs to another user"

        for make in (others_file, writable_file, folder_others_can_write, planted_by_the_other_user):
            with self.case(unsafe=make.__name__):
                hub = Hub("--device", "7")
                self.addCleanup(hub.end)
                path, reason = make()
                # A folder others can write is named itself.
                reason = "%s %s" % (path, reason) if reason else "%s can be written by other users" % open_folder
                write_config({
                    "Settings": {"ManualHubs": "127.0.0.1:%d" % hub.port()},
                    "AutoShare": {"SIM-0001": "1"},
                    "Events": {"onClientBeforeBind.SIM-0001": self.safe,
                               "onClientAfterBind.1209.0001": path + " --flag"},
                })
                pid = self.start_daemon()
                wait_log('Hook /Events/onClientAfterBind.1209.0001 "%s --flag" refused: %s' % (path, reason))
                wait_log('Executed /Events/onClientBeforeBind.SIM-0001 "%s" returned 0' % self.safe)
                wait_for(lambda: "safe" in read(HOOKS_RAN), what="the safe hook to run")
                self.assertEqual(set(read(HOOKS_RAN).split()), {"safe"})
                self.assertNotIn("Executed /Events/onClientAfterBind", read(LOG))
                control("EXIT")
                self.assertEqual(reap(pid), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
