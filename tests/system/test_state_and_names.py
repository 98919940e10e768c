"""What the control channel says about hubs, read as a user's tools read it:
the client-state document through a strict XML parser when hub texts hold
control characters, a hub renamed by the host name "LIST" prints, a rename
that reaches no hub, a device address of a host name beyond 255 bytes, and
the hub simulator's own answers to a list request."""

import os
import re
import unittest
import xml.etree.ElementTree as ElementTree

import test_hubs
from qvsystem import ClientTestCase, control, wait_for

Hub = test_hubs.Hub
write_config = test_hubs.write_config


def answer(command):
    result = control(command)
    text = result.stdout
    return (text[:-1] if text.endswith("\n") else text), result.returncode


class StateAndNamesTest(ClientTestCase):

    def setUp(self):
        if not test_hubs.HUBSIM or not os.access(test_hubs.HUBSIM, os.X_OK):
            self.fail("HUBSIM does not name the hub simulator: %r" % test_hubs.HUBSIM)
        super().setUp()
        self.hubs = []

    def tearDown(self):
        super().tearDown()
        for hub in self.hubs:
            hub.end()

    def start_with_hubs(self, *hub_args):
        hubs = [Hub(*args) for args in hub_args]
        self.hubs.extend(hubs)
        write_config({"Settings": {"ManualHubs": ",".join("127.0.0.1:%d" % h.port() for h in hubs)}})
        self.start_daemon()
        for hub in hubs:
            hub.wait(test_hubs.READY)
        return hubs

    def wait_listed(self, text):
        return wait_for(lambda: text in answer("LIST")[0], what="%r in LIST:\n%s" % (text, answer("LIST")[0]))

    def test_state_document_with_control_characters_parses_as_xml(self):
        self.start_with_hubs(["--name", "Hub\x01one\x1f", "--hostname", "ctl-host", "--devices", "1",
                              "--product", "Stick\x02\x0b\ttab"])
        self.wait_listed("(ctl-host.1)")
        text, status = answer("GET CLIENT STATE")
        self.assertEqual(status, 0)
        state = ElementTree.fromstring(text)  # expat: XML 1.0 as the standard says
        connection = state.find("server/connection")
        device = state.find("server/device")
        self.assertEqual(connection.get("serverName"), "Hub\ufffdone\ufffd")
        self.assertEqual(connection.get("hostname"), "ctl-host")
        self.assertEqual(device.get("product"), "Stick\ufffd\ufffd\ttab")
        self.assertNotIn("vantorelPin", text)

    def test_a_hub_is_renamed_by_the_host_name_list_prints(self):
        hub, = self.start_with_hubs(["--name", "old name", "--hostname", "Named-Hub", "--devices", "1"])
        self.wait_listed("old name (Named-Hub:%d) \n" % hub.port())
        for named, new in (("named-hub", "by host name"), ("127.0.0.1", "by address")):
            with self.subTest(named=named):
                self.assertEqual(answer("SERVER RENAME,%s:%d,%s" % (named, hub.port(), new)), ("OK", 0))
                self.wait_listed("%s (Named-Hub:%d) \n" % (new, hub.port()))
        renames = hub.output().count("received type 40,")
        for named in ("other-hub:%d" % hub.port(), "named-hub:%d" % (hub.port() + 1), "named-hub"):
            with self.subTest(named=named):
                text, status = answer("SERVER RENAME,%s,never" % named)
                self.assertTrue(text.startswith("ERROR"), text)
                self.assertNotEqual(status, 0)
        self.assertEqual(answer("SERVER RENAME,NAMED-HUB:%d,last" % hub.port()), ("OK", 0))
        self.wait_listed("last (Named-Hub:%d) \n" % hub.port())
        self.assertEqual(hub.output().count("received type 40,"), renames + 1, hub.output())
        self.assertNotIn("never", answer("LIST")[0])

    def test_a_device_address_of_a_long_host_name_leads_back_to_its_hub(self):
        name = "h" * 256
        self.start_with_hubs(["--name", "long", "--hostname", name, "--devices", "2"])
        self.wait_listed("h" * 255 + ".2)")
        address = re.search(r"--> Simulated Loopback 2 \((h+\.2)\)", answer("LIST")[0]).group(1)
        self.assertEqual(len(address), 255 + 2)
        info, status = answer("DEVICE INFO," + address)
        self.assertEqual(status, 0)
        self.assertTrue(info.startswith("ADDRESS: " + address + "\n"), info)
        self.assertIn("PRODUCT: Simulated Loopback 2\n", info)

    def test_the_hub_simulator_answers_each_list_request_once(self):
        hub, = self.start_with_hubs(["--name", "lists", "--serial", "SER-5", "--devices", "1",
                                     "--reverse-clients", "10.0.0.1:17627"])
        self.assertEqual(answer("LIST REVERSE,SER-5"), ("10.0.0.1:17627", 0))
        self.assertEqual(answer("ADD REVERSE,SER-5,10.0.0.2"), ("OK", 0))
        self.assertEqual(answer("LIST REVERSE,SER-5"), ("10.0.0.1:17627,10.0.0.2:17627", 0))
        self.assertEqual(hub.output().count("received type 64,"), 2)
        self.assertEqual(hub.output().count("answered the reverse-client list request"), 2, hub.output())


if __name__ == "__main__":
    unittest.main()
