"""The desktop window of the real program on a private X server with a
window manager, driven as a user drives it (xdotool) against the hub
simulator: every language loads, hubs appear in the tree, a close request
hides the window and "SHOW" brings it back, and events with wrong payloads
from the control channel never bring it down."""

import os
import unittest

from desktop import Display, start_desktop, tools_present, toolkit_trouble
from qvsystem import CONFIG, LOG, WAIT, ClientTestCase, control, read, wait_for, wait_log
from test_hubs import READY, Hub

HUBSIM = os.environ.get("HUBSIM", "")
LANGUAGES = ("EN-US", "ZH-CN", "FR-FR", "RU-RU", "DE-DE", "IT-IT", "ES-AR")


def write_config(manual_hubs=""):
    with open(CONFIG, "w") as f:
        f.write("[Settings]\nManualHubs=%s\n" % manual_hubs)


@unittest.skipUnless(tools_present(), "needs Xvfb, xdotool, xwininfo and imagemagick")
class DesktopWindowTest(ClientTestCase):

    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        super().setUp()
        self.hubs = []

    def tearDown(self):
        super().tearDown()
        for hub in self.hubs:
            hub.end()

    def hub(self, *args):
        hub = Hub(*args)
        self.hubs.append(hub)
        return hub

    def exit_client(self, process):
        self.assertEqual(control("EXIT").stdout, "OK\n")
        self.assertEqual(process.wait(WAIT), 0)
        self.assertEqual(toolkit_trouble(read(LOG)), [])

    def test_every_language_shows_its_window(self):
        for language in LANGUAGES:
            with self.case(language=language):
                hub = self.hub("--name", "hub-%s" % language.lower())
                write_config("127.0.0.1:%d" % hub.port())
                process = start_desktop(self.display, language=language)
                window = self.display.main_window()
                hub.wait(READY)
                # The window manager's frame takes a little of the size.
                geometry = self.display.geometry(window)
                self.assertGreater(geometry["WIDTH"], 350)
                if language in ("EN-US", "ZH-CN"):
                    self.display.shot("desktop-hub-%s" % language)
                self.exit_client(process)
                hub.end()

    def test_close_hides_the_window_and_show_brings_it_back(self):
        process = start_desktop(self.display)
        window = self.display.main_window()
        self.display.press(window, "alt+F4", lambda: not self.display.visible(), "the window to hide")
        wait_log("Main window hidden")
        self.assertIsNone(process.poll())
        self.assertEqual(control("IS SERVICE").stdout, "FALSE\n")
        self.assertEqual(control("SHOW").stdout, "OK\n")
        self.assertEqual(wait_for(lambda: self.display.visible(), what="the window to come back"), [window])
        self.exit_client(process)

    def test_events_with_wrong_payloads_never_bring_the_window_down(self):
        process = start_desktop(self.display)
        self.display.main_window()
        wrong = [
            '<StringPayload eventId="28" string="not a message"/>',
            '<StringPayload eventId="101" string="no connection id"/>',
            '<QualifiedAddressPayload eventId="12" address="1" connectionId="1"/>',
            '<AddressConnIdStringPayload eventId="37" address="1" connectionId="1" string="x"/>',
            '<StringPayload eventId="42" string=""/>',
            '<StringPayload eventId="36" string=""/>',
        ]
        for xml in wrong:
            control("EVT," + xml)
        self.assertEqual(control("IS SERVICE").stdout, "FALSE\n")
        wait_log("expected payload MessageBoxEvent")
        self.assertIsNone(process.poll())
        self.assertEqual(len(self.display.visible()), 1)
        self.exit_client(process)

    def test_hubs_appear_and_go(self):
        hubs = [self.hub("--name", "alpha"), self.hub("--name", "beta")]
        write_config(",".join("127.0.0.1:%d" % h.port() for h in hubs))
        process = start_desktop(self.display)
        self.display.main_window()
        for hub in hubs:
            hub.wait(READY)
        self.display.shot("desktop-two-hubs")
        hubs[0].end()
        self.assertIsNone(process.poll())
        self.exit_client(process)


if __name__ == "__main__":
    unittest.main(verbosity=2)
