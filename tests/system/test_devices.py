"""The daemon using devices of a hub simulator: an auto-use rule uses the
hub's device by itself, the hooks around the bind run with their command, a
saved password written in clear is sent to the hub as its digest and
leaves the configuration protected, a password saved again after the hub's
changed is the one sent next, a key file that must not be used costs no
stored password, and the hub's own output shows the use and the password
messages."""

import os
import re
import unittest

from qvsystem import CONFIG, LOG, ClientTestCase, control, read, wait_for
from test_commands import KernelFiles
from test_hubs import HUBSIM, Hub, write_config

USE = "received type 25,"
USE_WITH_PASSWORD = "received type 66, 32 payload bytes"
KEY_FILE = CONFIG + ".pwkey"


def answer(command):
    """The -t client's answer (without its closing newline) and exit status."""
    result = control(command)
    text = result.stdout
    return (text[:-1] if text.endswith("\n") else text), result.returncode


def stored_names():
    """The entry names of the saved-password store in the configuration."""
    match = re.search(r"^PresavedPasswords=(.*)$", read(CONFIG), re.M)
    items = match.group(1).split(",") if match and match.group(1) else []
    return items[0::2]


class DevicesTest(ClientTestCase):

    def setUp(self):
        if not HUBSIM or not os.access(HUBSIM, os.X_OK):
            self.fail("HUBSIM does not name the hub simulator: %r" % HUBSIM)
        super().setUp()
        self.hubs = []
        self.kernel = None
        for path in ("/tmp/hook.before", "/tmp/hook.after", KEY_FILE):
            if os.path.exists(path):
                os.unlink(path)

    def tearDown(self):
        super().tearDown()
        for hub in self.hubs:
            hub.end()
        if self.kernel:
            self.kernel.end()

    def hub(self, *args):
        hub = Hub(*args)
        self.hubs.append(hub)
        return hub

    def test_auto_use_runs_the_hooks_around_the_bind(self):
        hub = self.hub("--device", "7")
        write_config({
            "Settings": {"ManualHubs": "127.0.0.1:%d" % hub.port()},
            "AutoShare": {"SIM-0001": "1"},
            "Events": {"onClientBeforeBind.SIM-0001": "echo before > /tmp/hook.before",
                       "onClientAfterBind.1209.0001": "echo after > /tmp/hook.after"},
        })
        self.start_daemon()
        hub.wait(USE)
        wait_for(lambda: read("/tmp/hook.after") == "after\n", what="the after-bind hook's file")
        self.assertEqual(read("/tmp/hook.before"), "before\n")
        wait_for(lambda: "Executed /Events/onClientAfterBind.1209.0001" in read(LOG), what="the hook's log line")

    def test_a_saved_password_goes_as_its_digest_and_is_kept_protected(self):
        hub = self.hub("--device", "5:open sesame")
        write_config({
            "Settings": {"ManualHubs": "127.0.0.1:%d" % hub.port()},
            "AutoShare": {"SIM-0001": "1"},
            "General": {"PresavedPasswords": "SIM-0001.5,open sesame"},
        })
        self.start_daemon()
        hub.wait(USE)
        hub.wait(USE_WITH_PASSWORD)
        wait_for(lambda: "Sending presaved password for device 5" in read(LOG), what="the saved password's use")
        wait_for(lambda: "qvp1:" in read(CONFIG), what="the saved password written protected")
        self.assertNotIn("open sesame", read(CONFIG))
        self.assertNotIn("open sesame", read(LOG))
        self.assertEqual(os.stat(CONFIG).st_mode & 0o777, 0o600)
        # This sandbox has no kernel to attach to: the driver gives the
        # device back each time, and after three rounds auto-use leaves it.
        wait_for(lambda: "it is no longer used automatically" in read(LOG), what="auto-use to give up")
        self.assertEqual(hub.output().count(USE_WITH_PASSWORD), 3, read(LOG) + hub.output())

    def listed(self, text):
        return wait_for(lambda: text in answer("LIST")[0], what="%r in LIST:\n%s" % (text, answer("LIST")[0]))

    def test_a_password_saved_again_is_the_one_sent_next(self):
        # The hub's password was "old pw" when it was saved; it is "new pw" now.
        self.kernel = KernelFiles(self)
        hub = self.hub("--hostname", "locked", "--device", "5:new pw")
        write_config({
            "Settings": {"ManualHubs": "127.0.0.1:%d" % hub.port()},
            "General": {"PresavedPasswords": "SIM-0001.5,old pw"},
        })
        self.start_daemon()
        self.listed("(locked.5) \n")
        # The saved password is sent, refused, and the use fails.
        self.assertEqual(answer("USE,locked.5"), ("FAILED", 1))
        wait_for(lambda: "The saved password for device 5" in read(LOG) and "was refused" in read(LOG),
                 what="the refusal of the old password")
        # The user types the new one and ticks "Remember": the desktop sends
        # it to be saved, then the use with it.
        state = answer("GET CLIENT STATE")[0]
        connection = re.search(r'<connection connectionId="(\d+)"', state)
        self.assertIsNotNone(connection, state)
        self.assertEqual(answer('EVT,<AddressConnIdStringPayload eventId="82" address="5" connectionId="%s" '
                                'string="new pw"/>' % connection.group(1)), ("OK", 0))
        self.assertEqual(answer("USE,locked.5,new pw"), ("OK", 0))
        wait_for(lambda: stored_names() and "old pw" not in read(CONFIG) and "qvp1:" in read(CONFIG),
                 what="the new password stored")
        self.assertEqual(stored_names(), ["SIM-0001.5"], read(CONFIG))
        self.assertEqual(answer("STOP USING,locked.5"), ("OK", 0))
        self.listed("(locked.5) \n")
        # The next use takes the saved password, and the hub accepts it.
        sent = hub.output().count(USE_WITH_PASSWORD)
        self.assertEqual(answer("USE,locked.5"), ("OK", 0))
        self.assertEqual(hub.output().count(USE_WITH_PASSWORD), sent + 1)
        self.assertEqual(read(LOG).count("was refused"), 1, read(LOG))
        for password in ("old pw", "new pw"):
            self.assertNotIn(password, read(LOG))
            self.assertNotIn(password, read(CONFIG))

    def test_a_key_file_that_must_not_be_used_keeps_the_stored_password(self):
        hub = self.hub("--device", "5:open sesame")
        with open(KEY_FILE, "wb") as f:
            f.write(os.urandom(32))
        os.chmod(KEY_FILE, 0o644)  # readable by everyone: not trusted
        key = read(KEY_FILE)
        write_config({
            "Settings": {"ManualHubs": "127.0.0.1:%d" % hub.port()},
            "AutoShare": {"SIM-0001": "1"},
            "General": {"PresavedPasswords": "SIM-0001.5,open sesame"},
        })
        self.start_daemon()
        hub.wait(USE_WITH_PASSWORD)
        # Without a kernel the driver gives the device back; three rounds,
        # each with its look-up of the saved password.
        wait_for(lambda: "it is no longer used automatically" in read(LOG), what="auto-use to give up")
        self.assertEqual(hub.output().count(USE_WITH_PASSWORD), 3, read(LOG) + hub.output())
        # The entry is in the file as it was, and the log said why once.
        self.assertIn("PresavedPasswords=SIM-0001.5,open sesame\n", read(CONFIG))
        self.assertEqual(read(LOG).count("password key file"), 1, read(LOG))
        self.assertIn("its mode 0644", read(LOG))
        self.assertNotIn("open sesame", read(LOG))
        # The key file is left alone.
        self.assertEqual(os.stat(KEY_FILE).st_mode & 0o777, 0o644)
        self.assertEqual(read(KEY_FILE), key)


if __name__ == "__main__":
    unittest.main()
