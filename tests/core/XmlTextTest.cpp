// Every XML text the program writes is XML 1.0: characters XML cannot hold
// become U+FFFD, tab, line feed and carriage return come back as they were;
// and the hub and device records read back what they wrote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include <tinyxml2.h>

#include "core/events/ConnectionEvent.h"
#include "core/events/DeviceEvent.h"
#include "core/payloads/StringPayload.h"
#include "core/text/XmlText.h"

namespace {

// The bytes of a printed XML text that XML 1.0 forbids outright: a control
// byte other than tab, line feed and carriage return, or a character
// reference to a character XML cannot hold.  Empty when there is none.
std::string forbiddenIn(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return "control byte " + std::to_string(c);
    for (size_t at = text.find("&#"); at != std::string::npos; at = text.find("&#", at + 2)) {
        const bool hex = at + 2 < text.size() && text[at + 2] == 'x';
        const unsigned long value = std::strtoul(text.c_str() + at + (hex ? 3 : 2), nullptr, hex ? 16 : 10);
        if (!xmltext::isXmlCharacter(static_cast<uint32_t>(value))) return "reference " + text.substr(at, 10);
    }
    return std::string();
}

std::string utf8(const wxString& s) { return std::string(s.utf8_str().data()); }

struct TextCase {
    uint32_t character;
    const char* written;  // what the printed value holds in its place
};

const TextCase kTextCases[] = {
    {0x01, "\xEF\xBF\xBD"}, {0x08, "\xEF\xBF\xBD"}, {0x0B, "\xEF\xBF\xBD"}, {0x1F, "\xEF\xBF\xBD"},
    {0x00FFFE, "\xEF\xBF\xBD"}, {0x00FFFF, "\xEF\xBF\xBD"}, {0xD800, "\xEF\xBF\xBD"},
    {0x09, "&#x9;"}, {0x0A, "&#xA;"}, {0x0D, "&#xD;"},
    {0xFDD0, "\xEF\xBF\xBD"},  // the printer's own marker range is never passed through
    {0x7F, "\x7F"}, {0x85, "\xC2\x85"}, {0xFFFD, "\xEF\xBF\xBD"}, {0x1F600, "\xF0\x9F\x98\x80"},
};

wxString withCharacter(uint32_t c) {
    wxString s("a");
    s += wxUniChar(c);
    s += "b";
    return s;
}

}  // namespace

TEST(XmlText, EveryPayloadTextIsXml10) {
    for (const TextCase& c : kTextCases) {
        SCOPED_TRACE(c.character);
        const std::string printed = utf8(StringPayload(withCharacter(c.character)).serialize(61));
        EXPECT_EQ(forbiddenIn(printed), "");
        EXPECT_NE(printed.find(std::string("a") + c.written + "b"), std::string::npos) << printed;
        StringPayload back;
        ASSERT_TRUE(back.deserialize(wxString::FromUTF8(printed.c_str())));
        if (xmltext::isXmlCharacter(c.character) && c.character != 0xFDD0)
            EXPECT_EQ(back.string, withCharacter(c.character));
        else
            EXPECT_EQ(back.string, withCharacter(0xFFFD));
    }
}

namespace {

ConnectionEvent everyHubField() {
    ConnectionEvent c;
    c.serverName = withCharacter(0x02);
    c.interfaceName = "eth\t1";
    c.hostname = "hub\nhost";
    c.host = "10.1.2.3";
    c.serverSerial = wxString::FromUTF8("S\xC3\xA9rie");
    c.serverMajor = 4;
    c.serverMinor = 2;
    c.serverRevision = 9;
    c.remoteAdmin = true;
    c.port = 17625;
    c.error = true;
    c.secure = true;
    c.connectionId = 513;
    c.state = 3;
    c.connectedTime = 1700000000;
    c.uuid.fill(0x11);
    c.transportId.fill(0x22);
    c.vantorelAvailable = true;
    c.vantorelEnabled = true;
    c.vantorelId.fill(0x33);
    c.vantorelPin = {1, 2, 3, 4};
    c.vantorelAuthorized = 7;
    return c;
}

DeviceEvent everyDeviceField() {
    DeviceEvent d;
    d.vendor = "Acme\x01";
    d.product = "Stick";
    d.idVendor = 0x1234;
    d.idProduct = 0xabcd;
    d.address = 4000000000u;
    d.connectionId = 513;
    d.state = 3;
    d.serverSerial = "SER";
    d.serverName = "Hub";
    d.serverInterfaceName = "eth0";
    d.deviceSerial = "D\r1";
    d.connectionUUID.fill(0x44);
    d.boundConnectionUUID.fill(0x55);
    d.boundConnectionIp = {10, 0, 0, 9};
    d.boundConnectionIp6.fill(0x66);
    d.boundClientHostname = "client";
    d.nickname = "nick";
    d.clientId = "someone";
    d.numConfigurations = 2;
    d.numInterfacesInFirstConfiguration = 3;
    d.firstInterfaceClass = 8;
    d.firstInterfaceSubClass = 6;
    d.firstInterfaceProtocol = 80;
    d.hideClientInfo = true;
    return d;
}

// The record's element printed as the state document prints it.
template <class Record>
std::string printed(const Record& record) {
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* e = document.NewElement("record");
    record.writeFields(*e);
    document.InsertEndChild(e);
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return utf8(xmltext::printedText(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1)));
}

template <class Record>
Record readBack(const std::string& text) {
    tinyxml2::XMLDocument document;
    EXPECT_EQ(document.Parse(text.c_str()), tinyxml2::XML_SUCCESS);
    Record r;
    if (document.RootElement()) r.readFields(*document.RootElement());
    return r;
}

// The date and time are written as local wall-clock time and read back as
// local time: the same seconds in a zone without offset.
class RecordCodec : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        savedTz = tz ? tz : "";
        hadTz = tz != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (hadTz)
            setenv("TZ", savedTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::string savedTz;
    bool hadTz = false;
};

}  // namespace

TEST_F(RecordCodec, HubRecordReadsBackWhatItWrote) {
    const ConnectionEvent original = everyHubField();
    const std::string text = printed(original);
    EXPECT_EQ(forbiddenIn(text), "");
    const ConnectionEvent back = readBack<ConnectionEvent>(text);
    EXPECT_EQ(printed(back), text);
    EXPECT_EQ(back.serverName, withCharacter(0xFFFD));
    EXPECT_EQ(back.interfaceName, "eth\t1");
    EXPECT_EQ(back.hostname, "hub\nhost");
    EXPECT_EQ(back.serverSerial, original.serverSerial);
    EXPECT_EQ(back.connectionId, 513);
    EXPECT_EQ(back.connectedTime, 1700000000);
    EXPECT_EQ(back.port, 17625);
    EXPECT_TRUE(back.secure && back.error && back.remoteAdmin && back.vantorelAvailable && back.vantorelEnabled);
    EXPECT_EQ(back.vantorelId, original.vantorelId);
    EXPECT_EQ(back.vantorelAuthorized, 7);
    // The finder-service PIN is a secret: the document never carries it.
    EXPECT_EQ(text.find("vantorelPin"), std::string::npos);
    EXPECT_EQ(back.vantorelPin, (std::array<uint8_t, 4>{}));
}

TEST_F(RecordCodec, DeviceRecordReadsBackWhatItWrote) {
    const DeviceEvent original = everyDeviceField();
    const std::string text = printed(original);
    EXPECT_EQ(forbiddenIn(text), "");
    const DeviceEvent back = readBack<DeviceEvent>(text);
    EXPECT_EQ(printed(back), text);
    EXPECT_EQ(back.vendor, wxString("Acme") + wxUniChar(0xFFFD));
    EXPECT_EQ(back.deviceSerial, "D\r1");
    EXPECT_EQ(back.address, 4000000000u);
    EXPECT_EQ(back.idProduct, 0xabcd);
    EXPECT_EQ(back.boundConnectionIp, original.boundConnectionIp);
    EXPECT_EQ(back.boundConnectionIp6, original.boundConnectionIp6);
    EXPECT_EQ(back.firstInterfaceProtocol, 80);
    EXPECT_TRUE(back.hideClientInfo);
}

TEST_F(RecordCodec, MissingAttributesGiveEmptyFields) {
    ConnectionEvent hub = everyHubField();
    hub.readFields(*[] {
        static tinyxml2::XMLDocument document;
        document.Parse("<connection/>");
        return document.RootElement();
    }());
    EXPECT_EQ(hub.serverName, "");
    EXPECT_EQ(hub.connectionId, 0);
    EXPECT_EQ(hub.connectedTime, -1);
    EXPECT_EQ(hub.uuid, (std::array<uint8_t, 16>{}));
    EXPECT_EQ(hub.vantorelPin, (std::array<uint8_t, 4>{}));
}

TEST(RecordCopies, CopiesShareNoText) {
    ConnectionEvent a = everyHubField();
    ConnectionEvent b = a;
    b.serverName += "x";
    EXPECT_NE(a.serverName, b.serverName);
    EXPECT_NE(a.serverName.wx_str(), b.serverName.wx_str());
    DeviceEvent d = everyDeviceField();
    DeviceEvent e;
    e = d;
    EXPECT_NE(d.product.wx_str(), e.product.wx_str());
    EXPECT_EQ(printed(d), printed(e));
}
