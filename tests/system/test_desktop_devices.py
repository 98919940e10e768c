"""Devices of a hub in the desktop window of the real program, used and
stopped from the tree's context menu as a user does it (xdotool on a private
X server with a window manager), against a hub that shares devices on
command: use attaches through the fake kernel (vhcifs) and stop detaches, the
auto-use items write their rules and the rules act, nickname, custom event
and ignore reach the hub, and Exit with a device in use asks first."""

import os
import time
import unittest

from desktop import DeskHub, Display, start_desktop, tools_present, toolkit_trouble
from qvsystem import CONFIG, LOG, ClientTestCase, control, read, wait_for
from test_commands import VHCIFS, KernelFiles
from test_desktop_window import write_config

DESKHUB = os.environ.get("DESKHUB", "")


@unittest.skipUnless(tools_present() and DESKHUB and VHCIFS, "needs Xvfb, xdotool, imagemagick, deskhub and vhcifs")
class DesktopDevicesTest(ClientTestCase):
    """Devices in the tree, used and stopped from the context menu."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display(9)

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        super().setUp()
        self.kernel = KernelFiles(self)
        self.deskhub = DeskHub(DESKHUB, "desk")
        write_config("127.0.0.1:%d" % self.deskhub.port())
        self.process = start_desktop(self.display)
        self.window = self.display.main_window()
        self.deskhub.wait("client ready")

    def tearDown(self):
        super().tearDown()
        self.deskhub.end()
        self.kernel.end()

    # Rows of the tree in the window: the root, the hub, its devices.
    ROW_HEIGHT = 23
    FIRST_ROW = 13

    def popup(self, row, *keys):
        """Right-clicks a row of the tree and picks an item of its menu with
        the keyboard (the menu skips disabled items and separators)."""
        self.display.click(self.window, 110, self.FIRST_ROW + row * self.ROW_HEIGHT, 3)
        for key in keys:
            time.sleep(0.2)  # the menu takes one key before the next
            self.display.tool("xdotool", "key", key)

    def device_menu(self, *keys):
        """The menu of the first device of the hub."""
        self.popup(2, *keys)

    def add(self, command, product):
        """Has deskhub show a device, and waits until the client lists it:
        a click on its row before the client has it would hit an empty row
        (the hub's message can still be on its way on a busy machine)."""
        self.deskhub.send(command)
        wait_for(lambda: product in control("LIST").stdout, what="the client to list %r" % product)

    def wait_dialog(self):
        """A prompt or question of the window: a second window of the
        product's title."""
        return wait_for(lambda: [w for w in self.display.visible() if w != self.window],
                        what="a prompt of the window")[0]

    def test_use_stop_and_rules_from_the_device_menu(self):
        self.add("add 1 Desk Lamp", "Desk Lamp")
        self.add("add 2 Scanner", "Scanner")
        self.display.shot("desktop-devices-EN-US")

        # Use this device: the hub binds it, the driver attaches it to the
        # fake kernel, whose first request is answered through the hub.
        self.device_menu("Down", "Return")
        self.deskhub.wait("got 25 1")
        self.kernel.wait("attached port")
        self.kernel.wait("device descriptor: 12 01")
        self.display.shot("desktop-in-use-EN-US")

        # The same item now stops using it; this time from the keyboard:
        # the tree walked from its root, Shift+F10 for the focused node's menu.
        self.display.keys(self.window, "Home", "Down", "Down", "shift+F10", "Down", "Return")
        self.deskhub.wait("got 35 1")
        self.kernel.wait("detached port")

        # Auto-Use Device: the rule is written and acts at once.
        self.device_menu("Down", "Down", "Return")
        wait_for(lambda: "AutoShare" in read(CONFIG), what="the auto-use rule in the configuration")
        self.deskhub.wait("got 25 1", times=2)
        self.assertEqual(toolkit_trouble(read(LOG)), [])

    def test_nickname_ignore_and_custom_event_reach_the_hub(self):
        self.add("add 1 Desk Lamp", "Desk Lamp")
        # Rename...: the fifth enabled item.
        self.device_menu("Down", "Down", "Down", "Down", "Down", "Return")
        prompt = self.wait_dialog()
        self.display.activate(prompt)
        self.display.tool("xdotool", "key", "ctrl+a")
        self.display.tool("xdotool", "type", "Lamp")
        self.display.tool("xdotool", "key", "Return")
        self.deskhub.wait("got 42 ")

        # Custom Event Handler...: the seventh.
        self.device_menu(*(["Down"] * 7), "Return")
        prompt = self.wait_dialog()
        self.display.activate(prompt)
        self.display.tool("xdotool", "type", "hello_event")
        self.display.tool("xdotool", "key", "Return")
        self.deskhub.wait("got 47 ")

        # Ignore...: the sixth; a device without a serial number gets the
        # two-button question, whose default answer is Yes.
        self.add("plain 3 Zebra Keypad", "Zebra Keypad")
        self.popup(3, *(["Down"] * 6), "Return")
        question = self.wait_dialog()
        self.display.activate(question)
        self.display.tool("xdotool", "key", "Return")
        self.deskhub.wait("got 61 ")

    def test_exit_with_a_device_in_use_asks_and_no_keeps_it(self):
        self.add("add 1 Desk Lamp", "Desk Lamp")
        self.device_menu("Down", "Return")
        self.deskhub.wait("got 25 1")
        self.kernel.wait("attached port")
        # Exit, the last item of the root menu.
        self.popup(0, *(["Down"] * 8), "Return")
        question = self.wait_dialog()
        self.display.shot("desktop-exit-question-EN-US")
        self.display.activate(question)
        self.display.tool("xdotool", "key", "Return")  # No, the default answer
        wait_for(lambda: self.display.visible() == [self.window], what="the question to close")
        self.assertIsNone(self.process.poll())
        self.assertNotIn("got 35", self.deskhub.output())
        self.assertEqual(control("IS SERVICE").stdout, "FALSE\n")

    def test_devices_follow_the_hub(self):
        self.add("add 1 Desk Lamp", "Desk Lamp")
        self.add("add 2 Scanner", "Scanner")
        self.deskhub.send("elsewhere 2")
        self.display.shot("desktop-elsewhere-EN-US")
        self.deskhub.send("remove 1")
        self.deskhub.send("add 1 Desk Lamp")
        self.deskhub.send("free 2")
        self.assertIsNone(self.process.poll())
        self.assertEqual(toolkit_trouble(read(LOG)), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
