"""Faults on the way to the hubs, against the real daemon: a hub killed in
the middle of a transfer, SIGTERM while requests are in flight, a TLS
connection cut (or stalled) in the middle of a record, and a flood of
connections to the listeners for hubs that call in.  Each ends its own connection with its
log line within 5 s, or recovers, and nothing else is disturbed: a hub
connected beside it keeps being served and the daemon stays up."""

import os
import re
import signal
import socket
import subprocess
import threading
import time
import unittest

from qvsystem import LOG, VHCI, WAIT, alive, read, reap, wait_for
import test_hubs
from test_hubs import ENDED, PING, PKI, READY, make_certificates, wait_log_match, write_config

# A fault must be noticed within this long.
FAULT_BOUND = 5.0
VHCIFS = os.environ.get("VHCIFS", "")
PLAIN_PORT = 27627
TLS_PORT = 27624


class CuttingProxy:
    """Relays one TCP connection between a hub and the client; on request it
    passes on only the first bytes of the hub's next chunk (part of a TLS
    record) and then either closes both sides or stops relaying."""

    def __init__(self, target_port):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.target_port = target_port
        self.cut = threading.Event()
        self.close_after_cut = True
        self.cut_done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        hub, _ = self.listener.accept()
        client = socket.create_connection(("127.0.0.1", self.target_port))
        threading.Thread(target=self.pump, args=(client, hub, False), daemon=True).start()
        self.pump(hub, client, True)

    def pump(self, source, sink, from_hub):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if self.cut_done.is_set():
                    continue  # stalled: nothing more goes across
                if from_hub and self.cut.is_set():
                    sink.sendall(data[:max(1, len(data) // 3)])
                    self.cut_done.set()
                    if self.close_after_cut:
                        break
                    continue
                sink.sendall(data)
        except OSError:
            pass
        finally:
            if not from_hub or self.close_after_cut or not self.cut_done.is_set():
                for s in (source, sink):
                    try:
                        s.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass


class FaultsTest(test_hubs.HubsTest):

    def start_with_a_plain_hub(self, extra, other_hubs=()):
        """The daemon with one manual hub that stays beside the fault (and
        the other hubs given)."""
        neighbour = self.hub("--name", "neighbour")
        hubs = [neighbour] + list(other_hubs)
        config = {"Settings": {"ManualHubs": ",".join("127.0.0.1:%d" % h.port() for h in hubs)},
                  "Transport": {"PingInterval": 1, "PingTimeout": 2}}
        for section, values in extra.items():
            config.setdefault(section, {}).update(values)
        write_config(config)
        pid = self.start_daemon()
        self.assert_ready([neighbour])
        return pid, neighbour

    def assert_undisturbed(self, pid, neighbour):
        neighbour.wait(PING, neighbour.pings() + 2)
        self.assertNotIn(ENDED, neighbour.output())
        self.assertTrue(alive(pid))

    def start_kernel(self, *options):
        """The fake kernel's file system mounted over the vhci_hcd folder."""
        if not VHCIFS or not os.access(VHCIFS, os.X_OK):
            self.fail("VHCIFS does not name the fake kernel's file system: %r" % VHCIFS)
        self.kernel_output = "/tmp/vhcifs.out"
        with open(self.kernel_output, "w") as out:
            self.kernel = subprocess.Popen([VHCIFS] + list(options) + [VHCI], stdout=out,
                                           stderr=subprocess.STDOUT)
        self.addCleanup(self.end_kernel)
        self.wait_kernel("mounted")

    def start_with_a_busy_device(self):
        """The fake kernel keeping bulk transfers in flight to device 7 of a
        hub the daemon uses by an auto-use rule, with a neighbour hub."""
        self.start_kernel("--busy")
        device_hub = self.hub("--device", "7")
        pid, neighbour = self.start_with_a_plain_hub({"AutoShare": {"SIM-0001": "1"}}, [device_hub])
        self.wait_kernel("transfers in flight")
        return pid, neighbour, device_hub

    def wait_kernel(self, text, bound=WAIT):
        wait_for(lambda: text in read(self.kernel_output), bound=bound,
                 what="%r from vhcifs; it printed:\n%s" % (text, read(self.kernel_output)))

    def end_kernel(self):
        if self.kernel.poll() is None:
            self.kernel.terminate()
        self.kernel.wait(WAIT)

    def assert_transfers_ended_cleanly(self):
        self.wait_kernel("detached port", bound=FAULT_BOUND)
        self.wait_kernel("transfers ended", bound=FAULT_BOUND)
        self.assertRegex(read(self.kernel_output), r"transfers ended: \d+ answered, \d+ failed, 0 violations")

    def test_a_hub_killed_in_the_middle_of_a_transfer(self):
        pid, neighbour, device_hub = self.start_with_a_busy_device()
        log_before = len(read(LOG))
        device_hub.process.kill()
        killed_at = time.monotonic()
        # Its connection ends with its log line, its device is detached and
        # every request in flight is answered or goes with the device.
        wait_for(lambda: "closing the connection" in read(LOG)[log_before:], bound=FAULT_BOUND,
                 what="the killed hub's connection to end; log:\n" + read(LOG))
        self.assert_transfers_ended_cleanly()
        self.assertLess(time.monotonic() - killed_at, FAULT_BOUND)
        self.assert_undisturbed(pid, neighbour)
        self.exit_daemon(pid)

    def test_the_kernels_side_of_a_device_connection_gone(self):
        self.start_kernel()
        device_hub = self.hub("--device", "7", "--device", "8")
        pid, neighbour = self.start_with_a_plain_hub({"AutoShare": {"SIM-0001": "1"}}, [device_hub])
        wait_for(lambda: read(self.kernel_output).count("bulk loopback 65536 bytes: ok") == 2,
                 what="both devices attached and served; vhcifs printed:\n" + read(self.kernel_output))
        ports = [int(p) for p in re.findall(r"^attached port (\d+) ", read(self.kernel_output), re.M)]
        self.assertEqual(len(ports), 2, read(self.kernel_output))
        gone, kept = ports
        log_before = len(read(LOG))
        # The kernel's side ends without the client asking (another program
        # detaches the port, as "usbip detach" would).
        with open(VHCI + "/detach", "w") as detach:
            detach.write(str(gone))
        closed_at = time.monotonic()
        ended = r"connection for device (\d+) of connection \d+ \(vhci_hcd port %d\) has ended" % gone
        match = wait_for(lambda: re.search(ended, read(LOG)[log_before:]),
                         bound=FAULT_BOUND, what="the closed connection's log line; log:\n" + read(LOG))
        device = match.group(1)
        self.assertIn(device, ("7", "8"))
        wait_for(lambda: "stop request for device %s" % device in device_hub.output(), bound=FAULT_BOUND,
                 what="the hub to see the stop; it printed:\n" + device_hub.output())
        self.assertLess(time.monotonic() - closed_at, FAULT_BOUND)
        # The other device stays attached and its hub is not asked to stop it;
        # the freed port is not detached a second time.
        other = "8" if device == "7" else "7"
        self.assert_undisturbed(pid, neighbour)
        self.assertNotIn("stop request for device %s" % other, device_hub.output())
        self.assertNotIn(ENDED, device_hub.output())
        status = read(VHCI + "/status")
        # The freed port is free, unless the auto-use rule has used the
        # stopped device again by now and the kernel gave it the same port.
        used_again = len(re.findall(r"^attached port %d " % gone, read(self.kernel_output), re.M)) > 1
        if not used_again:
            self.assertRegex(status, r"(?m)^hs\s+0*%d\s+0*4\b" % gone, status)
        self.assertNotRegex(status, r"(?m)^hs\s+0*%d\s+0*4\b" % kept, status)
        self.assertNotIn("Failed to detach device from vhci_hcd", read(LOG)[log_before:])
        self.exit_daemon(pid)

    def test_sigterm_while_requests_are_in_flight(self):
        pid, neighbour, _ = self.start_with_a_busy_device()
        os.kill(pid, signal.SIGTERM)
        self.assert_transfers_ended_cleanly()
        self.assert_exit_within_bound(pid)
        neighbour.wait(ENDED)

    def test_tls_record_cut_in_the_middle(self):
        make_certificates()
        for close in (True, False):
            with self.case(close=close):
                pid, neighbour = self.start_with_a_plain_hub(
                    {"General": {"SSLReverseLookup": 1, "SSLReverseLookupPort": TLS_PORT,
                                 "SSLCAFile": PKI + "/ca.pem"}})
                wait_log_match("SSLReverseLookupService listening on port %d" % TLS_PORT)
                proxy = CuttingProxy(TLS_PORT)
                proxy.close_after_cut = close
                caller = self.hub("--name", "TLS caller", "--tls", PKI + "/hub.pem", PKI + "/hub.key",
                                  "--address", "127.0.0.2", "--reverse", "127.0.0.1:%d" % proxy.port)
                self.assert_ready([caller])
                log_before = read(LOG)
                proxy.cut.set()
                wait_for(proxy.cut_done.is_set, what="the hub's next record")
                cut_at = time.monotonic()
                # The connection of the cut hub ends with its log line.
                wait_for(lambda: "closing the connection" in read(LOG)[len(log_before):] or
                         "Server ping timeout" in read(LOG)[len(log_before):],
                         bound=FAULT_BOUND + 1, what="the cut connection to end; log:\n" + read(LOG))
                self.assertLess(time.monotonic() - cut_at, FAULT_BOUND)
                self.assert_undisturbed(pid, neighbour)
                self.exit_daemon(pid)
                neighbour.wait(ENDED)

    def test_a_flood_of_connections_to_the_listeners(self):
        make_certificates()
        pid, neighbour = self.start_with_a_plain_hub(
            {"General": {"ReverseLookup": 1, "ReverseLookupPort": PLAIN_PORT, "SSLReverseLookup": 1,
                         "SSLReverseLookupPort": TLS_PORT, "SSLCAFile": PKI + "/ca.pem"}})
        wait_log_match("SSLReverseLookupService listening on port %d" % TLS_PORT)
        wait_log_match("ReverseLookupService listening on port %d" % PLAIN_PORT)
        # A hub that called in before the flood.
        caller = self.hub("--name", "early caller", "--address", "127.0.0.2", "--reverse",
                          "127.0.0.1:%d" % PLAIN_PORT)
        self.assert_ready([caller])

        flood = []
        for i in range(150):
            for port in (PLAIN_PORT, TLS_PORT):
                s = socket.socket()
                s.bind(("127.0.0.3", 0))
                s.settimeout(WAIT)
                s.connect(("127.0.0.1", port))
                if i % 3 == 0:
                    s.sendall(os.urandom(64))  # garbage
                elif i % 3 == 1:
                    s.sendall(b"\x16\x03\x01\x02\x00")  # the start of a TLS record, then nothing
                flood.append(s)
        # Nothing else is disturbed while the flood stands.
        self.assert_undisturbed(pid, neighbour)
        caller.wait(PING, caller.pings() + 2)
        self.assertNotIn(ENDED, caller.output())
        # While it still stands, a new hub calling in on each listener is
        # served, at the latest once the flood connections that say nothing
        # have been dropped after a few seconds of silence.  A hub calls
        # again when its call was refused (the TLS listener takes only so
        # many handshakes at once).
        started = time.monotonic()
        callers = [("late caller", "127.0.0.4", PLAIN_PORT, []),
                   ("late TLS caller", "127.0.0.5", TLS_PORT, ["--tls", PKI + "/hub.pem", PKI + "/hub.key"])]
        for name, address, port, tls in callers:
            def served():
                hub = getattr(self, "_late", None)
                if hub is not None and READY in hub.output():
                    return True
                if hub is None or hub.process.poll() is not None:
                    self._late = self.hub("--name", name, *tls, "--address", address, "--reverse",
                                          "127.0.0.1:%d" % port)
                return False
            self._late = None
            wait_for(served, bound=2 * FAULT_BOUND + 5, what="%s to be served" % name)
        self.assertLess(time.monotonic() - started, 2 * FAULT_BOUND + 5)
        self.assert_undisturbed(pid, neighbour)
        for s in flood:
            s.close()
        self.exit_daemon(pid)


def load_tests(loader, tests, pattern):
    """Only this file's cases, not the hub tests the class builds on."""
    return unittest.TestSuite(FaultsTest(name) for name in dir(FaultsTest)
                              if name.startswith("test_") and name in FaultsTest.__dict__)


if __name__ == "__main__":
    unittest.main(verbosity=2)
