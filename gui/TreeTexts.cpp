#include "gui/TreeTexts.h"

#include <arpa/inet.h>

#include "core/text/EmbeddedResource.h"
#include "core/text/Language.h"
#include "core/events/ConnectionStateValue.h"

namespace TreeImage {
// The position is the link to the enum: HubSecure = 3 finds "lock_yellow.png" and Root = 14 finds
// "monitor_link.png". A picture inserted in the middle would shift the ones after it.
const char* const kResources[16] = {
    "bullet_red.png", "bullet_orange.png", "bullet_green.png", "lock_yellow.png",
    "star.png",       "webcam.png",        "iphone.png",       "mass_storage.png",
    "printer.png",    "bluetooth.png",     "keyboard.png",     "mouse.png",
    "connect.png",    "audio.png",         "monitor_link.png", "smartcard.png",
};
}  // namespace TreeImage

namespace {
wxString hubName(const ConnectionEvent& hub) { return hub.serverName.empty() ? hub.serverSerial : hub.serverName; }

bool allZero(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (bytes[i]) return false;
    return true;
}

// Who uses the device: the client id without a trailing " (login)".
wxString userOf(const DeviceEvent& device) {
    // "user1 (login)" becomes "user1". The test is for more than 0, so a text without " (" and one
    // that begins with it both stay whole instead of becoming empty.
    const int cut = device.clientId.Find(" (");
    return cut > 0 ? device.clientId.Left(cut) : device.clientId;
}

wxString boundIpText(const DeviceEvent& device) {
    // Four zero bytes mean that there is no IPv4 address, and the IPv6 field is used; if that is
    // zero too, the text is "::".
    return allZero(device.boundConnectionIp.data(), 4) ? ipv6Text(device.boundConnectionIp6)
                                                       : ipv4Text(device.boundConnectionIp);
}
}  // namespace

wxString fillTextSlots(const wxString& text, const std::vector<wxString>& values) {
    wxString out;
    size_t next = 0;
    for (size_t i = 0; i < text.length();) {
        // The hex slot is replaced with all six characters, so its value must bring its own "0x",
        // as hex4 does. Inserted values are not scanned again: "%s at %s" with "a%s" and "b" gives
        // "a%s at b". Slots left over when the values run out stay as written, and surplus values
        // are dropped.
        const bool hex = text.compare(i, 6, "0x%04x") == 0;
        const bool str = text.compare(i, 2, "%s") == 0;
        if ((hex || str) && next < values.size()) {
            out += values[next++];
            i += hex ? 6 : 2;
        } else {
            out += text[i++];
        }
    }
    return out;
}

wxString languageTextOrEnglish(const wxString& key) {
    const wxString text = getLanguageString(key);
    // A result equal to the key counts as a missing text.
    if (text != key) return text;
    return wxString(findLanguageText(getEmbeddedResource("language.txt").ToStdWstring(), L"EN-US",
                                     key.ToStdWstring()));
}

// Only the low 16 bits are kept: 0x12345 gives "0x2345".
wxString hex4(unsigned value) { return wxString::Format("0x%04x", value & 0xffffu); }

HubNodeLook hubNodeLook(const ConnectionEvent& hub) {
    HubNodeLook look;
    if (hub.state & ConnectionStateValue::Connecting) {
        look.label = getLanguageString("CONNECTING_HUB");
        look.image = TreeImage::HubConnecting;
    } else if (hub.state & ConnectionStateValue::Connected) {
        look.label = hubName(hub);
        look.image = hub.secure ? TreeImage::HubSecure : TreeImage::HubConnected;
    } else {
        look.label = hubName(hub);
        look.image = TreeImage::HubError;
    }
    // Replaces just the image: a record that is still connecting keeps its connecting label beside
    // the error picture.
    if (hub.error) look.image = TreeImage::HubError;
    return look;
}

bool hubRecordClosed(const ConnectionEvent& hub) {
    // Tests single bits, not equality, because HelloReceived is added to Connected once the hub's
    // hello has been handled.
    return !(hub.state & ConnectionStateValue::Connecting) && !(hub.state & ConnectionStateValue::Connected);
}

bool inUseByThisClient(const DeviceEvent& device) {
    return device.isInUse() && device.connectionUUID == device.boundConnectionUUID;
}

wxString deviceStatusText(const DeviceEvent& device, bool* bold) {
    // Cleared first, so the caller's flag is defined on every return path.
    if (bold) *bold = false;
    if (!device.isInUse()) return wxString();
    if (inUseByThisClient(device)) {
        if (bold) *bold = true;
        return getLanguageString("IN_USE_BY_YOU");
    }
    if (device.hideClientInfo) return getLanguageString("IN_USE_ELSEWHERE");
    const wxString where = device.boundClientHostname.empty() ? boundIpText(device) : device.boundClientHostname;
    return fillTextSlots(getLanguageString("IN_USE_BY_AT"), {userOf(device), where});
}

wxString deviceLabel(const DeviceEvent& device) {
    const wxString& name = device.nickname.empty() ? device.product : device.nickname;
    return name + " " + deviceStatusText(device);
}

int getDeviceImageIndex(const DeviceEvent& device) {
    const wxString product = device.product.Upper();
    // The product name outranks the interface class, so a "Bluetooth Mouse" gets the Bluetooth
    // image even if its protocol says mouse.
    if (product.Contains("IPHONE") || product.Contains("IPOD") || product.Contains("IPAD")) return TreeImage::Phone;
    if (product.Contains("BLUETOOTH")) return TreeImage::Bluetooth;
    // With any count but one, the first interface is not consulted and the general image is used.
    if (device.numConfigurations != 1) return TreeImage::Device;
    // These are the USB class codes. Class 3, human interface devices, is split further by
    // protocol: 1 is a keyboard, 2 a mouse, and another value such as 0 gets the general image.
    switch (device.firstInterfaceClass) {
        case 1: return TreeImage::Audio;
        case 2: return TreeImage::Communications;
        case 3:
            if (device.firstInterfaceProtocol == 2) return TreeImage::Mouse;
            if (device.firstInterfaceProtocol == 1) return TreeImage::Keyboard;
            return TreeImage::Device;
        case 7: return TreeImage::Printer;
        case 8: return TreeImage::MassStorage;
        case 11: return TreeImage::SmartCard;
        case 14: return TreeImage::Webcam;
        default: return TreeImage::Device;
    }
}

wxString ipv4Text(const std::array<uint8_t, 4>& a) {
    return wxString::Format("%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
}

wxString ipv6Text(const std::array<uint8_t, 16>& address) {
    // INET6_ADDRSTRLEN has room for the longest IPv6 text and its terminator.
    char text[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET6, address.data(), text, sizeof text)) return wxString();
    return wxString::FromAscii(text);
}

wxString devicePropertiesText(const DeviceEvent& device) {
    wxString inUse;
    if (!device.isInUse()) {
        inUse = getLanguageString("NO_ONE_IS_USING_THIS_DEVICE");
    } else if (inUseByThisClient(device)) {
        inUse = getLanguageString("YOU_ARE_USING_THIS_DEVICE");
    } else if (device.hideClientInfo) {
        inUse = getLanguageString("DEVICE_INUSE_ELSEWHERE");
    } else {
        inUse = "Being used by:\n\n";
        // An empty user or host leaves out its line, while the IP line is always written.
        if (!device.clientId.empty()) inUse += "USER: " + device.clientId + "\n";
        if (!device.boundClientHostname.empty()) inUse += "HOST: " + device.boundClientHostname + "\n";
        inUse += "IP: " + boundIpText(device) + "\n";
    }
    // Brings its own leading line break, so a device without a serial leaves no blank line in the
    // message.
    const wxString serial = device.deviceSerial.empty() ? wxString() : "\nSERIAL: " + device.deviceSerial;
    return wxString::Format("VENDOR: %s\nPRODUCT: %s\nVENDOR ID: 0x%04X\nPRODUCT ID: 0x%04X%s\nADDRESS: %u\n\n%s",
                            device.vendor, device.product, unsigned(device.idVendor), unsigned(device.idProduct),
                            serial, unsigned(device.address), inUse);
}

wxString hubVersionText(const ConnectionEvent& hub) {
    return wxString::Format("%u.%u.%u", unsigned(hub.serverMajor), unsigned(hub.serverMinor),
                            unsigned(hub.serverRevision));
}
