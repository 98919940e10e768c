"""The daemon using devices of a hub simulator: an auto-use rule uses the
hub's device by itself, the hooks around the bind run with their command, a
saved password written in clear is sent to the hub as its digest and
leaves the configuration protected, and the hub's own output shows the
use and the password messages."""

import os
import re
import unittest

from qvsystem import CONFIG, LOG, ClientTestCase, read, wait_for
from test_hubs import HUBSIM, Hub, write_config

USE = "received type 25,"
USE_WITH_PASSWORD = "received type 66, 32 payload bytes"


class DevicesTest(ClientTestCase):

    def setUp(self):
        if not HUBSIM or not os.access(HUBSIM, os.X_OK):
            self.fail("HUBSIM does not name the hub simulator: %r" % HUBSIM)
        super().setUp()
        self.hubs = []
        for path in ("/tmp/hook.before", "/tmp/hook.after"):
            if os.path.exists(path):
                os.unlink(path)

    def tearDown(self):
        super().tearDown()
        for hub in self.hubs:
            hub.end()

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


if __name__ == "__main__":
    unittest.main()
