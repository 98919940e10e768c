"""Helpers for the whole-program tests of the desktop window: a private X
server with a window manager, the window found and driven with xdotool,
screenshots for reviewers."""

import os
import shutil
import subprocess
import tempfile
import time

from qvsystem import CONFIG, LOG, QVCLIENT, WAIT, read, wait_for

TITLE = "Quorvanta USB Share Client"
SCREEN = (1280, 1024)
# How long one key press is given to show its effect before it is sent
# again (the whole wait stays bounded by WAIT).
KEY_EFFECT = 4.0
# Screenshots go here when the variable names a folder (for reviewers; the
# tests never compare pictures).
SHOTS = os.environ.get("QV_SHOTS", "")


def tools_present():
    return all(shutil.which(tool) for tool in ("Xvfb", "xdotool", "xwininfo", "import"))


def wait_started(process, condition, what):
    """Waits for a started program to be ready; one that ends first fails
    the wait at once, with its status."""
    wait_for(lambda: process.poll() is not None or condition(), what=what)
    if process.poll() is not None:
        raise AssertionError("%s ended with status %d before it was ready" % (what, process.returncode))


class Display:
    """An Xvfb of its own and, when installed, openbox on it."""

    def __init__(self, number=8, window_manager=True):
        self.name = ":%d" % number
        self.server = subprocess.Popen(["Xvfb", self.name, "-nolisten", "tcp", "-screen", "0", "%dx%dx24" % SCREEN],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_started(self.server,
                     lambda: os.path.exists("/tmp/.X11-unix/X%d" % number) and self.tool("xwininfo", "-root")[0] == 0,
                     "the X server")
        self.manager = None
        if window_manager and shutil.which("openbox"):
            # On a loaded machine openbox now and then gives up at its start
            # (status 1) although the screen is there; it gets two more
            # tries, and its own words go into the failure.
            for attempt in range(3):
                said = tempfile.TemporaryFile(mode="w+")
                self.manager = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(),
                                                stdout=subprocess.DEVNULL, stderr=said)
                wait_for(lambda: self.manager.poll() is not None or
                         "_NET_SUPPORTING_WM_CHECK" in self.tool("xprop", "-root")[1], what="openbox")
                if self.manager.poll() is None:
                    break
                said.seek(0)
                if attempt == 2:
                    raise AssertionError("openbox ended with status %d before it was ready: %s"
                                         % (self.manager.returncode, said.read()))

    def env(self):
        env = dict(os.environ, DISPLAY=self.name, NO_AT_BRIDGE="1", GTK_A11Y="none", GDK_BACKEND="x11")
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def tool(self, *args):
        result = subprocess.run(list(args), capture_output=True, text=True, timeout=WAIT, env=self.env())
        return result.returncode, result.stdout

    def close(self):
        for process in (self.manager, self.server):
            if process and process.poll() is None:
                process.kill()
                process.wait(WAIT)

    # --- windows ---------------------------------------------------------

    def visible(self, name=TITLE):
        """Ids of the mapped windows named so."""
        code, out = self.tool("xdotool", "search", "--onlyvisible", "--name", "^%s$" % name)
        return [int(w) for w in out.split()] if code == 0 else []

    def main_window(self, centred=True):
        """The main window, once it is ready for input: under the window
        manager, taken by it and (unless centred is false) moved to the
        middle of the screen, where a start without a saved place puts it.
        The program moves it there just after the manager has placed it on
        its own; a click or key sent before would go astray."""
        window = wait_for(lambda: self.visible(), what="the main window")[0]
        if self.manager:
            self.managed(window)
            if centred:
                wait_for(lambda: self.centred(window),
                         what="the main window in the middle; it is at %r" % (self.outer(window),))
        return window

    def managed(self, window):
        """Waits until the window manager has taken the window: its frame
        is around it (the frame extents) and it is shown (WM_STATE)."""
        def taken():
            _, out = self.tool("xprop", "-id", str(window), "_NET_FRAME_EXTENTS", "WM_STATE")
            return "_NET_FRAME_EXTENTS(CARDINAL) =" in out and "Normal" in out
        wait_for(taken, what="the window manager to take window %d" % window)
        return window

    def outer(self, window):
        """The window's place and size on the screen with the manager's
        frame around it: x, y, width, height."""
        import re
        _, info = self.tool("xwininfo", "-id", str(window))
        values = {key: int(value) for key, value in
                  re.findall(r"(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)", info)}
        _, extents = self.tool("xprop", "-id", str(window), "_NET_FRAME_EXTENTS")
        found = [int(v) for v in re.findall(r"\d+", extents.split("=")[-1])] if "=" in extents else []
        left, right, top, bottom = found if len(found) == 4 else (0, 0, 0, 0)
        return (values.get("Absolute upper-left X", 0) - left, values.get("Absolute upper-left Y", 0) - top,
                values.get("Width", 0) + left + right, values.get("Height", 0) + top + bottom)

    def centred(self, window, tolerance=2):
        x, y, width, height = self.outer(window)
        return (abs(x + width / 2 - SCREEN[0] / 2) <= tolerance and
                abs(y + height / 2 - SCREEN[1] / 2) <= tolerance)

    def windows_named(self, name=TITLE):
        """Ids of the top-level windows named so, mapped or not."""
        code, out = self.tool("xdotool", "search", "--name", "^%s$" % name)
        return [int(w) for w in out.split()] if code == 0 else []

    def geometry(self, window):
        _, out = self.tool("xdotool", "getwindowgeometry", "--shell", str(window))
        values = dict(line.split("=") for line in out.split())
        return {k: int(v) for k, v in values.items()}

    def keys(self, window, *keys):
        """Activates the window and types the keys, one after the other."""
        self.activate(window)
        for key in keys:
            self.tool("xdotool", "key", "--clearmodifiers", key)
            time.sleep(0.15)  # lets the toolkit take one key before the next

    def active(self):
        """The window that has the focus, as the window manager says."""
        import re
        _, out = self.tool("xprop", "-root", "_NET_ACTIVE_WINDOW")
        found = re.search(r"window id # (0x[0-9a-fA-F]+)", out)
        return int(found.group(1), 16) if found else None

    def activate(self, window, unless=lambda: False):
        """Gives the window the focus and waits until the manager says it
        has it.  ("windowactivate --sync" would wait without end for a
        request the manager let go by; on a busy display the request is
        sent again.)  Without a window manager there is nothing to ask.
        The wait ends early when unless() holds (the window has gone on
        its own)."""
        if not self.manager:
            return
        deadline = time.monotonic() + WAIT
        while True:
            self.tool("xdotool", "windowactivate", str(window))
            try:
                wait_for(lambda: unless() or self.active() == window,
                         min(KEY_EFFECT, max(deadline - time.monotonic(), 0.1)), "window %d to have the focus" % window)
                return
            except AssertionError:
                if time.monotonic() > deadline:
                    raise

    def press(self, window, key, effect, what):
        """Gives the window the focus and presses the key until its effect
        shows; returns the effect's value.  On a busy display a key can be
        lost (sent while the window manager was still busy with the window,
        or before the toolkit took the focus): the effect is checked and the
        key sent again.  Only for keys whose effect is not undone by a
        second press."""
        deadline = time.monotonic() + WAIT
        while True:
            done = effect()
            if done:
                return done
            self.activate(window, unless=effect)
            if effect():
                continue
            self.tool("xdotool", "key", "--clearmodifiers", key)
            try:
                return wait_for(effect, min(KEY_EFFECT, max(deadline - time.monotonic(), 0.1)), what)
            except AssertionError:
                if time.monotonic() > deadline:
                    raise

    def click(self, window, x, y, button=1):
        self.tool("xdotool", "mousemove", "--window", str(window), "--sync", str(x), str(y), "click", str(button))

    def capture(self, window):
        """The window's pixels: width, height and the RGB bytes."""
        geometry = self.geometry(window)
        raw = subprocess.run(["import", "-window", str(window), "-depth", "8", "rgb:-"], capture_output=True,
                             timeout=WAIT, env=self.env()).stdout
        return geometry["WIDTH"], geometry["HEIGHT"], raw

    def shot(self, name):
        """Saves the screen under SHOTS (when set); returns the path."""
        if not SHOTS:
            return None
        os.makedirs(SHOTS, exist_ok=True)
        path = os.path.join(SHOTS, name + ".png")
        self.tool("import", "-window", "root", path)
        return path


def start_desktop(display, *extra, language="EN-US"):
    process = subprocess.Popen([QVCLIENT, "-e", "-c", CONFIG, "-l", LOG, "-q", language] + list(extra),
                               env=display.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wait_for(lambda: "IPC available at /tmp/qvclient" in read(LOG) or process.poll() is not None,
             what="the client to start")
    return process


def toolkit_trouble(log_text):
    """Log lines that a clean window never writes."""
    marks = ("assert:", "could not be loaded", "has no tree", "Gtk-CRITICAL")
    return [line for line in log_text.splitlines() if any(mark in line for mark in marks)]


class DeskHub:
    """The deskhub program: a hub whose devices the test adds, hands to
    another user, frees and removes; it reports what the client asked."""

    def __init__(self, program, name="deskhub"):
        self.output_path = "/tmp/deskhub-%s.out" % name
        self.out = open(self.output_path, "w")
        self.process = subprocess.Popen([program, name], stdin=subprocess.PIPE, stdout=self.out,
                                        stderr=subprocess.STDOUT, text=True)

    def output(self):
        return read(self.output_path)

    def port(self):
        import re
        match = wait_for(lambda: re.search(r"^listening on 127\.0\.0\.1:(\d+)$", self.output(), re.M),
                         what="deskhub to listen")
        return int(match.group(1))

    def send(self, command):
        done = self.output().count("done ")
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        wait_for(lambda: self.output().count("done ") > done, what="deskhub to take %r" % command)

    def wait(self, text, times=1):
        wait_for(lambda: self.output().count(text) >= times,
                 what="%r %d times from deskhub; it printed:\n%s" % (text, times, self.output()))

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(WAIT)
        self.out.close()



def fill_vhci_status(ports=8):
    """Free ports in the stand-in vhci_hcd status file, as the kernel lists
    them from 4.13 on: the USB 2 hub's ports, then the SuperSpeed hub's."""
    lines = ["hub port sta spd dev      sockfd local_busid"]
    for hub, first in (("hs", 0), ("ss", ports)):
        for port in range(first, first + ports):
            lines.append("%s  %04d 004 000 00000000 000000 0-0" % (hub, port))
    with open("/sys/devices/platform/vhci_hcd.0/status", "w") as f:
        f.write("\n".join(lines) + "\n")
    with open("/sys/devices/platform/vhci_hcd.0/nports", "w") as f:
        f.write("%d\n" % (2 * ports))
