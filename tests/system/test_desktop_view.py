"""What a user sees of the desktop window, in the real program on a private X
server with a window manager: a first start is centred on the screen and
keeps its place at the next start, no start writes a toolkit warning, the
password prompt says what it asks and asks again when the hub refused the
password, Specify Hubs says what is wrong with a bad entry and keeps the
typed text, and Escape closes System Messages."""

import shutil
import subprocess
import time
import unittest

from desktop import KEY_EFFECT, TITLE, Display, fill_vhci_status, tools_present
from qvsystem import CONFIG, LOG, QVCLIENT, WAIT, ClientTestCase, control, read, wait_for, wait_log
from test_hubs import READY, Hub

PROMPT = "Please enter the password to use this device"
CLIENT_ERR = "/tmp/client.err"


def write_config(**general):
    lines = ["[Settings]", "ManualHubs=%s" % general.pop("hubs", ""), "[General]", "Language=EN-US"]
    lines += ["%s=%s" % item for item in general.items()]
    with open(CONFIG, "w") as f:
        f.write("\n".join(lines) + "\n")


@unittest.skipUnless(tools_present() and shutil.which("openbox") and shutil.which("xprop") and shutil.which("xclip"),
                     "needs Xvfb, openbox, xdotool, xwininfo, xprop, xclip and imagemagick")
class DesktopViewTest(ClientTestCase):

    @classmethod
    def setUpClass(cls):
        cls.display = Display(number=10)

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

    # --- the program -----------------------------------------------------

    def start(self, centred=False):
        err = open(CLIENT_ERR, "w")
        self.addCleanup(err.close)
        process = subprocess.Popen([QVCLIENT, "-e", "-c", CONFIG, "-l", LOG, "-q", "EN-US"], env=self.display.env(),
                                   stdout=subprocess.DEVNULL, stderr=err)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        wait_for(lambda: "IPC available at /tmp/qvclient" in read(LOG) or process.poll() is not None,
                 what="the client to start")
        self.main = self.display.main_window(centred)
        return process

    def exit(self, process):
        self.assertEqual(control("EXIT").stdout, "OK\n")
        self.assertEqual(process.wait(WAIT), 0)
        errors = read(CLIENT_ERR)
        self.assertNotIn("Gtk-CRITICAL", errors)
        self.assertNotIn("Gtk-WARNING", errors)
        self.assertNotIn("assert:", read(LOG))

    def hub(self, *args):
        hub = Hub(*args)
        self.hubs.append(hub)
        return hub

    # --- windows ---------------------------------------------------------

    def managed(self, window):
        return self.display.managed(window)

    def outer(self, window):
        return self.display.outer(window)

    def others(self, known, name=TITLE):
        """The mapped windows of that name that are not in known."""
        return [w for w in self.display.visible(name) if w not in known]

    def press(self, window, key, effect, what):
        return self.display.press(window, key, effect, what)

    def type_into(self, window, text, secret=False):
        """Replaces a text field's contents: the text is checked through
        the clipboard and typed again when a key was lost.  A password
        field gives nothing to the clipboard: it is typed once, into the
        window once it has the focus, and the hub's answer is the check."""
        if secret:
            self.display.activate(window)
            self.display.tool("xdotool", "type", "--delay", "30", text)
            return None

        def typed():
            self.display.tool("xdotool", "key", "--clearmodifiers", "ctrl+a", "ctrl+c")
            return self.clipboard() == text
        deadline = time.monotonic() + WAIT
        while True:
            self.display.activate(window)
            self.display.tool("xdotool", "key", "--clearmodifiers", "ctrl+a", "BackSpace")
            self.display.tool("xdotool", "type", "--delay", "30", text)
            try:
                return wait_for(typed, min(KEY_EFFECT, max(deadline - time.monotonic(), 0.1)),
                                "%r in the field" % text)
            except AssertionError:
                if time.monotonic() > deadline:
                    raise

    def clipboard(self):
        _, out = self.display.tool("xclip", "-o", "-selection", "clipboard")
        return out

    def root_menu_item(self, position, opened, what):
        """Picks the position-th item (1 = first) of the root menu, through
        the keyboard, until the window it opens is there."""
        deadline = time.monotonic() + WAIT
        while True:
            self.display.activate(self.main)
            for key in ["Home", "shift+F10"] + ["Down"] * position + ["Return"]:
                self.display.tool("xdotool", "key", "--clearmodifiers", key)
                time.sleep(0.15)
            try:
                return wait_for(opened, min(KEY_EFFECT, max(deadline - time.monotonic(), 0.1)), what)
            except AssertionError:
                self.display.tool("xdotool", "key", "Escape")  # a menu left open
                if time.monotonic() > deadline:
                    raise

    # --- the cases -------------------------------------------------------

    def test_first_start_is_centred_and_the_next_start_keeps_the_place(self):
        write_config()
        process = self.start()

        wait_for(lambda: self.display.centred(self.main),
                 what="the window centred; it is at %r" % (self.outer(self.main),))
        first = self.outer(self.main)
        self.display.shot("desktop-first-start")
        self.exit(process)
        self.assertIn("MainFrameX=%d" % first[0], read(CONFIG))

        # A saved place is where the window comes back, also after it was
        # hidden and shown again.
        process = self.start()
        wait_for(lambda: self.outer(self.main)[:2] == first[:2],
                 what="the window at %r; it is at %r" % (first, self.outer(self.main)))
        self.press(self.main, "alt+F4", lambda: not self.display.visible(), "the window to hide")
        self.assertEqual(control("SHOW").stdout, "OK\n")
        window = self.display.main_window(centred=False)
        wait_for(lambda: self.outer(window)[:2] == first[:2], what="the window back at its place")
        self.exit(process)

    def test_a_start_at_a_saved_place(self):
        write_config(MainFrameX="200", MainFrameY="150", MainFrameWidth="500", MainFrameHeight="300")
        process = self.start()
        wait_for(lambda: self.outer(self.main) == (200, 150, 500, 300),
                 what="the window at 200,150 500x300; it is at %r" % (self.outer(self.main),))
        self.exit(process)

    def test_password_prompt_asks_in_its_window_and_again_when_refused(self):
        fill_vhci_status()
        hub = self.hub("--name", "Locked hub", "--serial", "LOCK-1", "--hub-version", "4.1.8", "--device",
                       "1:secret")
        write_config(hubs="127.0.0.1:%d" % hub.port())
        process = self.start()
        hub.wait(READY)
        # The device node is the hub's first child; its menu's first item
        # is "Use this device".
        def asked():
            return self.display.visible(PROMPT)
        def use():
            self.display.activate(self.main)
            for key in ("Home", "Down", "Down", "shift+F10", "Down", "Return"):
                self.display.tool("xdotool", "key", "--clearmodifiers", key)
                time.sleep(0.15)
        deadline = time.monotonic() + WAIT
        while not asked():
            use()
            try:
                wait_for(asked, KEY_EFFECT, "the password prompt")
            except AssertionError:
                self.display.tool("xdotool", "key", "Escape")
                if time.monotonic() > deadline:
                    raise
        prompt = self.managed(asked()[0])
        self.display.shot("desktop-password-prompt")
        # The question stands in the window, not only in its title: the
        # window is wide enough for it.
        first = self.display.geometry(prompt)
        self.assertGreaterEqual(first["WIDTH"], 250)
        self.type_into(prompt, "wrong", secret=True)
        self.press(prompt, "Return", lambda: prompt not in self.display.visible(PROMPT), "the prompt to close")
        wait_log("The hub refused the password given for device 1")
        again = self.managed(wait_for(lambda: self.display.visible(PROMPT), what="the prompt again")[0])
        self.display.shot("desktop-password-refused")
        # The refusal is said in a line of its own: the second prompt is taller.
        self.assertGreater(self.display.geometry(again)["HEIGHT"], first["HEIGHT"])
        self.type_into(again, "secret", secret=True)
        self.press(again, "Return", lambda: not self.display.visible(PROMPT), "the second prompt to close")
        hub.wait("received type 66,", times=2)
        # Taken: the device is attached to the (stand-in) kernel.
        wait_log("(vhci_hcd port")
        self.assertEqual(read(LOG).count("The hub refused the password"), 1)
        self.assertEqual(self.display.visible(PROMPT), [])
        self.exit(process)

    def test_specify_hubs_says_what_is_wrong_and_keeps_the_text(self):
        hub = self.hub("--name", "Added hub", "--serial", "ADD-1")
        write_config()
        process = self.start()
        dialog = self.managed(self.root_menu_item(
            2, lambda: (self.display.visible("Specify Hubs") or [None])[0], "the Specify Hubs dialog"))
        known = [self.main]
        prompt = self.managed(self.press(dialog, "alt+a", lambda: (self.others(known) or [None])[0],
                                         "the prompt for a hub"))
        self.type_into(prompt, "hub1:99999")
        known.append(prompt)
        box = self.managed(self.press(prompt, "Return", lambda: (self.others(known) or [None])[0],
                                      "the box that refuses the entry"))
        self.display.shot("desktop-specify-hubs-refused")
        self.press(box, "Return", lambda: box not in self.display.visible(), "the box to close")
        again = self.managed(wait_for(lambda: (self.others([self.main, box]) or [None])[0],
                                      what="the prompt again"))
        # The prompt holds the typed text.
        self.display.activate(again)
        wait_for(lambda: self.display.tool("xdotool", "key", "--clearmodifiers", "ctrl+a", "ctrl+c")
                 and self.clipboard() == "hub1:99999", what="the typed text kept in the prompt; it holds %r"
                 % self.clipboard())
        self.type_into(again, "127.0.0.1:%d" % hub.port())
        self.press(again, "Return", lambda: again not in self.display.visible(), "the prompt to close")
        hub.wait(READY)
        self.press(dialog, "Escape", lambda: not self.display.visible("Specify Hubs"), "Specify Hubs to close")
        self.exit(process)

    def test_escape_closes_system_messages(self):
        write_config()
        process = self.start()
        control('EVT,<x eventId="41"/>')
        messages = self.managed(wait_for(lambda: (self.display.visible("System Messages") or [None])[0],
                                         what="System Messages"))
        self.press(messages, "Escape", lambda: not self.display.visible("System Messages"),
                   "System Messages to close")
        self.assertIsNone(process.poll())
        self.assertEqual(len(self.display.visible()), 1)
        self.exit(process)


if __name__ == "__main__":
    unittest.main(verbosity=2)
