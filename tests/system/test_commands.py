"""The control channel's command set on the real program: listing hubs and
devices over both transports, using and releasing a device of the hub
simulator through the fake kernel (vhcifs mounted over the vhci_hcd sysfs
folder), the waiting commands' time limit, the error texts, changes that
outlive a restart, refused requests and many clients at once."""

import os
import re
import subprocess
import threading
import time
import unittest

import test_hubs
from qvsystem import (CONFIG, LOG, VHCI, WAIT, ClientTestCase, connect, control, read, socket_request, wait_for,
                      wait_log)

VHCIFS = os.environ.get("VHCIFS", "")
Hub = test_hubs.Hub
write_config = test_hubs.write_config

STATE_LINES = ("\nAuto-Find currently off\nAuto-Use All currently off\nReverse Lookup currently off\n"
               "Reverse SSL Lookup currently off\nQuorvanta USB Share Client is running as a service")
LIST_HEAD = ("Quorvanta USB Share Client IPC, below are the available devices:\n"
             "(Value in brackets = address, * = Auto-Use)\n\n")


class KernelFiles:
    """vhcifs mounted over the sandbox's vhci_hcd folder; its output is the
    kernel side's account of attaches, descriptor reads and transfers."""

    def __init__(self, test):
        if not VHCIFS or not os.access(VHCIFS, os.X_OK):
            test.fail("VHCIFS does not name the fake kernel's file system: %r" % VHCIFS)
        self.output_path = "/tmp/vhcifs.out"
        with open(self.output_path, "w") as out:
            self.process = subprocess.Popen([VHCIFS, VHCI], stdout=out, stderr=subprocess.STDOUT)
        self.wait("mounted")

    def output(self):
        return read(self.output_path)

    def wait(self, text):
        wait_for(lambda: text in self.output(), what="%r from vhcifs; it printed:\n%s" % (text, self.output()))

    def end(self):
        self.process.terminate()
        self.process.wait(WAIT)


def answer(command):
    """The -t client's answer (without its closing newline) and exit status."""
    result = control(command)
    text = result.stdout
    return (text[:-1] if text.endswith("\n") else text), result.returncode


class CommandsTest(ClientTestCase):

    def setUp(self):
        if not test_hubs.HUBSIM or not os.access(test_hubs.HUBSIM, os.X_OK):
            self.fail("HUBSIM does not name the hub simulator: %r" % test_hubs.HUBSIM)
        super().setUp()
        self.hubs = []
        self.kernel = None

    def tearDown(self):
        super().tearDown()
        for hub in self.hubs:
            hub.end()
        if self.kernel:
            self.kernel.end()

    def hub(self, *args):
        hub = Hub(*args)
        self.hubs.append(hub)
        return hub

    def start_with_hubs(self, hubs, extra_config=None):
        config = {"Settings": {"ManualHubs": ",".join("127.0.0.1:%d" % h.port() for h in hubs)}}
        config.update(extra_config or {})
        write_config(config)
        pid = self.start_daemon()
        for hub in hubs:
            hub.wait(test_hubs.READY)
        return pid

    def wait_listed(self, text):
        return wait_for(lambda: text in answer("LIST")[0], what="%r in LIST:\n%s" % (text, answer("LIST")[0]))

    def test_list_names_every_hub_and_device_alike_on_both_transports(self):
        chinese = self.hub("--name", "测试集线器", "--hostname", "hub-cn", "--devices", "2")
        russian = self.hub("--name", "Тестовый хаб", "--hostname", "хаб-ру", "--devices", "1",
                           "--product", "Устройство")
        nameless = self.hub("--name", "no host name", "--hostname", "", "--devices", "1")
        self.start_with_hubs([chinese, russian, nameless])
        self.wait_listed("(хаб-ру.1)")
        self.wait_listed("Simulated Loopback 2 (hub-cn.2)")
        listed = wait_for(lambda: re.search(r"   --> Simulated Loopback \((\d+)\) \n", answer("LIST")[0]),
                          what="the device of the hub without host name")

        text, status = answer("LIST")
        self.assertEqual(status, 0)
        self.assertTrue(text.startswith(LIST_HEAD), text)
        self.assertTrue(text.endswith(STATE_LINES), text)
        self.assertIn("测试集线器 (hub-cn:%d) \n" % chinese.port(), text)
        self.assertIn("   --> Simulated Loopback 1 (hub-cn.1) \n", text)
        self.assertIn("Тестовый хаб (хаб-ру:%d) \n   --> Устройство (хаб-ру.1) \n" % russian.port(), text)
        self.assertIn("no host name (127.0.0.1:%d) \n" % nameless.port(), text)
        # The numeric form: connection id above the 32-bit address.
        number = int(listed.group(1))
        self.assertEqual(number & 0xffffffff, 1)
        self.assertGreater(number >> 32, 0)
        self.assertEqual(socket_request("LIST"), text)

        # Each printed address names its device again.
        for address in ("hub-cn.2", "HUB-CN.2", "хаб-ру.1", str(number)):
            with self.subTest(address=address):
                info, status = answer("DEVICE INFO," + address)
                self.assertEqual(status, 0)
                self.assertTrue(info.startswith("ADDRESS: "), info)
                self.assertIn("IN USE BY: NO ONE\n", info)
        info, _ = answer("SERVER INFO,  Тестовый хаб ")
        self.assertTrue(info.startswith("NAME: Тестовый хаб\n"), info)
        self.assertEqual(answer("GET_CONNECTION_IP_AS_STRING,%d" % (number >> 32)), ("127.0.0.1", 0))
        self.assertEqual(answer("GET_SSL_PEER_INFO_STRING,%d" % (number >> 32)), ("", 0))
        self.assertEqual(answer("SERVER RENAME,127.0.0.1:%d,Переименован" % nameless.port()), ("OK", 0))
        self.wait_listed("Переименован (127.0.0.1:%d) \n" % nameless.port())

    def test_an_answer_longer_than_64_kib_arrives_whole(self):
        product = "A device with a long product name for a long list " + "x" * 10
        big = self.hub("--name", "big hub", "--hostname", "big", "--devices", "800", "--product", product)
        self.start_with_hubs([big])
        self.wait_listed("(big.800)")
        piped, status = answer("LIST")
        self.assertEqual(status, 0)
        self.assertGreater(len(piped.encode()), 64 * 1024)
        self.assertEqual(piped.count("   --> " + product + " "), 800)
        self.assertTrue(piped.endswith(STATE_LINES))
        self.assertEqual(socket_request("LIST"), piped)

    def test_use_attaches_the_device_and_stop_using_detaches_it(self):
        self.kernel = KernelFiles(self)
        hub = self.hub("--name", "sim hub", "--hostname", "simhub", "--devices", "1")
        self.start_with_hubs([hub])
        self.wait_listed("(simhub.1) \n")

        self.assertEqual(answer("USE,SimHub.1"), ("OK", 0))
        hub.wait("use request for device 1")
        self.kernel.wait("attached port")
        self.kernel.wait("device descriptor: 12 01")
        self.kernel.wait("bulk loopback 65536 bytes: ok")
        self.assertIn("Simulated Loopback (simhub.1) (In-use by you)\n", answer("LIST")[0])
        self.assertIn("IN USE BY: YOU\n", answer("DEVICE INFO,simhub.1")[0])

        self.assertEqual(answer("STOP USING,simhub.1"), ("OK", 0))
        hub.wait("stop request for device 1")
        self.kernel.wait("detached port")
        self.assertIn("Simulated Loopback (simhub.1) \n", answer("LIST")[0])

        # A hub without host name: its device by the one number LIST prints.
        nameless = self.hub("--name", "no name", "--hostname", "", "--devices", "1")
        self.assertEqual(answer("MANUAL HUB ADD,127.0.0.1:%d" % nameless.port()), ("OK", 0))
        number = wait_for(lambda: re.search(r"--> Simulated Loopback \((\d+)\) \n", answer("LIST")[0]),
                          what="the device of the hub without host name").group(1)
        self.assertEqual(answer("USE," + number), ("OK", 0))
        wait_for(lambda: self.kernel.output().count("bulk loopback 65536 bytes: ok") == 2,
                 what="the second device's loopback")
        self.assertEqual(answer("STOP USING," + number), ("OK", 0))

        # Used again, and released by the hub-wide word.
        self.assertEqual(answer("USE,simhub.1"), ("OK", 0))
        self.wait_listed("(simhub.1) (In-use by you)")
        self.assertEqual(answer("STOP USING ALL"), ("OK", 0))
        hub.wait("stop request for device 1", 2)
        self.wait_listed("Simulated Loopback (simhub.1) \n")
        self.assertEqual(self.kernel.output().count("detached port"), 3)

    def test_use_with_a_password_attaches_after_the_before_bind_hook(self):
        self.kernel = KernelFiles(self)
        hub = self.hub("--name", "locked hub", "--hostname", "locked", "--devices", "1", "--password", "s3cret")
        marker = "/tmp/before-bind-ran"
        self.start_with_hubs([hub], {"Events": {"onClientBeforeBind.1209.0001": "touch " + marker}})
        self.wait_listed("(locked.1) \n")
        # Without the password the hub refuses, and no record shows it used.
        self.assertEqual(answer("USE,locked.1"), ("FAILED", 1))
        self.assertEqual(answer("USE,locked.1,wrong"), ("FAILED", 1))
        os.unlink(marker)
        self.assertEqual(answer("USE,locked.1,s3cret"), ("OK", 0))
        self.assertTrue(os.path.exists(marker), "the before-bind hook did not run")
        self.kernel.wait("bulk loopback 65536 bytes: ok")
        self.assertIn("(locked.1) (In-use by you)\n", answer("LIST")[0])
        self.assertNotIn("s3cret", read(LOG))
        self.assertNotIn("wrong", read(LOG))

    def test_a_hub_that_never_answers_the_use_request_gives_failed(self):
        hub = self.hub("--name", "deaf hub", "--hostname", "deaf", "--devices", "1", "--ignore-use")
        self.start_with_hubs([hub])
        self.wait_listed("(deaf.1)")
        for command in ("USE,deaf.1", "USE,deaf.1,secret"):
            with self.subTest(command=command):
                started = time.monotonic()
                self.assertEqual(answer(command), ("FAILED", 1))
                self.assertGreaterEqual(time.monotonic() - started, 2.9)
        hub.wait("use request for device 1")
        self.assertNotIn("secret", read(LOG))
        started = time.monotonic()
        self.assertEqual(answer("LIST REVERSE,NO-SUCH-SERIAL"), ("FAILED", 1))
        self.assertGreaterEqual(time.monotonic() - started, 2.9)

    def test_reverse_clients_of_a_hub_are_added_listed_and_removed(self):
        hub = self.hub("--name", "sim hub", "--serial", "SER-77", "--devices", "1")
        self.start_with_hubs([hub])
        self.wait_listed("sim hub (hubsim-host:%d)" % hub.port())
        for command in ("ADD REVERSE,SER-77,10.0.0.9", "ADD REVERSE,SER-77,pc.local:18000",
                        "REMOVE REVERSE,SER-77,10.0.0.9", "ADD REVERSE,OTHER,10.0.0.10"):
            self.assertEqual(answer(command), ("OK", 0))
        self.assertEqual(answer("LIST REVERSE,SER-77"), ("pc.local:18000", 0))
        self.assertEqual(hub.output().count("received type 62,"), 2)
        self.assertEqual(hub.output().count("received type 63,"), 1)
        self.assertEqual(answer("LIST REVERSE,ser-77"), ("FAILED", 1))  # serials compare exactly

    def test_every_invalid_address_gets_its_own_error_text(self):
        hub = self.hub("--name", "sim hub", "--hostname", "simhub", "--devices", "1")
        self.start_with_hubs([hub])
        self.wait_listed("(simhub.1)")
        upper, lower = "ERROR: Invalid address", "ERROR: invalid address"
        commands = [("USE", upper), ("STOP USING", lower), ("DEVICE INFO", lower), ("DEVICE RENAME", upper),
                    ("CUSTOM EVENT", upper), ("AUTO USE PORT", upper), ("AUTO USE DEVICE", upper),
                    ("AUTO USE DEVICE PORT", upper)]
        for word, text in commands:
            for address in ("otherhub.1", "simhub.", "simhub.one", "12a", ""):
                with self.subTest(command=word, address=address):
                    self.assertEqual(answer("%s,%s,x" % (word, address)), (text, 2))
        self.assertEqual(answer("ADD REVERSE,SIM-0001"), ("ERROR: Specify <server serial>,<client[:port]>", 2))
        self.assertEqual(answer("MANUAL HUB ADD,host:99999"), ("ERROR: Invalid hub address", 2))
        self.assertNotIn("use request", hub.output())

    def test_changes_survive_a_restart(self):
        # The device is never bound: the rules below would otherwise use it.
        v4 = self.hub("--name", "kept hub", "--hostname", "kept", "--devices", "1", "--ignore-use")
        v6 = self.hub("--name", "IPv6 hub", "--address", "::1", "--hostname", "six")
        write_config({"General": {"ReverseLookupPort": 27627}})
        pid = self.start_daemon()
        commands = ["MANUAL HUB ADD,127.0.0.1:%d" % v4.port(), "MANUAL HUB ADD,[::1]:%d" % v6.port(),
                    "REVERSE ON", "CONFIG_WRITE_STRING,/Test/Text,with, commas",
                    "CONFIG_WRITE_INT,/Test/Number,-12,1", "CONFIG_WRITE_BOOL,/Test/Flag,true"]
        for command in commands:
            with self.subTest(command=command):
                self.assertEqual(answer(command), ("OK", 0))
        v4.wait(test_hubs.READY)
        v6.wait(test_hubs.READY)
        wait_log("ReverseLookupService listening on port 27627")
        self.wait_listed("IPv6 hub (six:%d)" % v6.port())
        self.wait_listed("(kept.1)")
        self.assertEqual(answer("AUTO USE DEVICE,kept.1"), ("OK", 0))
        self.wait_listed("*--> Simulated Loopback (kept.1)")
        self.assertEqual(answer("AUTO USE ALL"), ("OK", 0))
        self.wait_listed("Auto-Use All currently on")

        self.assertEqual(answer("EXIT"), ("OK", 0))
        self.assert_stopped_cleanly(pid)
        pid = self.start_daemon()
        v4.wait(test_hubs.READY, 2)
        v6.wait(test_hubs.READY, 2)
        hubs = "127.0.0.1:%d\n[::1]:%d\n" % (v4.port(), v6.port())
        self.assertEqual(answer("MANUAL HUB LIST"), (hubs, 0))
        self.assertEqual(answer("CONFIG_READ_STRING,/Test/Text"), ("with, commas", 0))
        self.assertEqual(answer("CONFIG_READ_INT,/Test/Number,0"), ("-12", 0))
        self.assertEqual(answer("CONFIG_READ_BOOL,/Test/Flag,0"), ("TRUE", 0))
        self.wait_listed("*--> Simulated Loopback (kept.1)")
        self.assertIn("Auto-Use All currently on\nReverse Lookup currently on\n", answer("LIST")[0])
        self.assertIn("Turn auto-use all devices off:", answer("HELP")[0])
        self.assertIn('autoUse="all"', answer("GET CLIENT STATE")[0])

        self.assertEqual(answer("MANUAL HUB REMOVE,[::1]:%d" % v6.port()), ("OK", 0))
        v6.wait(test_hubs.ENDED, 2)
        self.assertEqual(answer("MANUAL HUB LIST"), ("127.0.0.1:%d\n" % v4.port(), 0))
        self.assertEqual(answer("AUTO USE CLEAR ALL"), ("OK", 0))
        self.assertEqual(answer("REVERSE OFF"), ("OK", 0))
        self.wait_listed("Auto-Use All currently off\nReverse Lookup currently off\n")
        self.assertEqual(answer("MANUAL HUB REMOVE ALL"), ("OK", 0))
        v4.wait(test_hubs.ENDED, 2)
        self.assertEqual(answer("MANUAL HUB LIST"), ("", 0))
        self.assertNotIn("AutoShare", read(CONFIG))

    def test_refused_and_malformed_requests_change_nothing(self):
        write_config({"Test": {"Key": "kept"}})
        self.start_daemon()
        before = read(CONFIG)
        cases = [("bogus", 'ERROR: Unknown IPC request "bogus"'),
                 ("LIST  REVERSE,x", 'ERROR: Unknown IPC request "LIST  REVERSE,x"'),
                 ("CONFIG_WRITE_STRING,../../etc/x,v", "ERROR: Invalid configuration key"),
                 ("CONFIG_WRITE_STRING,/Test/../Key,v", "ERROR: Invalid configuration key"),
                 ("CONFIG_READ_STRING", "ERROR: Invalid configuration key"),
                 ("EVT,<StringPayload eventId=", "ERROR:XML load failed"),
                 ("EVT", "ERROR:XML load failed"),
                 ("VERSION,extra,arguments,ignored", "5.2.3")]
        for request, expected in cases:
            with self.subTest(request=request):
                self.assertEqual(answer(request)[0], expected)
                self.assertEqual(socket_request(request), expected)
        # A payload of the wrong class for its id is logged and ignored.
        self.assertEqual(answer('EVT,<StringPayload eventId="58" string="1"/>'), ("OK", 0))
        wait_log("expected payload QualifiedAddressPayload")
        # Bytes that are not UTF-8 reach the dispatcher as an empty text.
        with connect() as s:
            s.sendall(b"LIST\xff\xfe\x04")
            self.assertEqual(s.recv(4096), b'ERROR: Unknown IPC request ""')
        # An over-long socket request is dropped; a long pipe line is cut.
        with connect() as s:
            try:
                s.sendall(b"CONFIG_WRITE_STRING,/Test/Key," + b"v" * 70000 + b"\x04")
                self.assertEqual(s.recv(4096), b"")
            except (ConnectionResetError, BrokenPipeError):
                pass  # closed with the rest unread: no answer either way
        wait_log("dropped a control request longer than 65534 bytes")
        # On the pipe the -t client does not begin a request the pipe cannot
        # take whole (a part would be answered to the next client).
        self.assertTrue(answer("X" * 60000)[0].startswith('ERROR: Unknown IPC request "XXXX'))
        self.assertEqual(answer("X" * 70000),
                         ("IPC client fwrite request failed, error 90 (Message too long)", 2))
        self.assertEqual(read(CONFIG), before)
        self.assertEqual(answer("CONFIG_READ_STRING,/Test/Key"), ("kept", 0))

    def test_twenty_clients_at_once_get_their_own_answers(self):
        self.start_daemon()
        results = {}

        def ask(i):
            if i % 4 == 0:  # some wait for a list that never comes
                results[i] = socket_request("LIST REVERSE,SER-%d" % i)
            else:
                results[i] = socket_request("CONFIG_READ_STRING,/Test/Missing,answer %d" % i)

        threads = [threading.Thread(target=ask, args=(i,)) for i in range(20)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(WAIT)
        for i in range(20):
            with self.subTest(client=i):
                self.assertEqual(results.get(i), "FAILED" if i % 4 == 0 else "answer %d" % i)


if __name__ == "__main__":
    unittest.main(verbosity=2)
