// The protocol handler's device and hub management messages, both ways,
// over a live connection to the hub simulator, and the layouts of the
// messages it builds.
#include <gtest/gtest.h>

#include <cstring>

#include "core/payloads/AddressConnIdStringPayload.h"
#include "core/events/BindAckEvent.h"
#include "core/events/DeviceEvent.h"
#include "core/events/EncryptedRequest.h"
#include "tests/hub/HubSessionRig.h"
#include "core/payloads/IgnoreDevicePayload.h"
#include "core/payloads/ListReverseClientsAckPayload.h"
#include "tests/support/LogCapture.h"
#include "core/events/MessageBoxEvent.h"
#include "hub/HubMessages.h"
#include "hub/MessageHeader.h"
#include "core/payloads/PortPowerControlPayload.h"
#include "hub/ProtocolHandler.h"
#include "core/payloads/QualifiedAddressPayload.h"
#include "core/events/RemoteExecResponse.h"
#include "core/events/RenameServerByHostnamePortEvent.h"
#include "core/payloads/RenameServerPayload.h"
#include "core/payloads/ReversePayload.h"
#include "core/events/ServerConfigChangedEvent.h"
#include "core/payloads/SetDeviceNicknamePayload.h"
#include "core/payloads/StartServerAdminPayload.h"
#include "core/payloads/StringPayload.h"
#include "core/events/UnbindAckEvent.h"

namespace {

using hubsim::SimMessage;

// The log is declared before the session and so outlives it: lines written while the session
// closes still find their capture.
class DeviceMessages : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, so the tests can rely on a live connection.
    void SetUp() override { ASSERT_TRUE(s.connect()) << "the hub was not connected"; }

    // The product name comes from the address, so records of different devices can be told apart:
    // address 114 gives "Stick 114".
    hubsim::SimSharing::Device device(uint32_t address) {
        hubsim::SimSharing::Device d;
        d.record.address = address;
        d.record.product = "Stick " + std::to_string(address);
        return d;
    }

    qvtest::LogCapture log;
    qvtest::HubSessionRig s;
};

TEST_F(DeviceMessages, DeviceRecordCarriesTheHubsFieldsAndTheConnections) {
    hubsim::SimSharing::Device d = device(114);
    d.record.vendor = "Acme";
    d.record.nickname = "Nick";
    d.record.serial = "SN-1";
    d.record.clientId = "bob";
    d.record.boundHostname = "bobs-pc";
    d.record.hideClient = 1;
    d.record.boundIp = {10, 0, 0, 9};
    // All three low bits are set. The state keeps bits 0 and 1, so 7 becomes 3.
    d.record.flags = 0x07;
    ASSERT_TRUE(s.hub.sendMessage(hubsim::buildDeviceInfo(d.record)));
    ASSERT_TRUE(s.waitForEvents(ThreadEventId::DeviceChanged, 1));
    const DeviceEvent r = s.lastPayload<DeviceEvent>(ThreadEventId::DeviceChanged);
    EXPECT_EQ(r.address, 114u);
    EXPECT_EQ(r.state, 3);  // bit 2 ignored
    EXPECT_EQ(r.vendor, "Acme");
    EXPECT_EQ(r.product, "Stick 114");
    EXPECT_EQ(r.nickname, "Nick");
    EXPECT_EQ(r.deviceSerial, "SN-1");
    EXPECT_EQ(r.clientId, "bob");
    EXPECT_EQ(r.boundClientHostname, "bobs-pc");
    EXPECT_TRUE(r.hideClientInfo);
    EXPECT_EQ(r.boundConnectionIp[3], 9);
    // From here on the values are not in the device record: they come from the connection and from
    // the hub's hello, and the handler adds them to each record.
    EXPECT_EQ(r.connectionId, s.connectionId);
    EXPECT_EQ(r.serverSerial, "SIM-0001");
    EXPECT_EQ(r.serverName, "hubsim");
    EXPECT_EQ(r.serverInterfaceName, "eth0");
    EXPECT_EQ(r.connectionUUID, qvtest::HubSessionRig::helloUuid());
}

TEST_F(DeviceMessages, OptionalFieldsAreReadOnlyWhenTheRecordIsLongEnough) {
    // Each length ends behind one more field: 226 is the base, then 64 bytes of client id (290),
    // 16 of IPv6 address (306), 128 of serial (434), 64 of host name (498) and 1 byte for hiding
    // the client (499).
    const struct {
        uint32_t length;
        bool clientId, ip6, serial, hostname, hide;
    } cases[] = {{226, false, false, false, false, false}, {290, true, false, false, false, false},
                 {306, true, true, false, false, false},   {434, true, true, true, false, false},
                 {498, true, true, true, true, false},     {499, true, true, true, true, true}};
    uint32_t address = 1;
    for (const auto& c : cases) {
        // Every field is filled in each round and the payload length alone cuts the record, so a
        // field read past the end would show its value.
        hubsim::DeviceRecordSpec r;
        r.address = address++;
        r.clientId = "cid";
        r.boundIp6[15] = 1;
        r.serial = "ser";
        r.boundHostname = "host";
        r.hideClient = 1;
        r.payloadLength = c.length;
        ASSERT_TRUE(s.hub.sendMessage(hubsim::buildDeviceInfo(r)));
        // Events add up over the rounds. The address starts at 1 and is already raised here, so
        // address - 1 is the number of records sent so far.
        ASSERT_TRUE(s.waitForEvents(ThreadEventId::DeviceChanged, address - 1)) << c.length;
        const DeviceEvent d = s.lastPayload<DeviceEvent>(ThreadEventId::DeviceChanged);
        EXPECT_EQ(d.clientId == "cid", c.clientId) << c.length;
        EXPECT_EQ(d.boundConnectionIp6[15] == 1, c.ip6) << c.length;
        EXPECT_EQ(d.deviceSerial == "ser", c.serial) << c.length;
        EXPECT_EQ(d.boundClientHostname == "host", c.hostname) << c.length;
        EXPECT_EQ(d.hideClientInfo, c.hide) << c.length;
    }
}

TEST_F(DeviceMessages, TruncatedRecordsAndAcknowledgementsAreLoggedAndTheConnectionGoesOn) {
    hubsim::DeviceRecordSpec shortRecord;
    // One byte less than 226, the shortest record that is accepted.
    shortRecord.payloadLength = 225;
    ASSERT_TRUE(s.hub.sendMessage(hubsim::buildDeviceInfo(shortRecord)));
    ASSERT_TRUE(s.hub.sendMessage(SimMessage::make(hubsim::TypeDeviceInfo, {1, 2, 3})));
    // Two bytes are too few for the status. The last argument, 5, is the device number that the
    // log line names.
    ASSERT_TRUE(s.hub.sendMessage(SimMessage::make(hubsim::TypeBindAck, {1, 0}, 5)));
    ASSERT_TRUE(s.hub.sendMessage(SimMessage::make(hubsim::TypeUnbindAck, {}, 5)));
    ASSERT_TRUE(s.hub.sendMessage(SimMessage::make(hubsim::TypePowerPortAck, {})));
    // A good record after them still arrives.
    s.sharing.addDevice(device(9));
    ASSERT_TRUE(s.waitForEvents(ThreadEventId::DeviceChanged, 1));
    // The good record came last on the same stream, so the five bad messages have been handled by
    // now and none of them made a device event.
    EXPECT_EQ(s.eventsWithId(toInt(ThreadEventId::DeviceChanged)).size(), 1u);
    EXPECT_EQ(s.lastPayload<DeviceEvent>(ThreadEventId::DeviceChanged).address, 9u);
    // Two lines, one for the record of 225 bytes and one for the record of 3.
    EXPECT_EQ(log.containing("too short and is dropped").size(), 2u) << log.all();
    EXPECT_TRUE(log.anyContains("Bind acknowledgement for device 5 without a status")) << log.all();
    EXPECT_TRUE(log.anyContains("Unbind acknowledgement for device 5 without a status")) << log.all();
    EXPECT_TRUE(log.anyContains("port power answer without a result")) << log.all();
    EXPECT_TRUE(s.eventsWithId(toInt(ThreadEventId::BindAck)).empty());
    EXPECT_EQ(s.rig.manager->getConnectionCount(), 1);
}

TEST_F(DeviceMessages, BindStatusesBecomeResultsOrADeferral) {
    const struct {
        int32_t hub;
        int expected;  // BindAckStatus, or -1 for a deferral
    } cases[] = {{1, 0}, {-1, 1}, {-7, 6}, {-8, 7}, {5, 4}, {0, 4}, {-6, -1}};
    size_t acks = 0;
    uint32_t address = 20;
    for (const auto& c : cases) {
        hubsim::SimDevice::Options o;
        o.address = ++address;
        ASSERT_TRUE(s.hub.sendMessage(hubsim::SimDevice(o).bindAck(c.hub)));
        if (c.expected < 0) {
            ASSERT_TRUE(s.waitForEvents(ThreadEventId::PendingBindDevice, 1));
            const auto p = s.lastPayload<QualifiedAddressPayload>(ThreadEventId::PendingBindDevice);
            EXPECT_EQ(p.address, address);
            EXPECT_EQ(p.connectionId, s.connectionId);
            continue;
        }
        ASSERT_TRUE(s.waitForEvents(ThreadEventId::BindAck, ++acks)) << c.hub;
        const auto b = s.lastPayload<BindAckEvent>(ThreadEventId::BindAck);
        EXPECT_EQ(static_cast<int>(b.status), c.expected) << c.hub;
        EXPECT_EQ(b.address, address);
        EXPECT_EQ(b.connectionId, s.connectionId);
    }
    EXPECT_EQ(s.eventsWithId(toInt(ThreadEventId::BindAck)).size(), 6u);
}

TEST_F(DeviceMessages, UnbindErrorShowsAMessageAndKickOffIsReported) {
    hubsim::SimDevice::Options o;
    o.address = 3;
    ASSERT_TRUE(s.hub.sendMessage(hubsim::SimDevice(o).unbindAck(-1)));
    ASSERT_TRUE(s.waitForEvents(ThreadEventId::DisplayCoalescableMessageBox, 1));
    const auto box = s.lastPayload<MessageBoxEvent>(ThreadEventId::DisplayCoalescableMessageBox);
    EXPECT_EQ(box.text, "There was an error unsharing this device");
    EXPECT_EQ(box.style, 0x204);
    // The failed unbind ends in the message box; it must not also be reported as an
    // acknowledgement.
    EXPECT_TRUE(s.eventsWithId(toInt(ThreadEventId::UnbindAck)).empty());
    ASSERT_TRUE(s.hub.sendMessage(hubsim::SimDevice(o).unbindAck(2)));
    ASSERT_TRUE(s.waitForEvents(ThreadEventId::UnbindAck, 1));
    // This status is passed on unchanged, so whoever receives the event can tell it from an
    // ordinary unbind.
    EXPECT_EQ(s.lastPayload<UnbindAckEvent>(ThreadEventId::UnbindAck).status, 2);
}

TEST_F(DeviceMessages, RequestsReachOnlyTheirOwnHub) {
    // Addressed to another connection and posted first: had the handler taken it, it would be at
    // the hub before the rest and the count of use requests below would be 2.
    postThreadEvent(ThreadEventId::PerformUseDevice, QualifiedAddressPayload(114, uint16_t(s.connectionId + 1)));
    postThreadEvent(ThreadEventId::PerformUseDevice, QualifiedAddressPayload(114, s.connectionId));
    postThreadEvent(ThreadEventId::PerformStopUsingDevice, QualifiedAddressPayload(115, s.connectionId));
    postThreadEvent(ThreadEventId::PortPowerControl, PortPowerControlPayload(116, s.connectionId, true));
    postThreadEvent(ThreadEventId::DeviceCustomEvent, AddressConnIdStringPayload(117, s.connectionId, wxString::FromUTF8("héllo")));
    s.rig.pump();
    // The custom event was posted last, and messages keep their order on the stream, so its
    // arrival means that the earlier ones are in and can be counted.
    ASSERT_TRUE(s.sharing.waitForCount(hubsim::TypeDeviceCustomEvent, 1));
    EXPECT_EQ(s.sharing.count(hubsim::TypeUseDevice), 1u);
    EXPECT_EQ(s.sharing.last(hubsim::TypeUseDevice).argument(), 114u);
    EXPECT_EQ(s.sharing.last(hubsim::TypeUseDevice).payloadLength(), 0u);
    EXPECT_EQ(s.sharing.last(hubsim::TypeStopUsingDevice).argument(), 115u);
    const SimMessage power = s.sharing.last(hubsim::TypePowerPort);
    EXPECT_EQ(power.argument(), 116u);
    EXPECT_EQ(power.payloadLength(), 4u);
    // Switching on travels as the number 1 in a 4-byte payload, with the device in the argument.
    EXPECT_EQ(hubsim::getLE32(&power.bytes[33]), 1u);
    const SimMessage custom = s.sharing.last(hubsim::TypeDeviceCustomEvent);
    // The address 117 is not passed on in the header; the argument stays 0 and the payload is the
    // text alone.
    EXPECT_EQ(custom.argument(), 0u);
    EXPECT_EQ(custom.payloadLength(), 7u);  // six UTF-8 bytes and the zero
    EXPECT_EQ(custom.text(33, 7), "h\xc3\xa9llo");
    // The simulator answers the power request, and the handler logs the result it finds there.
    ASSERT_TRUE(log.waitForLineContaining("Change port power returned 0"));
}

TEST_F(DeviceMessages, HubsOwnUseRequestBecomesAUseRequest) {
    // The hub names the device in the argument and sends no payload; the handler adds the
    // connection's own id to make a full address.
    ASSERT_TRUE(s.hub.sendMessage(SimMessage::make(hubsim::TypeUseDeviceRequest, {}, 42)));
    ASSERT_TRUE(s.waitForEvents(ThreadEventId::UseDevice, 1));
    const auto p = s.lastPayload<QualifiedAddressPayload>(ThreadEventId::UseDevice);
    EXPECT_EQ(p.address, 42u);
    EXPECT_EQ(p.connectionId, s.connectionId);
}

TEST_F(DeviceMessages, PasswordReachesTheHubAsItsDigest) {
    hubsim::SimSharing::Device d = device(7);
    d.password = "pässwörd";
    d.user = "alice";
    s.sharing.addDevice(d);
    postThreadEvent(ThreadEventId::UseDeviceWithPassword,
                    AddressConnIdStringPayload(7, s.connectionId, wxString::FromUTF8("alice\\pässwörd")));
    ASSERT_TRUE(s.waitForEvents(ThreadEventId::BindAck, 1));
    EXPECT_EQ(s.lastPayload<BindAckEvent>(ThreadEventId::BindAck).status, BindAckStatus::Ok);
    const SimMessage m = s.sharing.last(hubsim::TypeUseDeviceWithPassword);
    EXPECT_EQ(m.payloadLength(), 37u);
    const std::string all(m.bytes.begin(), m.bytes.end());
    EXPECT_EQ(all.find("pässwörd"), std::string::npos) << "the clear password went to the hub";
}

// A client of a hub from 4.1.9 on sends its identity before the password
// even when the device asks for a password only: the simulator, like such a
// hub, takes the right password whatever name comes with it, and refuses a
// wrong one; a device with a user name wants that name.
TEST_F(DeviceMessages, PasswordOnlyDeviceTakesTheRightPasswordWithAnyUserName) {
    struct Case {
        const char* user;      // the device's own user name
        const char* answer;    // what the password dialog gives
        int32_t status;        // the BindAck status the client reports
    };
    const Case cases[] = {
        {"", "qvclient-host\\secret", 0}, {"", "secret", 0}, {"", "qvclient-host\\wrong", 6},
        {"bob", "bob\\secret", 0}, {"bob", "alice\\secret", 7},
    };
    uint32_t address = 20;
    size_t acks = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        hubsim::SimSharing::Device d = device(address);
        d.password = "secret";
        d.user = c.user;
        s.sharing.addDevice(d);
        postThreadEvent(ThreadEventId::UseDeviceWithPassword, AddressConnIdStringPayload(address, s.connectionId, c.answer));
        ASSERT_TRUE(s.waitForEvents(ThreadEventId::BindAck, ++acks));
        EXPECT_EQ(s.lastPayload<BindAckEvent>(ThreadEventId::BindAck).status, static_cast<BindAckStatus>(c.status));
        ++address;
    }
}

TEST(DeviceMessageLayouts, PasswordTextsSplitAtTheFirstBackslash) {
    // The part before the first backslash is the user and everything after it the password,
    // further backslashes included: bob\pa\ss gives the user bob and the password pa\ss. Without a
    // backslash the whole text is the password.
    const struct {
        const char* text;
        const char* password;
        const char* user;
    } cases[] = {{"secret", "secret", ""}, {"bob\\pa\\ss", "pa\\ss", "bob"}, {"\\", "", ""}};
    for (const auto& c : cases) {
        uint8_t* m = hubmessages::buildPasswordMsg(9, wxString::FromUTF8(c.text));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(hubMessageType(m), 66);
        EXPECT_EQ(hubMessageArgument(m), 9u);
        // The digest always takes 32 bytes and the user name follows without a zero, so its length
        // is known from the payload alone: bob gives 35.
        EXPECT_EQ(hubMessagePayloadLength(m), 32u + std::strlen(c.user)) << c.text;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(m + 33), 32), hubsim::md5Hex(c.password)) << c.text;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(m + 65), std::strlen(c.user)), c.user);
        freeHubMessage(m);
    }
    EXPECT_EQ(hubsim::md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(DeviceMessageLayouts, NicknameAndIgnoreAndReverseClientMessages) {
    // Both texts are made too long for their fields: 200 letters for the serial, and a nickname of
    // 62 letters and one two-byte letter, 64 bytes in all.
    uint8_t* n = hubmessages::buildSetDeviceNicknameMsg(5, 7, 114, std::string(200, 's'),
                                                        wxString::FromUTF8(std::string(62, 'n') + "é"));
    ASSERT_NE(n, nullptr);
    // 2 + 2 + 4 bytes of numbers, 64 of nickname and 128 of serial make 200. The nickname
    // therefore starts at 41, the serial at 105, and the message ends at 233.
    EXPECT_EQ(hubMessagePayloadLength(n), 200u);
    EXPECT_EQ(hubwire::loadLE16(n + 33), 5);
    EXPECT_EQ(hubwire::loadLE16(n + 35), 7);
    EXPECT_EQ(hubwire::loadLE32(n + 37), 114u);
    // The 64 bytes would leave no room for the closing zero, and the last letter is dropped whole
    // because half of it would not be valid UTF-8.
    EXPECT_EQ(hubwire::getText(n, 233, 41, 64), std::string(62, 'n'));  // the two-byte letter does not fit
    EXPECT_EQ(hubwire::getText(n, 233, 105, 128), std::string(127, 's'));
    freeHubMessage(n);

    uint8_t* i = hubmessages::buildIgnoreDeviceMsg(1, 2, "SER", false);
    // Two ids of 2 bytes, one flag byte and a serial field of 128 bytes make 133.
    EXPECT_EQ(hubMessagePayloadLength(i), 133u);
    EXPECT_EQ(i[37], 0);
    // With the flag off the given serial is not sent; its field, bytes 38 to 165, stays zero.
    for (int k = 38; k < 166; ++k) ASSERT_EQ(i[k], 0);
    freeHubMessage(i);
    uint8_t* full = hubmessages::buildIgnoreDeviceMsg(1, 2, std::string(130, 'x'), true);
    EXPECT_EQ(full[37], 1);
    // Here the field may be filled completely: 130 letters are cut to 128 with no closing zero,
    // while the nickname message above keeps one and stops at 127.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(full + 38), 128), std::string(128, 'x'));
    freeHubMessage(full);

    uint8_t* r = hubmessages::buildReverseClientMsg(true, "10.0.0.5", 17627);
    EXPECT_EQ(hubMessageType(r), 62);
    // The address with its port has 14 characters, and the closing zero is counted too.
    EXPECT_EQ(hubMessagePayloadLength(r), 15u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r + 33)), "10.0.0.5:17627");
    freeHubMessage(r);
    uint8_t* rename = hubmessages::buildRenameServerMsg(wxString::FromUTF8("Хаб"));
    // Three Cyrillic letters of two bytes each. The name is sent without a closing zero, unlike
    // the reverse client text.
    EXPECT_EQ(hubMessagePayloadLength(rename), 6u);
    freeHubMessage(rename);
}

TEST(DeviceMessageLayouts, UaspInterfacesOfAConfigurationBecomeBulkOnly) {
    // configuration (9 bytes), two mass-storage interfaces with protocol UAS.
    std::vector<uint8_t> descriptors = {9, 2, 32, 0, 2, 1, 0, 0x80, 50,
                                        9, 4, 0, 0, 2, 8, 6, 0x62, 0,
                                        9, 4, 1, 0, 2, 8, 6, 0x62, 0};
    // The payload starts with 16 bytes, the 8 setup bytes first and the actual length in the last
    // 4, so the descriptors begin at 33 + 16 = 49.
    uint8_t* m = newHubMessage(HubMessageType::CtrlTransferAck, uint32_t(16 + descriptors.size()));
    // The setup of the request being answered: request 6 reads a descriptor, and the 2 in the high
    // byte of its value asks for a configuration.
    const uint8_t setup[8] = {0x80, 6, 0, 2, 0, 0, 255, 0};
    std::memcpy(m + 33, setup, 8);
    hubwire::storeLE32(m + 45, uint32_t(descriptors.size()));
    std::memcpy(m + 49, descriptors.data(), descriptors.size());
    qvtest::LogCapture log;
    hubmessages::skipUaspInterfaces(m);
    // Byte 7 of an interface descriptor is its protocol. The first interface starts 9 bytes in,
    // behind the configuration, and the second at 18; both change from 0x62 to 0x50.
    EXPECT_EQ(m[49 + 9 + 7], 0x50);
    EXPECT_EQ(m[49 + 18 + 7], 0x50);
    EXPECT_EQ(log.containing("Skipping UASP").size(), 2u);
    // An actual length past the message and a zero length byte end the walk
    // inside the message.
    hubwire::storeLE32(m + 45, 0xffffffffu);
    // The walk steps by each descriptor's length byte, so a zero would keep it on the spot for
    // ever. The call below passes if it returns.
    m[49 + 9] = 0;
    hubmessages::skipUaspInterfaces(m);
    freeHubMessage(m);
}

// The same session and checks under another name, so that the hub's own messages form a group of
// their own in the results.
class HubManagement : public DeviceMessages {};

TEST_F(HubManagement, MessagesFromTheHubAreShown) {
    const std::string text = "Hello from the hub";
    std::vector<uint8_t> payload(text.begin(), text.end());
    // This text carries its closing zero; the message box further down leaves it out, and both
    // must be shown in full.
    payload.push_back(0);
    ASSERT_TRUE(s.hub.sendMessage(hubsim::TypeServerMessage, payload));
    ASSERT_TRUE(s.waitForEvents(ThreadEventId::DisplayCoalescableMessageBox, 1));
    const auto box = s.lastPayload<MessageBoxEvent>(ThreadEventId::DisplayCoalescableMessageBox);
    // The handler adds the address and port, so the user can tell which hub is speaking.
    EXPECT_EQ(box.text, wxString::Format("Hello from the hub (127.0.0.1:%d)", s.hub.port()));
    EXPECT_EQ(box.style, 0x804);

    // The text starts after 32 leading bytes. They are filled with x so that they would show in
    // the box if they were taken for text.
    std::vector<uint8_t> boxPayload(32, 'x');
    const std::string percent = "100% %s done";
    boxPayload.insert(boxPayload.end(), percent.begin(), percent.end());
    ASSERT_TRUE(s.hub.sendMessage(hubsim::TypeServerMessageBox, boxPayload));  // no terminator
    ASSERT_TRUE(s.waitForEvents(ThreadEventId::DisplaySingleMessageBox, 1));
    // The percent signs must come through as they are: hub text may not be used as a format
    // string.
    EXPECT_EQ(s.lastPayload<MessageBoxEvent>(ThreadEventId::DisplaySingleMessageBox).text, "100% %s done");
}

TEST_F(HubManagement, RenameGivesAConfigurationChangeAndANewHubRecord) {
    // Meant for another serial and posted first. The count of one below shows that it was not
    // sent.
    postThreadEvent(ThreadEventId::RenameServer, RenameServerPayload("OTHER-SERIAL", "Wrong"));
    postThreadEvent(ThreadEventId::RenameServer, RenameServerPayload("SIM-0001", wxString::FromUTF8("Новый хаб")));
    ASSERT_TRUE(s.waitForEvents(ThreadEventId::ServerConfigChanged, 1));
    const auto change = s.lastPayload<ServerConfigChangedEvent>(ThreadEventId::ServerConfigChanged);
    EXPECT_EQ(change.serverName, wxString::FromUTF8("Новый хаб"));
    EXPECT_EQ(change.serverSerial, "SIM-0001");
    EXPECT_EQ(change.connectionId, s.connectionId);
    EXPECT_EQ(s.sharing.count(hubsim::TypeRenameServer), 1u);
    EXPECT_TRUE(s.rig.pumpUntil([&] {
        // Looks at the newest record, because the earlier ones keep the old name.
        return !s.rig.records().empty() && s.rig.records().back().serverName == wxString::FromUTF8("Новый хаб");
    }));
}

// A hub named by host and port is found by the host name it reported (as
// "LIST" shows it), in any case, or by the address it was added with; a
// name or port of another hub renames nothing.
TEST_F(HubManagement, RenameByHostAndPortMatchesTheReportedHostName) {
    const long port = s.hub.port();
    postThreadEvent(ThreadEventId::RenameServerByHostnamePort, RenameServerByHostnamePortEvent("other-host", port, "No"));
    postThreadEvent(ThreadEventId::RenameServerByHostnamePort,
                    RenameServerByHostnamePortEvent("hubsim-host", port + 1, "No"));
    postThreadEvent(ThreadEventId::RenameServerByHostnamePort,
                    RenameServerByHostnamePortEvent("HUBSIM-Host", port, "By name"));
    ASSERT_TRUE(s.waitForEvents(ThreadEventId::ServerConfigChanged, 1));
    EXPECT_EQ(s.lastPayload<ServerConfigChangedEvent>(ThreadEventId::ServerConfigChanged).serverName, "By name");
    postThreadEvent(ThreadEventId::RenameServerByHostnamePort,
                    RenameServerByHostnamePortEvent("127.0.0.1", port, "By address"));
    ASSERT_TRUE(s.waitForEvents(ThreadEventId::ServerConfigChanged, 2));
    EXPECT_EQ(s.lastPayload<ServerConfigChangedEvent>(ThreadEventId::ServerConfigChanged).serverName, "By address");
    EXPECT_EQ(s.sharing.count(hubsim::TypeRenameServer), 2u);
}

TEST_F(HubManagement, ReverseClientsAndIgnoreListsTravelBothWays) {
    postThreadEvent(ThreadEventId::AddReverseClient, ReversePayload("SIM-0001", "10.0.0.5", 17627));
    // Asked for right after the client was added on the same stream, so the list already has the
    // new entry.
    postThreadEvent(ThreadEventId::ListReverseClients, StringPayload("SIM-0001"));
    ASSERT_TRUE(s.waitForEvents(ThreadEventId::ListReverseClientsAck, 1));
    const auto list = s.lastPayload<ListReverseClientsAckPayload>(ThreadEventId::ListReverseClientsAck);
    EXPECT_EQ(list.clients, "10.0.0.5:17627");
    EXPECT_EQ(list.serverSerial, "SIM-0001");

    postThreadEvent(ThreadEventId::IgnoreDeviceOnHub, IgnoreDevicePayload(0x1209, 1, s.connectionId, "SN", true));
    postThreadEvent(ThreadEventId::ListIgnoredDevices, AddressConnIdStringPayload(0, s.connectionId, ""));
    ASSERT_TRUE(s.waitForEvents(ThreadEventId::ListIgnoredDevicesAck, 1));
    // The asker passed no window, and the answer comes back without an event object.
    EXPECT_EQ(s.eventsWithId(toInt(ThreadEventId::ListIgnoredDevicesAck)).back()->GetEventObject(), nullptr);
    auto ack = s.eventsWithId(toInt(ThreadEventId::ListIgnoredDevicesAck)).back();
    // This answer travels in the string and number of the event itself and not in a payload. The
    // ids 0x1209 and 1 are written as four hexadecimal digits each, which gives 1209/0001/SN.
    EXPECT_EQ(static_cast<wxThreadEvent*>(ack.get())->GetString(), "1209/0001/SN");
    EXPECT_EQ(static_cast<wxThreadEvent*>(ack.get())->GetInt(), s.connectionId);
}

TEST_F(HubManagement, AdministrationBlocksPassThroughUnread) {
    postThreadEventInt(ThreadEventId::RequestServerAdmin, s.connectionId);
    ASSERT_TRUE(s.waitForEvents(ThreadEventId::StartServerAdmin, 1));
    // Keeps the events in a variable, because takePayload returns a pointer to data that belongs
    // to the event.
    auto events = s.eventsWithId(toInt(ThreadEventId::StartServerAdmin));
    const auto* start = takePayload<StartServerAdminPayload>(*events.back());
    ASSERT_NE(start, nullptr);
    ASSERT_EQ(start->length, 6);
    EXPECT_EQ(start->data[0], 0xde);
    EXPECT_EQ(start->serverName, "hubsim");

    // The zero in the middle would cut the block short if it were handled as text. The simulator
    // sends the bytes back in reverse order, so the answer cannot be the request by mistake.
    const uint8_t block[] = {1, 2, 3, 0, 5};
    postThreadEvent(ThreadEventId::EncryptedRequest, EncryptedRequest(block, 5, s.connectionId));
    ASSERT_TRUE(s.waitForEvents(ThreadEventId::RemoteExecResponse, 1));
    const auto answer = s.lastPayload<RemoteExecResponse>(ThreadEventId::RemoteExecResponse);
    EXPECT_EQ(answer.data, (std::vector<uint8_t>{5, 0, 3, 2, 1}));
}

// The version is compared field by field from the left: 2.5.0 is later than 2.4.3 although its
// revision is lower, and so is 3.0.0.
TEST(HubManagementVersions, IgnoreNeedsHubVersionTwoFourThree) {
    const struct {
        uint8_t major, minor, revision;
        bool sent;
    } cases[] = {{2, 4, 3, true}, {2, 4, 2, false}, {2, 5, 0, true}, {3, 0, 0, true}};
    for (const auto& c : cases) {
        // Each case needs a session of its own, because the hub gives its version once, in the
        // hello.
        qvtest::HubSessionRig s;
        hubsim::ServerHelloSpec hello = qvtest::HubSessionRig::defaultHello();
        hello.major = c.major;
        hello.minor = c.minor;
        hello.revision = c.revision;
        ASSERT_TRUE(s.connect(hello));
        postThreadEvent(ThreadEventId::IgnoreDeviceOnHub, IgnoreDevicePayload(1, 2, s.connectionId, "", false));
        s.rig.pump();
        if (c.sent) {
            EXPECT_TRUE(s.sharing.waitForCount(hubsim::TypeIgnoreDevice, 1)) << int(c.minor) << int(c.revision);
        } else {
            ASSERT_TRUE(s.waitForEvents(ThreadEventId::DisplayCoalescableMessageBox, 1));
            // The text can name 2.4.2 outright, because that is the one version in the list that
            // is refused.
            EXPECT_EQ(s.lastPayload<MessageBoxEvent>(ThreadEventId::DisplayCoalescableMessageBox).text,
                      "Only supported with server version 2.4.3 or later.\n\nThis server is version 2.4.2");
            // A refusal must end in the message box: nothing may have gone to the hub.
            EXPECT_EQ(s.sharing.count(hubsim::TypeIgnoreDevice), 0u);
        }
    }
}

}  // namespace
