"""Hub discovery by multicast DNS, whole program against an independent
responder (Python's zeroconf).

The sandbox's network namespace is the client's.  A second namespace, made
here inside the sandbox, is the hub's; a veth pair joins the two on a private
link (10.200.0.1 client side, 10.200.0.2 hub side) that exists only inside
these namespaces.  In the hub's namespace run two hub simulators, one plain
and one TLS, and a zeroconf responder that advertises them as "_qvusb._tcp"
and "_ssl_qvusb._tcp" and prints every multicast DNS question that reaches it
from the client's side.  Without the namespaces or the tools the run is
skipped (exit status 77)."""

import os
import shutil
import subprocess
import sys
import threading
import time
import unittest

from qvsystem import CONFIG, LOG, PID_FILE, WAIT, ClientTestCase, control, read, run, wait_log

HUBSIM = os.environ.get("HUBSIM", "")
PYTHON = "/usr/bin/python3"
NETNS = "qvhub"
CLIENT_LINK = "qvc0"
HUB_LINK = "qvh0"
CLIENT_ADDRESS = "10.200.0.1"
HUB_ADDRESS = "10.200.0.2"
PKI = "/run/qv-mdns-pki"  # outside /tmp, which the cases clean
CA_FILE = PKI + "/ca.pem"
# The shortest lookup refresh period the client accepts.
REFRESH_PERIOD = 5
# How long the client is watched for a question it must not ask: past its
# first refresh, with the whole first search round after it.
QUIET_WINDOW = REFRESH_PERIOD + 3

ADVERTISER = r"""
import socket, struct, sys, threading
from zeroconf import IPVersion, ServiceInfo, Zeroconf
import zeroconf._core as core
from zeroconf._utils.name import service_type_name
# The library checks service names strictly ("_ssl_qvusb" has an underscore,
# which RFC 6763 allows); check them the lenient way instead.
core.instance_name_from_service_info = (
    lambda info: info.name[: -len(service_type_name(info.name, strict=False)) - 1])
address, plain_port, tls_port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

# A listener of its own on the multicast DNS group reports every question
# that comes from another host.
listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
listener.bind(("", 5353))
listener.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    socket.inet_aton("224.0.0.251") + socket.inet_aton(address))

def report():
    while True:
        data, (source, port) = listener.recvfrom(9000)
        if source == address or len(data) < 12 or data[2] & 0x80:
            continue
        name = "_ssl_qvusb._tcp" if b"\x0a_ssl_qvusb" in data else "_qvusb._tcp" if b"\x06_qvusb" in data else "?"
        print("question from %s for %s" % (source, name), flush=True)

threading.Thread(target=report, daemon=True).start()

zc = Zeroconf(interfaces=[address], ip_version=IPVersion.V4Only)
services = [
    ServiceInfo("_qvusb._tcp.local.", "plainhub._qvusb._tcp.local.",
                addresses=[socket.inet_aton(address)], port=plain_port,
                properties=b"\x09hub-plain", server="plainhub.local."),
    ServiceInfo("_ssl_qvusb._tcp.local.", "tlshub._ssl_qvusb._tcp.local.",
                addresses=[socket.inet_aton(address)], port=tls_port,
                properties=b"\x07hub-tls", server="tlshub.local."),
]
for s in services:
    zc.register_service(s)
print("registered", flush=True)
sys.stdin.read()
zc.close()
"""


def sh(*args):
    """Runs a setup command; returns its error text, "" on success."""
    result = subprocess.run(list(args), capture_output=True, text=True, timeout=WAIT)
    return "" if result.returncode == 0 else "%s: %s" % (" ".join(args), (result.stderr or result.stdout).strip())


def make_network():
    """The hub's namespace and the veth link; returns why not, "" when made."""
    for step in (("ip", "netns", "add", NETNS),
                 ("ip", "link", "add", CLIENT_LINK, "type", "veth", "peer", "name", HUB_LINK, "netns", NETNS),
                 ("ip", "addr", "add", CLIENT_ADDRESS + "/24", "dev", CLIENT_LINK),
                 ("ip", "link", "set", CLIENT_LINK, "multicast", "on", "up"),
                 ("ip", "route", "add", "224.0.0.0/4", "dev", CLIENT_LINK),
                 ("ip", "-n", NETNS, "link", "set", "lo", "up"),
                 ("ip", "-n", NETNS, "addr", "add", HUB_ADDRESS + "/24", "dev", HUB_LINK),
                 ("ip", "-n", NETNS, "link", "set", HUB_LINK, "multicast", "on", "up"),
                 ("ip", "-n", NETNS, "route", "add", "224.0.0.0/4", "dev", HUB_LINK)):
        error = sh(*step)
        if error:
            return error
    return ""


def make_certificates():
    """A CA and a hub certificate it signed, made with the openssl binary."""
    os.makedirs(PKI, exist_ok=True)
    with open(PKI + "/hub.ext", "w") as f:
        f.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:%s\n" % HUB_ADDRESS)
    for step in (("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                  "-keyout", PKI + "/ca.key", "-out", CA_FILE, "-days", "3", "-subj", "/CN=qvclient mdns test CA"),
                 ("openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                  "-keyout", PKI + "/hub.key", "-out", PKI + "/hub.csr", "-subj", "/CN=tlshub"),
                 ("openssl", "x509", "-req", "-in", PKI + "/hub.csr", "-CA", CA_FILE, "-CAkey", PKI + "/ca.key",
                  "-CAcreateserial", "-out", PKI + "/hub.pem", "-days", "3", "-extfile", PKI + "/hub.ext")):
        error = sh(*step)
        if error:
            raise AssertionError(error)


class Peer:
    """A process in the hub's namespace whose output lines are collected."""

    def __init__(self, name, *args):
        self.name = name
        self.process = subprocess.Popen(["ip", "netns", "exec", NETNS] + list(args), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def output(self):
        with self.lock:
            return list(self.lines)

    def count(self, text):
        return sum(1 for line in self.output() if text in line)

    def wait_line(self, text, count=1, bound=WAIT):
        """The first output line holding text, once count such lines came."""
        deadline = time.monotonic() + bound
        while self.count(text) < count and self.process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        matches = [line for line in self.output() if text in line]
        if len(matches) < count:
            raise AssertionError("%s printed %r %d times, not %d (%s); its output:\n%s" %
                                 (self.name, text, len(matches), count,
                                  "ended with status %s" % self.process.returncode
                                  if self.process.poll() is not None else "waited %.0f s" % bound,
                                  "\n".join(self.output())))
        return matches[0]

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()  # the advertiser ends on end of input
            self.process.terminate()
        self.process.wait(WAIT)
        self.reader.join(WAIT)


class MdnsDiscoveryTest(ClientTestCase):

    @classmethod
    def setUpClass(cls):
        make_certificates()
        cls.peers = []
        try:
            cls.start_hubs()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def start_hubs(cls):
        cls.plain_hub = cls.start_peer("plain hub", HUBSIM, "--address", HUB_ADDRESS, "--name", "plain")
        cls.tls_hub = cls.start_peer("TLS hub", HUBSIM, "--address", HUB_ADDRESS, "--name", "tls",
                                     "--tls", PKI + "/hub.pem", PKI + "/hub.key")
        ports = [int(hub.wait_line("listening on %s:" % HUB_ADDRESS).rsplit(":", 1)[1])
                 for hub in (cls.plain_hub, cls.tls_hub)]
        cls.advertiser = cls.start_peer("advertiser", PYTHON, "-c", ADVERTISER, HUB_ADDRESS, *map(str, ports))
        cls.advertiser.wait_line("registered")

    @classmethod
    def start_peer(cls, name, *args):
        peer = Peer(name, *args)
        cls.peers.append(peer)
        return peer

    @classmethod
    def tearDownClass(cls):
        for peer in cls.peers:
            peer.stop()

    def start_client(self, *extra):
        with open(CONFIG, "w") as f:
            f.write("[General]\nSSLCAFile=%s\nAutoRefreshLookupPeriod=%d\n" % (CA_FILE, REFRESH_PERIOD))
        result = run(["-n", "-c", CONFIG, "-l", LOG] + list(extra))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        wait_log("is running as a service")
        return int(read(PID_FILE))

    def questions(self):
        return self.advertiser.count("question from %s" % CLIENT_ADDRESS)

    def test_both_hubs_found_and_connected(self):
        hellos = [hub.count("client hello received") for hub in (self.plain_hub, self.tls_hub)]
        ends = [hub.count("stream ended") for hub in (self.plain_hub, self.tls_hub)]
        pid = self.start_client()
        # The client's questions for both service types crossed the link...
        self.advertiser.wait_line("question from %s for _qvusb._tcp" % CLIENT_ADDRESS)
        self.advertiser.wait_line("question from %s for _ssl_qvusb._tcp" % CLIENT_ADDRESS)
        # ...and each hub, plain and over TLS as its type says, got a hello.
        for hub, before in zip((self.plain_hub, self.tls_hub), hellos):
            hub.wait_line("client hello received", before + 1)
        wait_log("Auto-find (Bonjour) on")
        wait_log("Auto-find (Bonjour SSL) on")

        result = control("EXIT", timeout=WAIT)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assert_stopped_cleanly(pid)
        # Both sessions ended; neither hub saw a second client.
        for hub, before, hello_count in zip((self.plain_hub, self.tls_hub), ends, hellos):
            hub.wait_line("stream ended", before + 1)
            self.assertEqual(hub.count("client hello received"), hello_count + 1, "\n".join(hub.output()))

    def test_nothing_found_without_auto_find(self):
        connected = [hub.count("client connected") for hub in (self.plain_hub, self.tls_hub)]
        questions = self.questions()
        pid = self.start_client("-e")
        # A bounded negative check: past the first lookup refresh the client
        # has asked nothing and connected to no hub.
        deadline = time.monotonic() + QUIET_WINDOW
        while time.monotonic() < deadline:
            self.assertEqual(self.questions(), questions, "\n".join(self.advertiser.output()))
            self.assertEqual([hub.count("client connected") for hub in (self.plain_hub, self.tls_hub)], connected)
            time.sleep(0.1)
        self.assertNotIn("Auto-find (Bonjour", read(LOG))

        result = control("EXIT", timeout=WAIT)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assert_stopped_cleanly(pid)


def missing():
    """Why the test cannot run here; "" when it can."""
    if not shutil.which("ip") or not shutil.which("openssl"):
        return "needs the ip and openssl programs"
    if subprocess.run([PYTHON, "-c", "import zeroconf"], capture_output=True).returncode != 0:
        return "needs python3-zeroconf for %s" % PYTHON
    return make_network()


if __name__ == "__main__":
    if not HUBSIM or not os.access(HUBSIM, os.X_OK):
        sys.exit("HUBSIM does not name the hub simulator: %r" % HUBSIM)
    reason = missing()
    if reason:
        print("SKIP: " + reason)
        sys.exit(77)
    unittest.main(verbosity=2)
