"""The hub administration dialog in the real program, on a private X server
with a window manager, against hub simulators that offer administration.
The dialog is asked for from the hub's Properties, and over the control
channel ("EVT" naming the hub's connection); the password is typed into the
real prompt, and the dialog's
buttons are pressed by their mnemonics: configuration is read and written,
the administrator password is changed (and unlocks the next dialog),
a file goes up and another comes down in chunks through the real file
dialogs, and the hostile cases (scripts that never end, recurse without end
or grow without end, an answer from another hub, an answer naming no plain
function, a block that is not XML, file functions on paths nobody chose)
each end with their log line while the client keeps answering.  The hub's
own output shows each request as it deciphered it, so what went over the
wire was enciphered with the password."""

import os
import re
import shutil
import time
import unittest

from desktop import Display, start_desktop, tools_present, toolkit_trouble
from qvsystem import CONFIG, LOG, WAIT, ClientTestCase, control, read, wait_for
from test_hubs import READY, Hub

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "admin")
PASSWORD = "open sesame 42"
NEW_PASSWORD = "changed pass 7"  # what the dialog's script sets
FILES = "/tmp/hubfiles"
UPLOAD = "/tmp/upload.bin"
DOWNLOAD = "/tmp/download.bin"
KEEP = "/tmp/keep.bin"
PROMPT = "Enter Password"
# Script failures and refusals need a step budget's worth of interpreter
# time at most; a sanitizer build is slower.
SCRIPT_WAIT = 3 * WAIT


def title(hub_name):
    return "Skyvault Configuration for " + hub_name


def log_since(mark):
    return read(LOG)[mark:]


@unittest.skipUnless(tools_present(), "needs Xvfb, xdotool, xwininfo and imagemagick")
class AdminDialogTest(ClientTestCase):

    @classmethod
    def setUpClass(cls):
        cls.display = Display(number=11)

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        super().setUp()
        shutil.rmtree(FILES, ignore_errors=True)
        os.makedirs(FILES)
        for path in (UPLOAD, DOWNLOAD, KEEP):
            if os.path.exists(path):
                os.unlink(path)
        self.hubs = {}

    def tearDown(self):
        super().tearDown()
        for hub in self.hubs.values():
            hub.end()

    # --- the program and its hubs ------------------------------------------

    def start(self, general="", **hubs):
        """One hub simulator per name (its extra arguments as value), then
        the desktop with all of them as manual hubs; `general` holds more
        lines of the configuration's General group."""
        for name, extra in hubs.items():
            self.hubs[name] = Hub("--name", name, *extra)
        with open(CONFIG, "w") as f:
            f.write("[Settings]\nManualHubs=%s\n[Transport]\nPingInterval=1\n" %
                    ",".join("127.0.0.1:%d" % h.port() for h in self.hubs.values()))
            if general:
                f.write("[General]\n" + general)
        self.process = start_desktop(self.display)
        self.main = self.display.main_window()
        for hub in self.hubs.values():
            hub.wait(READY)

    def connection_id(self, hub_name):
        state = control("GET CLIENT STATE").stdout
        match = re.search(r'<connection connectionId="(\d+)"[^>]* serverName="%s"' % re.escape(hub_name), state)
        self.assertIsNotNone(match, state)
        return int(match.group(1))

    def responsive(self):
        """The control channel still answers, so the main loop runs."""
        listing = control("LIST").stdout
        self.assertIn("below are the available devices", listing)
        self.assertIsNone(self.process.poll())

    def window(self, name):
        return wait_for(lambda: self.display.visible(name), bound=SCRIPT_WAIT,
                        what="the window %r" % name)[-1]

    def gone(self, name):
        wait_for(lambda: not self.display.visible(name), what="the window %r to close" % name)

    def ask_for_dialog(self, hub_name, password):
        """Asks the hub for its dialog over the control channel and answers
        the password prompt."""
        hub = self.hubs[hub_name]
        asked = hub.output().count("received type 54,")
        self.assertEqual(control('EVT,<QualifiedAddressPayload eventId="65" address="0" connectionId="%d"/>' %
                                 self.connection_id(hub_name)).stdout, "OK\n")
        hub.wait("received type 54,", times=asked + 1)
        self.answer_prompt(password)

    def answer_prompt(self, password):
        prompt = self.window(PROMPT)
        time.sleep(0.3)
        self.display.activate(prompt)
        self.display.tool("xdotool", "type", "--delay", "20", password)
        self.display.keys(prompt, "Return")
        self.gone(PROMPT)

    def press(self, dialog, key):
        self.display.keys(dialog, "alt+" + key)

    def status(self, text, mark=0):
        self.logged("admin test: " + text, mark)

    def logged(self, text, mark=0):
        wait_for(lambda: text in log_since(mark), bound=SCRIPT_WAIT,
                 what="%r in the log:\n%s" % (text, log_since(mark)[-3000:]))

    def choose_file(self, chooser_title, path):
        """Types a whole path into the real file dialog and confirms it."""
        chooser = self.window(chooser_title)
        time.sleep(0.5)
        if chooser_title == "Select File":
            self.display.keys(chooser, "ctrl+l")
        else:
            self.display.keys(chooser, "ctrl+a")
        self.display.tool("xdotool", "type", "--delay", "10", path)
        time.sleep(0.3)
        self.display.keys(chooser, "Return")
        self.gone(chooser_title)

    def exit_client(self):
        self.assertEqual(control("EXIT").stdout, "OK\n")
        self.assertEqual(self.process.wait(WAIT), 0)
        self.assertEqual(toolkit_trouble(read(LOG)), [])
        # The password never reaches the log or the configuration.
        for password in (PASSWORD, NEW_PASSWORD):
            self.assertNotIn(password, read(LOG))
            self.assertNotIn(password, read(CONFIG))

    # --- the cases ------------------------------------------------------------

    def test_the_right_password_opens_a_dialog_that_drives_the_hub(self):
        download = os.urandom(5000)  # five of the hub's 1024-byte chunks
        with open(os.path.join(FILES, "big.bin"), "wb") as f:
            f.write(download)
        upload = os.urandom(3000) + bytes(range(256))
        with open(UPLOAD, "wb") as f:
            f.write(upload)
        self.start(**{"Admin hub": ["--admin", PASSWORD, os.path.join(DATA, "dialog.xrc"), "--admin-files", FILES]})
        hub = self.hubs["Admin hub"]

        # A wrong password: refused with its message, and no dialog.
        self.ask_for_dialog("Admin hub", "not the password")
        box = wait_for(lambda: [w for w in self.display.visible() if w != self.main],
                       what="the message box")[-1]
        self.logged("The administrator password entered for hub Admin hub is not correct")
        self.display.shot("admin-wrong-password")
        self.display.keys(box, "Return")
        wait_for(lambda: self.display.visible() == [self.main], what="the message box to close")
        self.assertEqual(self.display.visible(title("Admin hub")), [])
        self.assertNotIn("admin request:", hub.output())
        self.responsive()

        # The right one: the dialog is built and its script runs.
        mark = len(read(LOG))
        self.ask_for_dialog("Admin hub", PASSWORD)
        dialog = self.window(title("Admin hub"))
        self.status("script ready on 5.2.3", mark)
        time.sleep(0.3)
        self.display.shot("admin-dialog")

        # Configuration written, then read back through the hub's answer.
        self.press(dialog, "w")
        self.status("wrote ok", mark)
        hub.wait('admin request: "set:name" answer to "wrote", %d argument bytes' % len("Grüße vom Hub".encode()))
        self.press(dialog, "r")
        self.status("read Grüße vom Hub", mark)
        hub.wait('admin request: "get:name" answer to "gotValue"')
        # Each request went as an EncryptedRequest (56) and was deciphered
        # by the hub with the password.
        self.assertGreaterEqual(hub.output().count("received type 56,"), 2)

        # A file up in puts of 1024 bytes, each after the hub stored the last.
        self.press(dialog, "u")
        self.choose_file("Select File", UPLOAD)
        self.status("uploaded %d bytes" % len(upload), mark)
        with open(os.path.join(FILES, "up.bin"), "rb") as f:
            self.assertEqual(f.read(), upload)
        self.assertEqual(hub.output().count('admin request: "put:up.bin"'), 4)

        # A file down in the hub's chunks, compared byte for byte.
        self.press(dialog, "d")
        self.choose_file("Save File", DOWNLOAD)
        self.status("downloaded %d bytes" % len(download), mark)
        with open(DOWNLOAD, "rb") as f:
            self.assertEqual(f.read(), download)
        self.assertEqual(hub.output().count('admin request: "chunk:big.bin"'), 6)
        self.responsive()

        # A new password goes to the hub under the old one; the next request
        # already travels under the new one.
        self.press(dialog, "p")
        self.status("password is now 14 bytes long", mark)
        hub.wait("received type 69,")
        self.press(dialog, "r")
        hub.wait('admin request: "get:name" answer to "gotValue"', times=2)
        wait_for(lambda: log_since(mark).count("admin test: read Grüße vom Hub") == 2, what="the second read")

        # The window manager's close ends the dialog; asking again builds it
        # anew under the same names, now unlocked by the new password.
        self.display.keys(dialog, "alt+F4")
        self.gone(title("Admin hub"))
        self.responsive()
        mark = len(read(LOG))
        self.ask_for_dialog("Admin hub", NEW_PASSWORD)
        dialog = self.window(title("Admin hub"))
        self.status("script ready on 5.2.3", mark)
        self.display.keys(dialog, "alt+F4")
        self.gone(title("Admin hub"))
        self.exit_client()

    def test_hostile_scripts_and_answers_end_with_a_log_line_and_the_client_answers(self):
        with open(KEEP, "wb") as f:
            f.write(b"keep me")
        dialog_file = os.path.join(DATA, "dialog.xrc")
        self.start(**{
            "Admin hub": ["--admin", PASSWORD, dialog_file, "--admin-files", FILES],
            # Sends an answer for the other hub's dialog after every ping.
            "Stray hub": ["--admin", PASSWORD, dialog_file, "--unasked-answer", "gotValue", "from the stray hub"],
            "Broken hub": ["--admin", PASSWORD, os.path.join(DATA, "broken.xrc")],
            "Looping hub": ["--admin", PASSWORD, os.path.join(DATA, "setup-loop.xrc")],
        })

        # Blocks that build no dialog.
        for hub_name, error in (("Broken hub", "serverAdmin failed to load, did you enter the correct password?"),
                                ("Looping hub", "scriptDialogSetup caught script exception")):
            with self.subTest(hub=hub_name):
                mark = len(read(LOG))
                self.ask_for_dialog(hub_name, PASSWORD)
                self.logged(error, mark)
                self.assertEqual(self.display.visible(title(hub_name)), [])
                self.responsive()

        # A hub that sends its dialog unasked is not listened to: the stray
        # hub's answers so far found no dialog at all.
        self.assertIn("sent an unasked answer", self.hubs["Stray hub"].output())

        mark = len(read(LOG))
        self.ask_for_dialog("Admin hub", PASSWORD)
        dialog = self.window(title("Admin hub"))
        self.status("script ready on 5.2.3", mark)
        time.sleep(0.3)

        # Scripts that never end, recurse or grow: each call fails alone.
        for key, error in (("l", "buttonClicked (loopButton) script failed, "),
                           ("c", "buttonClicked (recurseButton) script failed, "),
                           ("g", "buttonClicked (growButton) script failed, ")):
            with self.subTest(button=key):
                before = len(read(LOG))
                self.press(dialog, key)
                self.logged(error, before)
                self.responsive()
                self.assertEqual(self.display.visible(title("Admin hub")), [dialog])

        # An answer naming code instead of a function is refused.
        before = len(read(LOG))
        self.press(dialog, "n")
        self.logged("handleRemoteExecResponse refused an answer naming no plain function name", before)
        self.assertNotIn("admin test: injected", read(LOG))

        # File functions on a path no file dialog returned touch nothing.
        self.press(dialog, "s")
        self.status("sneak false 0 false []", mark)
        self.logged("a path that no file dialog of this administration dialog returned", mark)
        with open(KEEP, "rb") as f:
            self.assertEqual(f.read(), b"keep me")

        # The stray hub's answers reach the open dialog and are turned away.
        stray = self.hubs["Stray hub"].output().count("sent an unasked answer")
        self.hubs["Stray hub"].wait("sent an unasked answer", times=stray + 2)
        self.logged("handleRemoteExecResponse ignored an answer from another hub's connection", mark)
        self.assertNotIn("from the stray hub", read(LOG))
        self.responsive()

        self.display.keys(dialog, "alt+F4")
        self.gone(title("Admin hub"))
        self.exit_client()

    def test_a_dialog_that_holds_memory_without_end_is_closed_and_the_client_answers(self):
        self.start(general="AdminDialogMemoryMiB=64\n",
                   **{"Admin hub": ["--admin", PASSWORD, os.path.join(DATA, "budget.xrc")]})
        hub = self.hubs["Admin hub"]
        # Tokenizers and list items made without end in one click, and
        # values kept in a global over the hub's answers, one after another.
        for key, error in (("t", "buttonClicked (tokensButton) script failed, "),
                           ("i", "buttonClicked (itemsButton) script failed, "),
                           ("k", "handleRemoteExecResponse script failed, ")):
            with self.subTest(button=key):
                mark = len(read(LOG))
                self.ask_for_dialog("Admin hub", PASSWORD)
                dialog = self.window(title("Admin hub"))
                self.status("script ready on 5.2.3", mark)
                time.sleep(0.3)
                self.press(dialog, key)
                self.logged(error + 'Error: "Memory limit reached"', mark)
                self.logged("The administration dialog's script went over its memory budget of 64 MiB; "
                            "the dialog is closed", mark)
                self.gone(title("Admin hub"))
                self.responsive()
        # The answers each kept 8 MiB: a few fit, then the dialog ended.
        kept = re.findall(r"admin test: kept (\d+)", read(LOG))
        self.assertTrue(kept and 3 <= int(kept[-1]) < 8, kept)
        self.assertGreaterEqual(hub.output().count('admin request: "get:x" answer to "keepMore"'), 3)
        self.exit_client()

    def test_an_unusable_new_password_is_refused_before_sending(self):
        self.start(**{"Admin hub": ["--admin", PASSWORD, os.path.join(DATA, "budget.xrc")]})
        mark = len(read(LOG))
        self.ask_for_dialog("Admin hub", PASSWORD)
        dialog = self.window(title("Admin hub"))
        self.status("script ready on 5.2.3", mark)
        time.sleep(0.3)
        self.press(dialog, "p")
        self.status("refused: SetAdminPassword: a password must be 4 to 56 bytes long", mark)
        self.status("password is %d bytes long" % len(PASSWORD), mark)
        # Nothing went to the hub: it still has its password.
        self.assertNotIn("received type 69,", self.hubs["Admin hub"].output())
        self.display.keys(dialog, "alt+F4")
        self.gone(title("Admin hub"))
        self.exit_client()

    def test_the_cipher_vector_setting_decides_which_hubs_the_dialog_deciphers(self):
        vector = "0123456789abcdef"
        dialog_file = os.path.join(DATA, "dialog.xrc")
        self.start(general="AdminCipherIV=%s\n" % vector, **{
            "Own vector hub": ["--admin", PASSWORD, dialog_file, "--admin-iv", vector],
            "Built-in vector hub": ["--admin", PASSWORD, dialog_file],
        })
        # Under the setting's vector the hub that shares it is administered...
        mark = len(read(LOG))
        self.ask_for_dialog("Own vector hub", PASSWORD)
        dialog = self.window(title("Own vector hub"))
        self.status("script ready on 5.2.3", mark)
        time.sleep(0.3)
        self.press(dialog, "w")
        self.status("wrote ok", mark)
        self.display.keys(dialog, "alt+F4")
        self.gone(title("Own vector hub"))
        # ...and the one with the built-in vector no longer deciphers.
        mark = len(read(LOG))
        self.ask_for_dialog("Built-in vector hub", PASSWORD)
        self.logged("serverAdmin failed to load, did you enter the correct password?", mark)
        self.assertEqual(self.display.visible(title("Built-in vector hub")), [])
        self.responsive()
        self.exit_client()

    def test_the_properties_configure_button_asks_for_the_dialog(self):
        self.start(**{"Admin hub": ["--admin", PASSWORD, os.path.join(DATA, "dialog.xrc")]})
        # The hub's node (the first under the root), its menu, "Properties".
        self.display.click(self.main, 40, 10)
        time.sleep(0.3)
        self.display.keys(self.main, "Home", "Down", "shift+F10")
        time.sleep(0.3)
        self.display.keys(self.main, "Down", "Down", "Down", "Return")
        properties = self.window("Server Properties")
        time.sleep(0.3)
        mark = len(read(LOG))
        self.display.keys(properties, "alt+o")
        self.gone("Server Properties")
        self.answer_prompt(PASSWORD)
        dialog = self.window(title("Admin hub"))
        self.status("script ready on 5.2.3", mark)
        self.display.keys(dialog, "alt+F4")
        self.gone(title("Admin hub"))
        self.exit_client()

    def test_a_request_that_names_no_hub_is_refused(self):
        self.start(**{"Admin hub": ["--admin", PASSWORD, os.path.join(DATA, "dialog.xrc")]})
        self.assertEqual(control('EVT,<QualifiedAddressPayload eventId="65" address="0" connectionId="0"/>').stdout,
                         "ERROR: Event 65 needs a connectionId\n")
        self.assertEqual(control('EVT,<StringPayload eventId="65" string="1"/>').stdout,
                         "ERROR: Event 65 needs a connectionId\n")
        self.responsive()
        self.assertNotIn("received type 54,", self.hubs["Admin hub"].output())
        self.exit_client()


if __name__ == "__main__":
    unittest.main(verbosity=2)
