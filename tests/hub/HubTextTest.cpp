// Texts in hub messages other than the hello (device records, a hub's
// configuration change and its lists) follow the same rule as the hello's:
// strict UTF-8, or one character per byte, so nothing a hub sends can yield
// characters that cannot be encoded again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/config/ConfigKeyEscape.h"
#include "core/events/DeviceEvent.h"
#include "hub/HubMessages.h"
#include "hub/MessageHeader.h"
#include "hub/ProtocolHandler.h"

namespace {

wxString latin1(const std::string& bytes) { return wxString(bytes.data(), wxConvISO8859_1, bytes.size()); }

}  // namespace

TEST(HubText, DeviceRecordTextsThatAreNotUtf8KeepEveryByte) {
    // DeviceInfo: vendor text at 37 and product text at 101 (64 bytes
    // each), nickname at 190, device serial at 339 (128).
    const std::string vendor = "V\xF4\x90\x80\x80";
    const std::string product = "P\xED\xA0\x80x";
    const std::string serial = "S\xF0\x80\x80\xAF";
    const uint32_t payload = 499;
    uint8_t* m = newHubMessage(HubMessageType::DeviceInfo, payload);
    ASSERT_NE(m, nullptr);
    std::memcpy(m + 37, vendor.data(), vendor.size());
    std::memcpy(m + 101, product.data(), product.size());
    std::memcpy(m + 190, "Nick", 4);
    std::memcpy(m + 339, serial.data(), serial.size());
    DeviceEvent d;
    ASSERT_TRUE(hubmessages::readDeviceInfo(m, &d));
    freeHubMessage(m);
    EXPECT_TRUE(d.vendor == latin1(vendor));
    EXPECT_TRUE(d.product == latin1(product));
    EXPECT_TRUE(d.deviceSerial == latin1(serial));
    EXPECT_EQ(d.nickname, "Nick");
    for (const wxString* text : {&d.vendor, &d.product, &d.deviceSerial})
        EXPECT_TRUE(unescapeConfigKeyPart(escapeConfigKeyPart(*text)) == *text);
}
