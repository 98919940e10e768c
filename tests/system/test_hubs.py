"""The daemon against hub simulators on loopback: manual hubs in every
address form, many hubs at once and the exit that closes them all, hubs that
call in on the plain and the TLS listener, a hub that goes away, and a hub of
an older protocol version; two hundred hubs, half listed and half calling
in, kept through refreshes and closed by a SIGTERM.  The hub side's own
output is the witness that a connection came up or went down."""

import os
import re
import resource
import signal
import subprocess
import unittest

from qvsystem import (CONFIG, IPC_PATH, LOG, PID_FILE, RESPONSE_PATH, SOCKET_PATH, WAIT, ClientTestCase, alive,
                      control, read, reap, wait_for, wait_log)

HUBSIM = os.environ.get("HUBSIM", "")
# Many idle hubs from one process, built beside the hub simulator.
MANYHUBS = os.path.join(os.path.dirname(HUBSIM), "manyhubs")
PKI = "/tmp/pki"
# The exit may take its time, but not without end.
EXIT_BOUND = 15.0

HELLO = "client hello received"
READY = "received type 9,"  # the client's ready message: the hub's hello was taken
PING = "received type 10,"
ENDED = "stream ended:"


def write_config(sections):
    lines = []
    for section, values in sections.items():
        lines.append("[%s]" % section)
        lines.extend("%s=%s" % (key, value) for key, value in values.items())
    with open(CONFIG, "w") as f:
        f.write("\n".join(lines) + "\n")


class Hub:
    """One hubsim process; its output goes to a file the test reads."""

    count = 0

    def __init__(self, *args):
        Hub.count += 1
        self.output_path = "/tmp/hub%d.out" % Hub.count
        self.args = list(args)
        with open(self.output_path, "w") as out:
            self.process = subprocess.Popen([HUBSIM] + self.args, stdout=out, stderr=subprocess.STDOUT)

    def __repr__(self):
        return "hubsim " + " ".join(self.args)

    def output(self):
        return read(self.output_path)

    def wait(self, text, times=1):
        wait_for(lambda: self.output().count(text) >= times,
                 what="%r %d times from %r; it printed:\n%s" % (text, times, self, self.output()))

    def port(self):
        match = wait_for(lambda: re.search(r"^listening on .*:(\d+)$", self.output(), re.M),
                         what="%r to listen" % self)
        return int(match.group(1))

    def pings(self):
        return self.output().count(PING)

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(WAIT)


def wait_log_match(pattern):
    """Waits for a log line matching pattern; a time-out shows the log."""
    try:
        return wait_for(lambda: re.search(pattern, read(LOG)), what="a log line matching %r" % pattern)
    except AssertionError as e:
        raise AssertionError("%s; the log:\n%s" % (e, read(LOG))) from None


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, capture_output=True, timeout=WAIT)


def make_certificates():
    """A CA, a hub certificate it signed, and a self-signed one it did not."""
    os.makedirs(PKI, exist_ok=True)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", PKI + "/ca.key", "-out", PKI + "/ca.pem", "-days", "2",
            "-subj", "/CN=Test hub CA")
    openssl("req", *ec, "-keyout", PKI + "/hub.key", "-out", PKI + "/hub.csr", "-subj", "/CN=hub.test")
    with open(PKI + "/hub.ext", "w") as f:
        f.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", PKI + "/hub.csr", "-CA", PKI + "/ca.pem", "-CAkey", PKI + "/ca.key",
            "-CAcreateserial", "-out", PKI + "/hub.pem", "-days", "2", "-extfile", PKI + "/hub.ext")
    openssl("req", "-x509", *ec, "-keyout", PKI + "/rogue.key", "-out", PKI + "/rogue.pem", "-days", "2",
            "-subj", "/CN=rogue hub")


class HubsTest(ClientTestCase):

    def setUp(self):
        if not HUBSIM or not os.access(HUBSIM, os.X_OK):
            self.fail("HUBSIM does not name the hub simulator: %r" % HUBSIM)
        super().setUp()
        self.hubs = []

    def tearDown(self):
        super().tearDown()
        for hub in self.hubs:
            hub.end()
        self.hubs = []

    def hub(self, *args):
        hub = Hub(*args)
        self.hubs.append(hub)
        return hub

    def assert_ready(self, hubs):
        """Every hub got the client's hello and, its own hello taken, the
        client's ready message."""
        for hub in hubs:
            with self.subTest(hub=repr(hub)):
                hub.wait(HELLO)
                hub.wait(READY)

    def assert_exit_within_bound(self, pid):
        self.assertEqual(reap(pid, EXIT_BOUND), 0)
        self.assertFalse(os.path.exists(PID_FILE), "the pid file was left behind")
        for path in (IPC_PATH, RESPONSE_PATH, SOCKET_PATH):
            self.assertFalse(os.path.exists(path), path + " was left behind")

    def exit_daemon(self, pid, how="EXIT"):
        if how == "SIGTERM":
            os.kill(pid, signal.SIGTERM)
        else:
            result = control("EXIT")
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assert_exit_within_bound(pid)

    def test_manual_hubs_in_every_address_form(self):
        forms = [("127.0.0.1", self.hub("--name", "by IPv4 address")),
                 ("localhost", self.hub("--name", "by name")),
                 ("[::1]", self.hub("--name", "by IPv6 address", "--address", "::1"))]
        entries = ["%s:%d" % (host, hub.port()) for host, hub in forms]
        write_config({"Settings": {"ManualHubs": ",".join(entries)}})
        pid = self.start_daemon()
        for entry, (_, hub) in zip(entries, forms):
            with self.subTest(entry=entry):
                hub.wait(HELLO)
                hub.wait(READY)
        self.exit_daemon(pid)
        for _, hub in forms:
            hub.wait(ENDED)

    def test_twenty_hubs_close_when_the_daemon_ends(self):
        for how in ("EXIT", "SIGTERM"):
            with self.case(how=how):
                hubs = [self.hub("--name", "hub %d" % i, "--serial", "serial-%d" % i) for i in range(20)]
                write_config({"Settings": {"ManualHubs": ",".join("127.0.0.1:%d" % h.port() for h in hubs)}})
                pid = self.start_daemon()
                self.assert_ready(hubs)
                self.exit_daemon(pid, how)
                for hub in hubs:
                    with self.subTest(hub=repr(hub)):
                        hub.wait(ENDED)
                        self.assertIn("client closed the stream", hub.output())

    def test_hubs_calling_in_on_the_plain_and_the_tls_listener(self):
        make_certificates()
        write_config({"General": {"ReverseLookup": 1, "ReverseLookupPort": 27627,
                                  "SSLReverseLookup": 1, "SSLReverseLookupPort": 27624,
                                  "SSLCAFile": PKI + "/ca.pem"},
                      "Transport": {"PingInterval": 1}})
        pid = self.start_daemon()
        wait_log("Using SSL CA File " + PKI + "/ca.pem")
        wait_log("ReverseLookupService listening on port 27627")
        wait_log("SSLReverseLookupService listening on port 27624")
        plain = self.hub("--name", "plain caller", "--reverse", "127.0.0.1:27627")
        # Hubs that call in are told apart by their address: this one calls
        # from another one.
        secure = self.hub("--name", "TLS caller", "--tls", PKI + "/hub.pem", PKI + "/hub.key",
                          "--address", "127.0.0.2", "--reverse", "127.0.0.1:27624")
        self.assert_ready([plain, secure])

        # A certificate the CA did not sign is refused; the hubs already in
        # stay connected.
        rogue = self.hub("--tls", PKI + "/rogue.pem", PKI + "/rogue.key", "--reverse", "127.0.0.1:27624")
        self.assertNotEqual(rogue.process.wait(WAIT), 0)
        wait_log("not accepted")
        self.assertNotIn(HELLO, rogue.output())
        for hub in (plain, secure):
            hub.wait(PING, hub.pings() + 2)
            self.assertNotIn(ENDED, hub.output())
        self.assertTrue(alive(pid))

        self.exit_daemon(pid)
        for hub in (plain, secure):
            hub.wait(ENDED)

    def test_a_hub_that_goes_away_closes_only_its_connection(self):
        hubs = [self.hub("--name", "hub %d" % i) for i in range(3)]
        write_config({"Settings": {"ManualHubs": ",".join("127.0.0.1:%d" % h.port() for h in hubs)},
                      "Transport": {"PingInterval": 1}})
        pid = self.start_daemon()
        self.assert_ready(hubs)
        # The hubs are offered in list order and numbered as they come.
        gone, survivors = hubs[1], [hubs[0], hubs[2]]
        gone.end()
        closing = r"Connection 2: the (receive|send) side of the hub stream has ended, closing the connection"
        wait_log_match(closing)
        for hub in survivors:
            hub.wait(PING, hub.pings() + 2)
            self.assertNotIn(ENDED, hub.output())
        self.assertEqual(read(LOG).count("closing the connection"), 1, read(LOG))
        self.exit_daemon(pid)
        for hub in survivors:
            hub.wait(ENDED)

    def test_a_hub_of_protocol_version_7_is_logged_and_left_open(self):
        old = self.hub("--name", "old hub", "--version", "7")
        current = self.hub("--name", "current hub")
        write_config({"Settings": {"ManualHubs": "127.0.0.1:%d,127.0.0.1:%d" % (old.port(), current.port())},
                      "Transport": {"PingInterval": 1}})
        pid = self.start_daemon()
        old.wait(HELLO)
        wait_log_match(r"ERROR :Protocol version 7 is not handled\. You need to upgrade your client AND server\. "
                       r"Please visit \S+ to download\n")
        self.assert_ready([current])
        # The old hub's connection stays open and is kept alive, but no
        # protocol handler is made for it.
        old.wait(PING, old.pings() + 2)
        self.assertNotIn(READY, old.output())
        self.assertNotIn(ENDED, old.output())
        self.assertTrue(alive(pid))
        self.assertEqual(read(LOG).count("Protocol version"), 1, read(LOG))
        self.exit_daemon(pid)
        for hub in (old, current):
            hub.wait(ENDED)


    def test_two_hundred_hubs_stay_through_refreshes_and_end_with_sigterm(self):
        # Half in the manual list, half calling in; refreshes of the list
        # keep every listed hub on its first session, and SIGTERM closes them
        # all within the exit's bound (no connection left to the time limit).
        # (Kept to a number that a 32-bit build's address space holds.)
        if not os.access(MANYHUBS, os.X_OK):
            self.fail("no manyhubs beside the hub simulator: %r" % MANYHUBS)
        _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard < 1024:
            self.skipTest("the descriptor limit is too low for two hundred hubs")
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        half = 100
        port_file = "/tmp/manyhubs.ports"
        listed = subprocess.Popen([MANYHUBS, "--hubs", str(half), "--listen", port_file], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True, bufsize=1)
        calling = None
        try:
            self.assertTrue(listed.stdout.readline().startswith("listening "))
            ports = read(port_file).split()
            write_config({"General": {"ReverseLookup": 1, "ReverseLookupPort": 27627,
                                      "AutoRefreshLookupPeriod": 5},
                          "Settings": {"ManualHubs": ",".join("127.0.0.1:" + p for p in ports)}})
            pid = self.start_daemon()
            wait_log("listening on port 27627")
            calling = subprocess.Popen([MANYHUBS, "--hubs", str(half), "--reverse", "127.0.0.1:27627"],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
            sides = (listed, calling)

            def line(side, prefix):
                # manyhubs prints progress lines; the one asked for is waited for.
                for text in side.stdout:
                    if text.startswith(prefix):
                        return text
                self.fail("manyhubs ended before %r" % prefix)

            def stats(side):
                side.stdin.write("stats\n")
                side.stdin.flush()
                return dict(item.split("=") for item in line(side, "stats ").split()[1:])

            for side in sides:
                line(side, "all ready")
            # Four pings of every hub (12 s at the default interval) after
            # everything is up: at least two refreshes of the 5 s period.
            first = sum(int(stats(side)["pings"]) for side in sides)
            wait_for(lambda: sum(int(stats(side)["pings"]) for side in sides) >= first + 4 * 2 * half,
                     bound=60, what="four pings of every hub")
            for side in sides:
                counts = stats(side)
                self.assertEqual(counts["ended"], "0", "a session ended: %r" % counts)
                self.assertEqual(counts["connected"], str(half))
            os.kill(pid, signal.SIGTERM)
            self.assert_exit_within_bound(pid)
            self.assertNotIn("did not close within", read(LOG))
            for side in sides:
                wait_for(lambda: stats(side)["connected"] == "0", what="every session's end at the hubs")
        finally:
            for side in (listed, calling):
                if side:
                    side.stdin.close()
                    side.wait(WAIT)

if __name__ == "__main__":
    unittest.main(verbosity=2)
