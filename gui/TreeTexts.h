// What the main window shows for hub and device records, and the names it
// derives from them: node labels, images and weight, the device properties
// message.  Pure functions of a record and the current language; no window
// involved, so they are tested on their own.  Any thread (they only read).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <wx/string.h>

#include "core/events/ConnectionEvent.h"
#include "core/events/DeviceEvent.h"

// Indexes of the tree's 16 x 16 image list, in the order it is built.
namespace TreeImage {
enum : int {
    HubError = 0,
    HubConnecting = 1,
    HubConnected = 2,
    HubSecure = 3,
    Device = 4,
    Webcam = 5,
    Phone = 6,
    MassStorage = 7,
    Printer = 8,
    Bluetooth = 9,
    Keyboard = 10,
    Mouse = 11,
    Communications = 12,
    Audio = 13,
    Root = 14,
    SmartCard = 15,
};
// The embedded pictures behind the indexes above, in index order.
extern const char* const kResources[16];
}  // namespace TreeImage

struct HubNodeLook {
    wxString label;
    int image = TreeImage::HubConnecting;
};

// Label and image of a hub node for a hub record.
HubNodeLook hubNodeLook(const ConnectionEvent& hub);
// True when the record says the hub's node goes (closed); its devices go
// too when this or the record's error flag is set.
bool hubRecordClosed(const ConnectionEvent& hub);

// The device is in use by this client: in use, and its connection is the
// one that holds it.
bool inUseByThisClient(const DeviceEvent& device);

// The status part of a device label ("(In use by you)", ...), empty when
// free; bold is set only for a device this client uses.
wxString deviceStatusText(const DeviceEvent& device, bool* bold = nullptr);
// "<nickname or product> <status>"; ends in a blank when the status is empty.
wxString deviceLabel(const DeviceEvent& device);
int getDeviceImageIndex(const DeviceEvent& device);

// Dotted IPv4 text of four bytes in network order; standard IPv6 text.
wxString ipv4Text(const std::array<uint8_t, 4>& address);
wxString ipv6Text(const std::array<uint8_t, 16>& address);

// The information box of the device menu's "Properties" item.
wxString devicePropertiesText(const DeviceEvent& device);

// A translated text with its slots ("%s", "0x%04x") filled in order by the
// values, as plain text: a translation is never used as a format string.
wxString fillTextSlots(const wxString& text, const std::vector<wxString>& values);
// The current language's text of a key, or the EN-US text when the current
// section lacks the key (ZH-CN has no text for two of them), so a user never
// sees a bare key.
wxString languageTextOrEnglish(const wxString& key);
// "0x" and four lower-case hex digits.
wxString hex4(unsigned value);

// "<major>.<minor>.<revision>" of a hub record.
wxString hubVersionText(const ConnectionEvent& hub);
