"""The service front end as a whole program (tests/system/servicefront) on a
private X server, against the real daemon ("qvclient -n") with a hub that
shares devices on command and the fake kernel (vhcifs): the window shows the
daemon's hubs and devices and follows them, use and stop from the window
attach and detach the device in the daemon, the window's configuration
reads and writes are the daemon's, the start-up checks give their texts for
a daemon that is not running, does not answer or is too old, and a daemon
that goes away ends the front end with its message."""

import os
import re
import socket
import subprocess
import threading
import time
import unittest

from desktop import DeskHub, Display, tools_present
from qvsystem import CONFIG, SOCKET_DIR, SOCKET_PATH, WAIT, ClientTestCase, control, read, reap, wait_for
from test_commands import VHCIFS, KernelFiles
from test_dialogs import language_text
from test_hubs import write_config

SERVICEFRONT = os.environ.get("SERVICEFRONT", "")
DESKHUB = os.environ.get("DESKHUB", "")
FRONT_OUTPUT = "/tmp/servicefront.out"

NOT_RUNNING = ("box 0x104 The Quorvanta USB Share Client service is not currently running.\\n\\n"
               "Please install/start the service first")
NO_ANSWER = ("box 0x104 There was an error communicating with the service, please restart the service "
             "(IPC client timeout waiting for server...)")
UPGRADE = "box 0x204 You need to upgrade your client/service to at least version 3.9.7 to use the service GUI"
# The window follows the daemon's poll once a second; a generous bound.
FOLLOW = 10.0
IN_USE = r"Desk Lamp \(.*\) \(In-use by you\)"
ROOT_MENU = ["Auto-Find Hubs", "Specify Hubs...", "Auto-Use All Devices", "Start minimized", "Always On Top",
             "System Messages", "Advanced Settings...", "About", "Exit"]
STATE_WITH_ONE_HUB = ('<state><server><connection connectionId="1" serverName="scripted" hostname="scripted-host" '
                      'serverSerial="S-1" state="3" host="127.0.0.1" port="7575"/></server></state>')
# The toolkit's exit status when the application's start refuses.
REFUSED = 255
# The control channel's own timeout for a silent server, and some room.
SILENT_BOUND = 15 + WAIT


class ScriptedService:
    """A control socket at the daemon's path whose answers the test chooses:
    a command mapped to None is read and never answered."""

    def __init__(self, answers):
        self.answers = answers
        self.received = []
        os.makedirs(SOCKET_DIR, mode=0o700, exist_ok=True)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(SOCKET_PATH)
        self.listener.listen(8)
        self.held = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                peer, _ = self.listener.accept()
            except OSError:
                return
            data = b""
            while not data.endswith(b"\x04"):
                chunk = peer.recv(4096)
                if not chunk:
                    break
                data += chunk
            command = data.rstrip(b"\x04").decode()
            self.received.append(command)
            answer = self.answers.get(command, 'ERROR: Unknown IPC request "%s"' % command)
            if answer is None:
                self.held.append(peer)
                continue
            peer.sendall(answer.encode())
            peer.close()

    def close(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)  # wakes the accepting thread
        except OSError:
            pass
        self.listener.close()
        self.thread.join(WAIT)
        for peer in self.held:
            peer.close()
        os.unlink(SOCKET_PATH)


@unittest.skipUnless(tools_present() and SERVICEFRONT and DESKHUB and VHCIFS,
                     "needs Xvfb, xdotool, imagemagick, servicefront, deskhub and vhcifs")
class ServiceFrontEndTest(ClientTestCase):

    @classmethod
    def setUpClass(cls):
        cls.display = Display(11)

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        super().setUp()
        self.window = None
        self.front = None
        self.deskhub = None
        self.kernel = None

    def tearDown(self):
        if self.front and self.front.poll() is None:
            self.front.kill()
            self.front.wait(WAIT)
        super().tearDown()
        if self.deskhub:
            self.deskhub.end()
        if self.kernel:
            self.kernel.end()

    # --- the daemon and the front end -----------------------------------

    def start_service(self, general=None):
        """The daemon with deskhub as its manual hub and the fake kernel."""
        self.kernel = KernelFiles(self)
        self.deskhub = DeskHub(DESKHUB, "service")
        values = {"HideMenuItems": "", "Language": "EN-US"}
        values.update(general or {})
        write_config({"Settings": {"ManualHubs": "127.0.0.1:%d" % self.deskhub.port()}, "General": values})
        pid = self.start_daemon()
        self.deskhub.wait("client ready")
        return pid

    def start_front(self):
        self.front_out = open(FRONT_OUTPUT, "w")
        self.addCleanup(self.front_out.close)
        self.front = subprocess.Popen([SERVICEFRONT], env=self.display.env(), stdout=self.front_out,
                                      stderr=subprocess.STDOUT)
        return self.front

    def front_output(self):
        return read(FRONT_OUTPUT)

    def wait_front(self, text, bound=WAIT):
        return wait_for(lambda: text in self.front_output(), bound,
                        "%r from the front end; it printed:\n%s" % (text, self.front_output()))

    def main_window(self):
        self.window = self.display.main_window()
        return self.window

    def close_box(self, bound=WAIT, refused=False):
        """The message box the front end printed: seen as a window of the
        product's title, closed with its OK button; the front end ends (a
        refused start as the toolkit ends it, the exit handling with 0)."""
        box = wait_for(lambda: [w for w in self.display.visible() if w != self.window], bound, "the message box")[0]
        self.display.shot("service-front-box")
        self.display.keys(box, "Return")
        self.wait_front("box closed")
        self.assertEqual(self.front.wait(WAIT), REFUSED if refused else 0)

    # --- the window --------------------------------------------------------

    ROW_HEIGHT = 23
    FIRST_ROW = 13

    def row_extents(self):
        """Where the label of each row of the tree ends (its text, or the
        selection around it), from the left edge, for the rows from the top
        that hold one; the row's label, not its colours, decides."""
        width, height, pixels = self.display.capture(self.window)
        extents = []
        if len(pixels) < 3 * width * height:  # no picture (the window is changing)
            return extents
        for row in range(height // self.ROW_HEIGHT):
            top = self.FIRST_ROW + row * self.ROW_HEIGHT - 6
            if top + 12 > height:
                break
            extent = 0
            for y in range(top, top + 12):
                line = pixels[3 * width * y:3 * width * (y + 1)]
                for x in range(min(width - 30, 400), extent, -1):
                    if sum(line[3 * x:3 * x + 3]) < 700:  # not the white ground
                        extent = x
                        break
            if extent < 90:  # shorter than any label, right of its icon
                break
            extents.append(extent)
        return extents

    def wait_rows(self, count, bound=WAIT):
        wait_for(lambda: len(self.row_extents()) == count, bound,
                 "%d rows in the tree (now %d)" % (count, len(self.row_extents())))

    def wait_label(self, row, longer_than=None, shorter_than=None, bound=FOLLOW):
        """Waits for the label of a row to grow or shrink by more than a few
        characters; returns its new extent."""
        def changed():
            extents = self.row_extents()
            if len(extents) <= row:
                return None
            extent = extents[row]
            if longer_than is not None and extent <= longer_than + 40:
                return None
            if shorter_than is not None and extent >= shorter_than - 40:
                return None
            return extent
        return wait_for(changed, bound, "the label of row %d to change (%r)" % (row, self.row_extents()))

    def root_menu(self, item):
        """The root node's menu, and its item."""
        self.popup(0, *(["Down"] * (ROOT_MENU.index(item) + 1)), "Return")

    def popup(self, row, *keys):
        """Right-clicks a row of the tree and picks an item of its menu."""
        self.display.click(self.window, 110, self.FIRST_ROW + row * self.ROW_HEIGHT, 3)
        for key in keys:
            time.sleep(0.2)  # the menu takes one key before the next
            self.display.tool("xdotool", "key", key)

    def listed(self, pattern):
        return wait_for(lambda: re.search(pattern, control("LIST").stdout),
                        what="%r in the daemon's LIST:\n%s" % (pattern, control("LIST").stdout))

    # --- the cases -----------------------------------------------------

    def test_window_follows_the_daemon_and_uses_its_devices(self):
        self.start_service()
        self.start_front()
        self.main_window()
        self.wait_rows(2, FOLLOW)  # the root and the daemon's hub
        self.deskhub.send("add 1 Desk Lamp")
        self.wait_rows(3, FOLLOW)
        self.deskhub.send("add 2 Scanner")
        self.wait_rows(4, FOLLOW)
        self.display.shot("service-front-two-devices")

        # Use this device, from the window: the daemon binds it at the hub
        # and attaches it to the kernel, and the window shows it in use.
        free = self.row_extents()[2]
        self.popup(2, "Down", "Return")
        self.deskhub.wait("got 25 1")
        self.kernel.wait("attached port")
        self.kernel.wait("device descriptor: 12 01")
        self.listed(IN_USE)
        in_use = self.wait_label(2, longer_than=free)  # "(In use by you)"
        self.display.shot("service-front-in-use")

        # The same item now stops using it: detached in the daemon.
        self.popup(2, "Down", "Return")
        self.deskhub.wait("got 35 1")
        self.kernel.wait("detached port")
        wait_for(lambda: not re.search(IN_USE, control("LIST").stdout), what="the device free in the daemon")
        self.wait_label(2, shorter_than=in_use)

        # A device that goes, and the hub itself.
        self.deskhub.send("remove 2")
        self.wait_rows(3, FOLLOW)
        self.deskhub.end()
        self.deskhub = None
        self.wait_rows(1, FOLLOW)
        self.assertIsNone(self.front.poll())
        self.assertNotIn("box ", self.front_output())

    def test_configuration_is_the_daemons(self):
        pid = self.start_service({"Language": "FR-FR", "MainFrameWidth": "640", "MainFrameHeight": "480"})
        self.start_front()
        self.main_window()
        self.wait_rows(2, FOLLOW)
        # Read at the start: the window's size and language.
        geometry = self.display.geometry(self.window)
        self.assertTrue(600 <= geometry["WIDTH"] <= 640 and 430 <= geometry["HEIGHT"] <= 480, geometry)
        self.root_menu("About")
        about = wait_for(lambda: self.display.visible(language_text("FR-FR", "ABOUT_DIALOG_TITLE")),
                         what="the About dialog in French")[0]
        self.display.keys(about, "Escape")
        wait_for(lambda: not self.display.visible(language_text("FR-FR", "ABOUT_DIALOG_TITLE")),
                 what="the About dialog to close")

        # Written: Always On Top from the root menu, and the size.
        self.assertEqual(control("CONFIG_READ_BOOL,/General/AlwaysOnTop,0").stdout, "FALSE\n")
        self.root_menu("Always On Top")
        wait_for(lambda: control("CONFIG_READ_BOOL,/General/AlwaysOnTop,0").stdout == "TRUE\n",
                 what="Always On Top in the daemon's configuration")
        self.display.tool("xdotool", "windowsize", str(self.window), "800", "600")
        wait_for(lambda: int(control("CONFIG_READ_LONG,/General/MainFrameWidth,0").stdout) > 700,
                 what="the new width in the daemon's configuration")
        # Exit from the window ends the front end; the daemon goes on.
        self.root_menu("Exit")
        self.assertEqual(self.front.wait(WAIT), 0)
        self.assertNotIn("box ", self.front_output())
        self.assertEqual(control("IS SERVICE").stdout, "TRUE\n")
        self.assertEqual(control("EXIT").stdout, "OK\n")
        self.assertEqual(reap(pid), 0)
        self.assertRegex(read(CONFIG), re.compile(r"^AlwaysOnTop=(1|true)$", re.M | re.I))

    def test_start_up_checks(self):
        table = [
            ("not running", None, NOT_RUNNING, WAIT),
            ("silent", {"IS SERVICE": None}, NOT_RUNNING, SILENT_BOUND),
            ("silent on VERSION", {"IS SERVICE": "TRUE", "VERSION": None}, NO_ANSWER, SILENT_BOUND),
            ("old", {"IS SERVICE": "TRUE", "VERSION": "3.9.6"},
             UPGRADE + ". The service is running 3.9.6", WAIT),
            ("without VERSION", {"IS SERVICE": "TRUE"},
             UPGRADE + ' (ERROR: Unknown IPC request "VERSION")', WAIT),
        ]
        for name, answers, box, bound in table:
            with self.case(service=name):
                service = ScriptedService(answers) if answers is not None else None
                try:
                    self.start_front()
                    self.wait_front("box ", bound)
                    self.close_box(refused=True)
                    boxes = [line for line in self.front_output().splitlines() if line.startswith("box ")]
                    self.assertEqual(boxes, [box, "box closed"])
                    wait_for(lambda: not self.display.windows_named(), what="no window left")
                finally:
                    if service:
                        service.close()

        # An instance that is not a service is asked to show its window, and
        # the front end ends without a box.
        service = ScriptedService({"IS SERVICE": "FALSE", "SHOW": "OK"})
        try:
            self.start_front()
            self.assertEqual(self.front.wait(WAIT), REFUSED)
            self.assertEqual(service.received, ["IS SERVICE", "SHOW"])
            self.assertNotIn("box ", self.front_output())
        finally:
            service.close()

    def test_a_state_that_does_not_parse_is_skipped(self):
        service = ScriptedService({"IS SERVICE": "TRUE", "VERSION": "5.2.3", "GET CLIENT STATE": "FAILED",
                                   "CONFIG_READ_STRING,/General/Language,ZH-CN": "EN-US",
                                   "CONFIG_READ_BOOL,/General/AutoExpandTree,1": "TRUE"})
        self.addCleanup(service.close)
        self.start_front()
        self.main_window()
        wait_for(lambda: service.received.count("GET CLIENT STATE") >= 3, what="three polls")
        self.wait_front("Parsing polling xml failed (FAILED)")
        # Logged, not shown: no box, no window of the toolkit's log.
        self.assertEqual(self.display.visible(".+"), [self.window])
        self.assertIsNone(self.front.poll())
        self.assertNotIn("box ", self.front_output())
        # The next state that parses is shown.
        service.answers["GET CLIENT STATE"] = STATE_WITH_ONE_HUB
        self.wait_rows(2, FOLLOW)
        # Closing the window ends the front end: nothing could show it again.
        self.display.keys(self.window, "alt+F4")
        self.assertEqual(self.front.wait(WAIT), 0)

    def test_killing_the_daemon_ends_the_front_end(self):
        pid = self.start_service()
        self.start_front()
        self.main_window()
        self.wait_rows(2, FOLLOW)
        os.kill(pid, 9)
        reap(pid)
        self.wait_front("box 0x204 Polling service failed (", FOLLOW)
        self.close_box()
        self.assertRegex(self.front_output(), r"box 0x204 Polling service failed \(.+\)\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
