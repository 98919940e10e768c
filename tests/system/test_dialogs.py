"""The desktop's dialogs in the real program under a private X server, with
hub simulators: each opens from its menu item, the settings dialog saves with
its minimums and restarts the program with the same arguments, the
reverse-client and ignore dialogs edit the hubs' lists, the statistics window
draws two hubs' latencies, and the System Messages window shows, copies and
clears the log.  Keys go to the window under the pointer (there is no window
manager), so each step points at the window it types into."""

import os
import re
import shutil
import subprocess
import time
import unittest

from qvsystem import (CONFIG, LOG, QVCLIENT, WAIT, ClientTestCase, alive, control, read, running_instances,
                      wait_for, wait_log)
from desktop import fill_vhci_status
from test_hubs import Hub, write_config

DISPLAY = ":9"
TITLE = "Quorvanta USB Share Client"
SHOTS = os.environ.get("QV_SHOTS_DIR", "")
CLIENT_OUTPUT = "/tmp/client.out"

ROOT_MENU = ["Auto-Find Hubs", "Specify Hubs...", "Auto-Use All Devices", "Start minimized", "Always On Top",
             "System Messages", "Advanced Settings...", "About", "Exit"]
HUB_MENU = ["Auto-Use all on this Hub", "Reverse Clients...", "Properties"]


LANGUAGES = ["EN-US", "ZH-CN", "FR-FR", "RU-RU", "DE-DE", "IT-IT", "ES-AR"]
LANGUAGE_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "language.txt")


def language_text(code, key):
    """The text of key in the section code of the language table."""
    section = None
    with open(LANGUAGE_TABLE, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if "=" not in line:
                section = line.strip() or section
            elif section == code and line.split("=", 1)[0].strip() == key:
                return line.split("=", 1)[1].strip()
    raise AssertionError("no %s in %s" % (key, code))


def env():
    e = dict(os.environ, DISPLAY=DISPLAY, NO_AT_BRIDGE="1", GTK_A11Y="none", GDK_BACKEND="x11")
    e.pop("WAYLAND_DISPLAY", None)
    return e


def x(*args, check=True):
    result = subprocess.run(list(args), capture_output=True, text=True, timeout=WAIT, env=env())
    if check and result.returncode != 0:
        raise AssertionError("%s failed: %s" % (" ".join(args), result.stderr))
    return result.stdout


def xdo(*args):
    return x("xdotool", *[str(a) for a in args])


def windows():
    return x("xwininfo", "-root", "-tree", check=False)


def visible_windows(title):
    """Ids of the viewable top-level windows with exactly that title (read
    from the tree of windows, so titles in any script match)."""
    ids = re.findall(r'^\s+(0x[0-9a-f]+) "%s":' % re.escape(title), windows(), re.M)
    return [i for i in ids if "IsViewable" in x("xwininfo", "-id", i, check=False)]


def window_id(title):
    """The visible top-level window with exactly that title."""
    def find():
        found = visible_windows(title)
        return str(int(found[-1], 16)) if found else None
    return wait_for(find, what="the window %r; windows:\n%s" % (title, windows()))


def gone(title):
    wait_for(lambda: not visible_windows(title), what="the window %r to close" % title)


def point_at(wid, dx=20, dy=20):
    xdo("mousemove", "--window", wid, dx, dy)
    time.sleep(0.05)


def keys(wid, *names):
    point_at(wid)
    for name in names:
        xdo("key", "--clearmodifiers", name)
        time.sleep(0.05)


def type_text(wid, text):
    point_at(wid)
    xdo("type", "--delay", "20", text)


def shot(name, wid="root"):
    if not SHOTS:
        return
    os.makedirs(SHOTS, exist_ok=True)
    x("import", "-display", DISPLAY, "-window", wid, os.path.join(SHOTS, name + ".png"))


def capture(wid):
    """The window's pixels: width, height and the RGB bytes."""
    geometry = xdo("getwindowgeometry", "--shell", wid)
    width = int(re.search(r"WIDTH=(\d+)", geometry).group(1))
    height = int(re.search(r"HEIGHT=(\d+)", geometry).group(1))
    raw = subprocess.run(["import", "-display", DISPLAY, "-window", wid, "-depth", "8", "rgb:-"],
                         capture_output=True, timeout=WAIT, env=env()).stdout
    return width, height, raw


def rows_of(width, height, pixels, colour, x0, x1, y0=0, y1=None, each_pixel=False):
    """Rows holding that colour between columns x0 and x1 (and rows y0..y1);
    with each_pixel, a row once for every pixel of that colour in it."""
    found = []
    for y in range(y0, y1 if y1 is not None else height):
        line = pixels[3 * width * y:3 * width * (y + 1)]
        hits = sum(1 for xx in range(x0, min(x1, width)) if tuple(line[3 * xx:3 * xx + 3]) == colour)
        found.extend([y] * (hits if each_pixel else min(hits, 1)))
    return found


def frame_top(width, height, pixels, x0, x1):
    """The graph frame's top edge: the first row that is black all the way
    from column x0 to x1; None when there is none (yet)."""
    for y in range(height):
        line = pixels[3 * width * y:3 * width * (y + 1)]
        if all(tuple(line[3 * xx:3 * xx + 3]) == (0, 0, 0) for xx in range(x0, min(x1, width))):
            return y
    return None


def lowest_point(rows):
    """The row of a line's lowest point: its smallest latency.  A hub that
    holds each ping's answer back for a time is never measured below that
    time, whatever the load; a busy machine only adds to a sample (a spike),
    so the lowest point of the quick hub's line stays below the slow hub's
    as long as one of its samples came in time."""
    return max(rows)


def clipboard():
    return x("xclip", "-o", "-selection", "clipboard", check=False)


@unittest.skipUnless(all(shutil.which(t) for t in ("Xvfb", "xwininfo", "xdotool", "xclip")),
                     "needs Xvfb, xwininfo, xdotool and xclip")
class DialogsTest(ClientTestCase):

    @classmethod
    def setUpClass(cls):
        cls.xserver = subprocess.Popen(["Xvfb", DISPLAY, "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists("/tmp/.X11-unix/X9") and "root window" in windows(), what="the X server")

    @classmethod
    def tearDownClass(cls):
        cls.xserver.kill()
        cls.xserver.wait(WAIT)

    def start_hubs(self):
        self.fast = Hub("--name", "Fast hub", "--serial", "FAST-1", "--ping-delay", "20",
                        "--reverse-clients", "10.0.0.7:17627,10.0.0.8:17627", "--ignored", "04b4/1005/ABC,0781/5567")
        self.slow = Hub("--name", "Slow hub", "--serial", "SLOW-2", "--ping-delay", "400",
                        "--reverse-clients", "192.168.5.5:17627", "--ignored", "1111/2222")
        for hub in (self.fast, self.slow):
            self.addCleanup(hub.end)
        return self.fast.port(), self.slow.port()

    def start_client(self, *extra, hubs=True, settings=None, log_file=True):
        values = {"Settings": {}, "General": {"HideMenuItems": "", "Language": "EN-US"},
                  "Transport": {"PingInterval": "1"}}
        if hubs:
            ports = self.start_hubs()
            values["Settings"]["ManualHubs"] = ",".join("127.0.0.1:%d" % p for p in ports)
        for section, entries in (settings or {}).items():
            values.setdefault(section, {}).update(entries)
        write_config(values)
        self.args = [QVCLIENT, "-e", "-c", CONFIG] + (["-l", LOG] if log_file else []) + list(extra)
        output = open(CLIENT_OUTPUT, "w")
        process = subprocess.Popen(self.args, env=env(), stdout=output, stderr=subprocess.STDOUT)
        self.addCleanup(output.close)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        if log_file:
            wait_log("IPC available at /tmp/qvclient")
        else:
            wait_for(lambda: os.path.exists("/tmp/qvclient"), what="the control channel")
        self.main = window_id(TITLE)
        if hubs:
            self.fast.wait("client hello received")
            self.slow.wait("client hello received")
        return process

    def click_tree(self):
        """A click on the root node gives the tree the keyboard."""
        point_at(self.main, 40, 10)
        xdo("click", 1)
        time.sleep(0.2)

    def root_menu(self, item):
        """Opens the root menu with Shift+F10 over the tree and picks item."""
        self.click_tree()
        keys(self.main, "Home", "shift+F10")
        time.sleep(0.3)
        keys(self.main, *(["Down"] * (ROOT_MENU.index(item) + 1)), "Return")

    def hub_menu(self, position, item):
        """The menu of the position-th hub node (1 = first), and its item."""
        self.click_tree()
        keys(self.main, "Home", *(["Down"] * position), "shift+F10")
        time.sleep(0.3)
        keys(self.main, *(["Down"] * (HUB_MENU.index(item) + 1)), "Return")

    def prompt(self):
        """The newest top-level window titled like the main window (a text
        prompt or a question), other than the main window itself."""
        def find():
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(TITLE)],
                                 capture_output=True, text=True, env=env()).stdout.split()
            others = [w for w in out if w != self.main]
            return others[-1] if others else None
        return wait_for(find, what="a prompt; windows:\n%s" % windows())

    def answer_text(self, text):
        prompt = self.prompt()
        time.sleep(0.3)
        keys(prompt, "ctrl+a")
        type_text(prompt, text)
        keys(prompt, "Return")
        wait_for(lambda: "IsViewable" not in x("xwininfo", "-id", prompt, check=False), what="the prompt to close")

    def assert_no_toolkit_assertion(self):
        self.assertNotIn("assert", read(LOG).lower())

    def test_root_menu_dialogs_open_and_close(self):
        process = self.start_client()
        # Specify Hubs adds a hub that the client then connects to.
        third = Hub("--name", "Third hub", "--serial", "THIRD-3")
        self.addCleanup(third.end)
        self.root_menu("Specify Hubs...")
        dialog = window_id("Specify Hubs")
        keys(dialog, "alt+a")
        self.answer_text("127.0.0.1:%d" % third.port())
        third.wait("client hello received")
        wait_for(lambda: "127.0.0.1:%d" % third.port() in read(CONFIG), what="the new hub in the configuration")
        keys(dialog, "Escape")
        gone("Specify Hubs")
        for item, title in (("About", "About"), ("Specify Hubs...", "Specify Hubs"),
                            ("Advanced Settings...", "Advanced Settings")):
            with self.subTest(item=item):
                self.root_menu(item)
                dialog = window_id(title)
                time.sleep(0.3)
                shot("menu-" + title.lower().replace(" ", "-"), dialog)
                keys(dialog, "Escape")
                gone(title)
        # An exit asked for while a dialog is open closes the dialog first.
        self.root_menu("About")
        window_id("About")
        self.assertEqual(control("EXIT").stdout, "OK\n")
        self.assertEqual(process.wait(WAIT), 0, read(CLIENT_OUTPUT)[-2000:])
        self.assert_no_toolkit_assertion()

    def test_settings_save_raises_to_the_minimum_and_restarts_with_the_same_arguments(self):
        first = self.start_client("-q", "EN-US", hubs=False)
        # The question's two buttons, No left and Yes right, along its bottom.
        for answer in ("No", "Yes"):
            with self.subTest(answer=answer):
                self.root_menu("Advanced Settings...")
                dialog = window_id("Advanced Settings")
                time.sleep(0.3)
                # The Ping page, its first field (period), then the time-out.
                keys(dialog, "ctrl+Next", "ctrl+Next", "ctrl+Next", "Tab", "ctrl+a")
                type_text(dialog, "1")
                keys(dialog, "Tab", "ctrl+a")
                type_text(dialog, "0")
                shot("settings-ping-page", dialog)
                keys(dialog, "Return")
                question = self.prompt()
                time.sleep(0.3)
                shot("settings-restart-question", question)
                width = int(re.search(r"WIDTH=(\d+)", xdo("getwindowgeometry", "--shell", question)).group(1))
                point_at(question, width // 4 if answer == "No" else 3 * width // 4, 63)
                xdo("click", 1)
                gone("Advanced Settings")
                if answer == "No":
                    time.sleep(1)
                    self.assertIsNone(first.poll())
                    self.assertNotIn("PingInterval=", read(CONFIG).split("[Transport]")[1].replace(
                        "PingInterval=1", ""))
        try:
            status = first.wait(WAIT)
        except subprocess.TimeoutExpired:
            status = "still running"
        self.assertEqual(status, 0, "log:\n%s\nconfiguration:\n%s\noutput:\n%s" % (
            read(LOG)[-3000:], read(CONFIG), read(CLIENT_OUTPUT)[-2000:]))
        transport = read(CONFIG).split("[Transport]")[1]
        self.assertIn("PingInterval=2", transport)
        self.assertIn("PingTimeout=1", transport)
        # The program came back with the arguments it had.
        wait_for(lambda: read(LOG).count("IPC available at /tmp/qvclient") >= 2, bound=3 * WAIT, what="the restarted program")
        pids = running_instances()
        self.assertEqual(len(pids), 1)
        with open("/proc/%d/cmdline" % pids[0]) as f:
            self.assertEqual(f.read().split("\0")[1:-1], self.args[1:])
        self.assert_no_toolkit_assertion()
        self.assertEqual(control("EXIT").stdout, "OK\n")

    def test_system_messages_shows_copies_and_clears_the_log(self):
        # Without -l the log goes to memory and from there to this window.
        self.start_client(hubs=False, log_file=False)
        self.root_menu("System Messages")
        viewer = window_id("System Messages")
        time.sleep(0.5)
        shot("system-messages", viewer)
        keys(viewer, "alt+o")
        copied = wait_for(lambda: "IPC available at /tmp/qvclient" in clipboard() and clipboard(),
                          what="the log on the clipboard")
        self.assertRegex(copied, r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d INFO  :")
        # "Clear Log", the first of the three buttons along the bottom right.
        width, height, _ = capture(viewer)
        point_at(viewer, width - 297, height - 23)
        xdo("click", 1)
        time.sleep(0.5)
        keys(viewer, "alt+o")
        wait_for(lambda: "Client OS is" not in clipboard(), what="the cleared log on the clipboard")
        shot("system-messages-cleared", viewer)
        self.assertIsNotNone(window_id("System Messages"))
        self.assertEqual(control("EXIT").stdout, "OK\n")

    def test_statistics_draws_two_hubs_with_different_latencies(self):
        self.start_client()
        self.root_menu("About")
        about = window_id("About")
        time.sleep(0.3)
        # "Statistics", the left button along the bottom.
        _, height, _ = capture(about)
        point_at(about, 57, height - 27)
        xdo("click", 1)
        gone("About")
        statistics = window_id("Statistics")
        start = (self.fast.pings(), self.slow.pings())
        wait_for(lambda: self.fast.pings() >= start[0] + 10 and self.slow.pings() >= start[1] + 10,
                 bound=WAIT, what="ten more pings of each hub")
        time.sleep(0.5)
        shot("statistics-two-hubs", statistics)
        # Each hub has a line of its own colour (the first two of the table,
        # aquamarine and black, given in the order the first samples came);
        # the legend lists them by connection id, the fast hub (1) first.
        # The slow hub's line lies above the fast hub's: every sample of the
        # slow hub is at least its 400 ms; the fast hub's lowest is near its
        # 20 ms unless every one of its samples was held up by far more.
        aquamarine, black = (112, 219, 147), (0, 0, 0)

        def lines():
            width, height, pixels = capture(statistics)
            if len(pixels) < 3 * width * height:
                return None
            plot = width // 2 + 100
            # Inside the frame: the slowest line lies just under its top
            # edge (the axis ends a little above the largest sample).
            top = frame_top(width, height, pixels, 45, plot)
            if top is None:
                return None
            found = {c: rows_of(width, height, pixels, c, 45, plot, top + 1, height - 42, each_pixel=True)
                     for c in (aquamarine, black)}
            legend = {c: rows_of(width, height, pixels, c, width - 80, width) for c in (aquamarine, black)}
            return (found, legend) if all(found.values()) and all(legend.values()) else None
        found, legend = wait_for(lines, what="both hubs' lines and legends in the graph")
        fast_colour, slow_colour = sorted((aquamarine, black), key=lambda c: min(legend[c]))
        fast, slow = lowest_point(found[fast_colour]), lowest_point(found[slow_colour])
        self.assertLess(slow, fast, "the slow hub's line (row %d) is not above the fast hub's (row %d)" % (slow, fast))
        self.assert_no_toolkit_assertion()
        self.assertEqual(control("EXIT").stdout, "OK\n")

    def test_reverse_clients_and_ignores_edit_the_asked_hubs_lists(self):
        self.start_client()
        slow_before = self.slow.output()
        # The first hub node is the fast hub (nodes sort by name).
        self.hub_menu(1, "Reverse Clients...")
        dialog = window_id("Specify Reverse Clients")
        time.sleep(0.5)
        shot("reverse-clients", dialog)
        keys(dialog, "alt+a")
        self.answer_text("10.0.0.9")
        self.fast.wait("reverse clients: 10.0.0.7:17627,10.0.0.8:17627,10.0.0.9:17627")
        # The first row is the hub's own first entry.
        point_at(dialog, 60, 16)
        xdo("click", 1)
        keys(dialog, "alt+r")
        self.fast.wait("reverse clients: 10.0.0.8:17627,10.0.0.9:17627")
        shot("reverse-clients-edited", dialog)
        keys(dialog, "Escape")
        gone("Specify Reverse Clients")

        self.hub_menu(1, "Properties")
        properties = window_id("Server Properties")
        time.sleep(0.5)
        shot("server-properties", properties)
        # Close has the focus; the control before it is the ignored-devices
        # link, which closes the properties and opens that hub's ignore list.
        keys(properties, "shift+Tab", "Return")
        gone("Server Properties")
        ignores = window_id("Ignored Devices")
        time.sleep(0.5)
        shot("ignored-devices", ignores)
        # The first row, then "Unignore" at the top right.
        point_at(ignores, 60, 40)
        xdo("click", 1)
        width, _, _ = capture(ignores)
        point_at(ignores, width - 55, 44)
        xdo("click", 1)
        self.fast.wait("ignored devices: 0781/5567")
        shot("ignored-devices-edited", ignores)
        keys(ignores, "Escape")
        gone("Ignored Devices")
        self.assertNotIn("reverse clients:", self.slow.output()[len(slow_before):])
        self.assert_no_toolkit_assertion()
        self.assertEqual(control("EXIT").stdout, "OK\n")

    def device_menu_first_item(self):
        """The first item of the first device's menu (use, or stop using)."""
        self.click_tree()
        keys(self.main, "Home", "Down", "Down", "shift+F10")
        time.sleep(0.3)
        keys(self.main, "Down", "Return")

    def test_password_is_asked_remembered_and_sent_on_the_next_use(self):
        fill_vhci_status()
        # A hub older than 4.1.9 takes the password alone.
        hub = Hub("--name", "Locked hub", "--serial", "LOCK-1", "--hub-version", "4.1.8", "--device", "1:secret")
        self.addCleanup(hub.end)
        self.start_client(hubs=False, settings={"Settings": {"ManualHubs": "127.0.0.1:%d" % hub.port()}})
        hub.wait("client hello received")
        hub.wait("received type 9,")
        time.sleep(1)
        self.device_menu_first_item()
        hub.wait("use request for device 1")
        prompt = window_id("Please enter the password to use this device")
        time.sleep(0.3)
        type_text(prompt, "secret")
        shot("password-prompt", prompt)
        keys(prompt, "Tab", "space", "Return")
        gone("Please enter the password to use this device")
        hub.wait("received type 66,")
        wait_for(lambda: "PresavedPasswords=" in read(CONFIG), what="the saved password")
        # Saved only in the protected form.
        self.assertNotIn("secret", read(CONFIG))
        self.assertNotIn("secret", read(LOG))
        # Stop, then use again: no prompt, and the saved password goes along.
        self.device_menu_first_item()
        hub.wait("stop request for device 1")
        time.sleep(1)
        self.device_menu_first_item()
        hub.wait("received type 66,", times=2)
        self.assertNotIn('"Please enter the password to use this device"', windows())
        self.assert_no_toolkit_assertion()
        self.assertEqual(control("EXIT").stdout, "OK\n")

    def test_dialogs_open_in_every_language(self):
        for code in LANGUAGES:
            with self.case(language=code):
                process = self.start_client("-q", code, hubs=False)
                for item, key in (("About", "ABOUT_DIALOG_TITLE"), ("Specify Hubs...", "SPECIFY_HUBS_DIALOG_TITLE"),
                                  ("Advanced Settings...", "SETTINGS_DIALOG_TITLE")):
                    title = language_text(code, key)
                    self.root_menu(item)
                    dialog = window_id(title)
                    time.sleep(0.3)
                    if code == "ZH-CN":
                        shot("language-%s-%s" % (code, key.lower()), dialog)
                    keys(dialog, "Escape")
                    gone(title)
                self.root_menu("System Messages")
                window_id(language_text(code, "SYSTEM_MESSAGES_DIALOG_TITLE"))
                self.assertEqual(control("EXIT").stdout, "OK\n")
                self.assertEqual(process.wait(WAIT), 0)
                self.assert_no_toolkit_assertion()


if __name__ == "__main__":
    unittest.main(verbosity=2)
