// The state outputs byte for byte: "LIST" lines, "SERVER INFO", "DEVICE
// INFO" and the client-state document, over records as the hub layer
// posts them.
#include <gtest/gtest.h>

#include <tinyxml2.h>

#include "core/config/ConfigKeys.h"
#include "tests/support/FakeApplication.h"
#include "core/device/StateOutputs.h"

namespace {

using namespace stateoutputs;

class AppWithAddresses : public qvtest::FakeApplication {
public:
    wxString getConnectionIpAsString(uint16_t id) override { return wxString::Format("10.0.0.%u", unsigned(id)); }
    wxString getSslPeerInfoString(uint16_t) override { return "CN=hub"; }
};

// Builds a logged-in hub whose serial follows from its id: id 3 gives SER3, the name the
// /AutoShare rule keys below use. An empty hostname is allowed and makes the outputs fall back to
// other ways of naming the hub.
ConnectionEvent hubRecord(uint16_t id, const wxString& name, const wxString& hostname) {
    ConnectionEvent c;
    c.connectionId = id;
    c.serverName = name;
    c.serverSerial = wxString::Format("SER%u", unsigned(id));
    c.hostname = hostname;
    c.host = "192.168.1.9";
    c.port = 17625;
    c.interfaceName = "eth0";
    c.serverMajor = 5;
    c.serverMinor = 2;
    c.serverRevision = 3;
    c.state = 3;
    return c;
}

// Builds a device nobody uses, since clientId stays empty. The connection UUID is filled with ones
// so that it differs from the default bound UUID; a test that wants the device to be in use by
// this client must copy one to the other. The serial has to follow the same pattern as in
// hubRecord, because rule keys start with it.
DeviceEvent deviceRecord(uint16_t id, uint32_t address, const wxString& product) {
    DeviceEvent d;
    d.connectionId = id;
    d.address = address;
    d.product = product;
    d.vendor = "Acme";
    d.idVendor = 5;
    d.idProduct = 7;
    d.state = 1;
    d.serverSerial = wxString::Format("SER%u", unsigned(id));
    d.connectionUUID.fill(1);
    return d;
}

class StateOutputs : public ::testing::Test {
protected:
    // Puts a fresh state under the record's id. A second call with the same id replaces the first
    // state together with its devices, so a reference returned earlier must not be used after
    // that.
    ConnectionState& add(const ConnectionEvent& c) {
        auto& e = states[c.connectionId];
        e = std::make_unique<ConnectionState>();
        e->setConnectionEvent(c);
        return *e;
    }
    AppWithAddresses app;
    ConnectionStateMap states;
};

// With no hub the text outputs are empty strings, while the document still has its root element
// and the hostname lookup answers -1, which no 16-bit connection id can equal.
TEST_F(StateOutputs, NoHubGivesEmptyTextsAndAnEmptyStateElement) {
    EXPECT_EQ(listServersAndDevices(states, app), "");
    EXPECT_EQ(describeServer(states, app, "x", 0), "");
    EXPECT_EQ(describeDevice(states, 1, 1), "");
    EXPECT_EQ(buildClientStateXml(states, app), "<state/>\n");
    EXPECT_EQ(getConnectionIdByHostname(states, "x"), -1);
}

// One hub with five devices, each showing another form of the in-use text: free, used by this
// client, used by another with an IPv4 address, hidden, and used by another with an IPv6 address.
TEST_F(StateOutputs, ListShowsHubAndDeviceLinesWithRulesAndUsers) {
    ConnectionState& hub = add(hubRecord(1, "Hub One", "hubhost"));
    DeviceEvent free = deviceRecord(1, 114, "Stick");
    DeviceEvent mine = deviceRecord(1, 115, "Mouse");
    mine.clientId = "me";
    // Equal UUIDs are what turns the text into "In-use by you"; the client id "me" is not printed.
    // The nickname set next replaces the product name on the line.
    mine.boundConnectionUUID = mine.connectionUUID;
    mine.nickname = "My mouse";
    DeviceEvent theirs = deviceRecord(1, 116, "Disk");
    theirs.clientId = "bob";
    theirs.boundConnectionIp = {10, 1, 2, 3};
    DeviceEvent hidden = deviceRecord(1, 117, "Pad");
    hidden.clientId = "eve";
    // The flag hides both the client id and the address, so "eve" must not appear and the line
    // says only "someone".
    hidden.hideClientInfo = true;
    DeviceEvent six = deviceRecord(1, 118, "Cam");
    six.clientId = "v6";
    // These sixteen bytes print in the short form 2001:db8::1, with the run of zero groups folded.
    // The IPv4 field is left at its default, so the IPv6 address is the one shown.
    six.boundConnectionIp6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // push_front reverses the order, so the array runs from the last device to the first and the
    // output lists 114 to 118.
    for (const DeviceEvent* d : {&six, &hidden, &theirs, &mine, &free}) hub.devices.push_front(*d);
    // The key is built from hub serial, product id, vendor id and address, with the product before
    // the vendor: 7, 5, 114. It matches only the first device, so only that line has the star.
    app.set("/AutoShare/SER1.7.5.114", "1");

    EXPECT_EQ(listServersAndDevices(states, app),
              "Hub One (hubhost:17625) \n"
              "  *--> Stick (hubhost.114) \n"
              "   --> My mouse (hubhost.115) (In-use by you)\n"
              "   --> Disk (hubhost.116) (In-use by:bob at 10.1.2.3)\n"
              "   --> Pad (hubhost.117) (In-use by someone)\n"
              "   --> Cam (hubhost.118) (In-use by:v6 at 2001:db8::1)\n");
}

// The rule for all marks the device line but not the hub line, while a rule on the hub's serial
// marks both.
TEST_F(StateOutputs, HubRuleMarksHubAndDevicesAllRuleOnlyDevices) {
    ConnectionState& hub = add(hubRecord(3, "H", ""));
    hub.devices.push_front(deviceRecord(3, 114, "Stick"));
    app.set("/AutoShare/All", "1");
    // Without a hostname the hub line shows the host address, and the device is named by one
    // number, the connection id in the upper 32 bits and the address in the lower: 3 * 4294967296
    // + 114 = 12884902002.
    EXPECT_EQ(listServersAndDevices(states, app), "H (192.168.1.9:17625) \n  *--> Stick (12884902002) \n");
    // The rule for all is switched off first, so the stars in the next check can come only from
    // the hub's own rule.
    app.set("/AutoShare/All", "0");
    app.set("/AutoShare/SER3", "1");
    EXPECT_EQ(listServersAndDevices(states, app), "H (192.168.1.9:17625) *\n  *--> Stick (12884902002) \n");
}

TEST_F(StateOutputs, ChineseAndRussianNamesAndControlCharactersOnLines) {
    ConnectionState& hub = add(hubRecord(2, wxString::FromUTF8("集线器"), wxString::FromUTF8("хаб")));
    // The control character and the line break each become one space, which gives the two spaces
    // before the X in the expected line. A line break let through would split the device over two
    // lines.
    hub.devices.push_front(deviceRecord(2, 9, wxString::FromUTF8("Мышь\x01\nX")));
    EXPECT_EQ(listServersAndDevices(states, app),
              wxString::FromUTF8("集线器 (хаб:17625) \n   --> Мышь  X (хаб.9) \n"));
    // The lookup goes by hostname, not by the display name, and has to match text outside ASCII as
    // well.
    EXPECT_EQ(getConnectionIdByHostname(states, wxString::FromUTF8("хаб")), 2);
}

// The same hub is described twice, first secure and connected, then connecting with an error, to
// show which lines change and which are left blank.
TEST_F(StateOutputs, ServerInfoLines) {
    ConnectionEvent c = hubRecord(4, "Hub Four", "h4");
    c.connectedTime = 1000;
    c.secure = true;
    add(c);
    // The name is given in lower case and still finds "Hub Four". The last argument is the current
    // time, so 1042 - 1000 gives 42 sec. The peer text stands in the address line because the
    // record is secure.
    EXPECT_EQ(describeServer(states, app, "hub four", 1042),
              "NAME: Hub Four\nVERSION: 5.2.3\nSTATE: Logged in\nADDRESS: 192.168.1.9 (CN=hub) (10.0.0.4)\n"
              "PORT: 17625\nCONNECTED FOR: 42 sec\nCONNECTION ID: 4\nINTERFACE: eth0\nSERIAL NUMBER: SER4\n");
    // A connect time of zero leaves the duration blank instead of counting from the epoch. The
    // serial line is blank in this second text too, although the record still holds SER4.
    c.connectedTime = 0;
    c.secure = false;
    c.state = 4;
    c.error = true;
    add(c);
    EXPECT_EQ(describeServer(states, app, "Hub Four", 1042),
              "NAME: Hub Four\nVERSION: 5.2.3\nSTATE: Connecting (error)\nADDRESS: 192.168.1.9 (10.0.0.4)\n"
              "PORT: 17625\nCONNECTED FOR: \nCONNECTION ID: 4\nINTERFACE: eth0\nSERIAL NUMBER: \n");
    // An unknown name gives an empty text, the same answer as with no hub at all.
    EXPECT_EQ(describeServer(states, app, "other", 0), "");
}

TEST_F(StateOutputs, DeviceInfoLines) {
    ConnectionState& hub = add(hubRecord(1, "H", "hh"));
    DeviceEvent d = deviceRecord(1, 114, "Stick");
    d.deviceSerial = "S123";
    d.nickname = "Nick";
    d.clientId = "bob";
    d.boundConnectionIp = {10, 0, 0, 7};
    d.boundClientHostname = "bobs-pc";
    hub.devices.push_front(d);
    // The device address comes first and the connection id second. Vendor and product ids print as
    // four hex digits, so 5 becomes 0x0005, and the client's host name follows its address in
    // brackets.
    EXPECT_EQ(describeDevice(states, 114, 1),
              "ADDRESS: hh.114\nVENDOR: Acme\nVENDOR ID: 0x0005\nPRODUCT: Stick\nPRODUCT ID: 0x0007\n"
              "SERIAL: S123\nNICKNAME: Nick\nIN USE BY: bob AT 10.0.0.7 (bobs-pc)\n");
    // The record inside the state is changed, not the local d, because the list holds its own
    // copy.
    hub.devices.front().hideClientInfo = true;
    EXPECT_NE(describeDevice(states, 114, 1).Find("IN USE BY: SOMEONE\n"), wxNOT_FOUND);
    // The hide flag is still set here, so an empty client id must be tested before the flag;
    // otherwise a free device would be reported as used by SOMEONE.
    hub.devices.front().clientId.clear();
    EXPECT_NE(describeDevice(states, 114, 1).Find("IN USE BY: NO ONE\n"), wxNOT_FOUND);
    // Address and connection must both match: a wrong address on the right hub and the right
    // address on an unknown hub each give an empty text.
    EXPECT_EQ(describeDevice(states, 115, 1), "");
    EXPECT_EQ(describeDevice(states, 114, 2), "");
}

// A host name beyond 255 bytes is cut in the printed address; that address
// still leads back to its hub, in any case, as the whole name does.
TEST_F(StateOutputs, PrintedAddressOfALongHostNameLeadsBackToItsHub) {
    const wxString longName = wxString::FromUTF8("\xD0\xB6") + wxString(299, 'h');  // 301 bytes
    ConnectionState& hub = add(hubRecord(4, "H", longName));
    hub.devices.push_front(deviceRecord(4, 9, "Stick"));
    add(hubRecord(5, "Other", longName.Left(100)));
    const wxString address = deviceAddressText(*hub.connectionEvent, hub.devices.front());
    ASSERT_TRUE(address.EndsWith(".9"));
    const wxString printedName = address.BeforeLast('.');
    EXPECT_EQ(std::string(printedName.utf8_str().data()).size(), 255u);
    EXPECT_EQ(getConnectionIdByHostname(states, printedName), 4);
    EXPECT_EQ(getConnectionIdByHostname(states, printedName.Upper()), 4);
    EXPECT_EQ(getConnectionIdByHostname(states, longName), 4);
    EXPECT_EQ(getConnectionIdByHostname(states, longName.Left(100)), 5);
    EXPECT_EQ(getConnectionIdByHostname(states, printedName.Left(200)), -1);
}

TEST_F(StateOutputs, ClientStateDocumentHasEveryAttributeInOrder) {
    ConnectionEvent c = hubRecord(1, "H&<", "hh");
    c.connectedTime = 86400 + 3661;
    ConnectionState& hub = add(c);
    DeviceEvent d = deviceRecord(1, 114, wxString::FromUTF8("Stick\x01"));
    hub.devices.push_front(d);
    app.set("/AutoShare/SER1.114", "1");
    const wxString xml = buildClientStateXml(states, app);
    const wxString expected = wxString::FromUTF8(
        "<state>\n"
        "    <server>\n"
        "        <connection connectionId=\"1\" secure=\"false\" serverMajor=\"5\" serverMinor=\"2\" "
        "serverRevision=\"3\" remoteAdmin=\"false\" serverName=\"H&amp;&lt;\" interfaceName=\"eth0\" "
        "hostname=\"hh\" serverSerial=\"SER1\" state=\"3\" connectedTime=\"1970-01-02T01:01:01\" "
        "host=\"192.168.1.9\" port=\"17625\" error=\"false\" uuid=\"AAAAAAAAAAAAAAAAAAAAAA==\" "
        "transportId=\"AAAAAAAAAAAAAAAAAAAAAA==\" vantorelEnabled=\"false\" vantorelAvailable=\"false\" "
        "vantorelId=\"AAAAAAAAAAAAAAAAAAAAAA==\" vantorelAuthorized=\"0\" ip=\"10.0.0.1\"/>\n"
        "        <device vendor=\"Acme\" product=\"Stick\xEF\xBF\xBD\" idVendor=\"5\" idProduct=\"7\" address=\"114\" "
        "connectionId=\"1\" state=\"1\" serverSerial=\"SER1\" serverName=\"\" serverInterfaceName=\"\" "
        "deviceSerial=\"\" connectionUUID=\"AQEBAQEBAQEBAQEBAQEBAQ==\" boundConnectionUUID=\"AAAAAAAAAAAAAAAAAAAAAA==\" "
        "boundConnectionIp=\"AAAAAA==\" boundConnectionIp6=\"AAAAAAAAAAAAAAAAAAAAAA==\" boundClientHostname=\"\" "
        "nickname=\"\" clientId=\"\" numConfigurations=\"0\" numInterfacesInFirstConfiguration=\"0\" "
        "firstInterfaceClass=\"0\" firstInterfaceSubClass=\"0\" firstInterfaceProtocol=\"0\" "
        "hideClientInfo=\"false\" autoUse=\"port\"/>\n"
        "    </server>\n"
        "</state>\n");
    EXPECT_EQ(xml, expected);
    tinyxml2::XMLDocument parsed;
    EXPECT_EQ(parsed.Parse(xml.utf8_str().data()), tinyxml2::XML_SUCCESS);
}

// The rules are switched on one after another and never off, so each new one must win over those
// already set. The order of precedence is therefore all, server, devicePort, device, and the cases
// have to stay in this order from weakest to strongest.
TEST_F(StateOutputs, AutoUseNamesTheFirstRuleThatIsOn) {
    ConnectionState& hub = add(hubRecord(1, "H", "hh"));
    hub.devices.push_front(deviceRecord(1, 114, "Stick"));
    const struct {
        const char* key;
        const char* expected;
    } cases[] = {{"/AutoShare/SER1.7.5", "device"},
                 {"/AutoShare/SER1.7.5.114", "devicePort"},
                 {"/AutoShare/SER1", "server"},
                 {"/AutoShare/All", "all"}};
    // Checked before the loop, while no rule is stored yet.
    EXPECT_NE(buildClientStateXml(states, app).Find("autoUse=\"not-set\""), wxNOT_FOUND);
    for (const auto& c : cases) {
        app.set(c.key, "1");
        EXPECT_NE(buildClientStateXml(states, app).Find(wxString::Format("autoUse=\"%s\"", c.expected)), wxNOT_FOUND)
            << c.key;
    }
}

}  // namespace
