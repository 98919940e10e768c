// The device record: one remote USB device of one hub, as its hub last
// reported it.  The protocol handler builds it from the hub's device report
// and posts it as DeviceChanged; the client core keeps the latest record of
// every device in the connection's ConnectionState.  A value class: copies
// are deep and share nothing.
#pragma once

#include <array>
#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

#include "core/events/DeviceStateFlags.h"

namespace tinyxml2 {
class XMLElement;
}

class DeviceEvent : public wxObject {
public:
    DeviceEvent() = default;
    DeviceEvent(const DeviceEvent&) = default;
    DeviceEvent& operator=(const DeviceEvent&) = default;
    ~DeviceEvent() override = default;

    // Every field as attributes of the element, and back; a missing
    // attribute gives the field's empty value.
    void writeFields(tinyxml2::XMLElement& element) const;
    void readFields(const tinyxml2::XMLElement& element);

    bool isPresent() const { return (state & DeviceStateFlags::Present) != 0; }
    bool isInUse() const { return (state & DeviceStateFlags::InUse) != 0; }

    wxString vendor;
    wxString product;
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint32_t address = 0;
    uint16_t connectionId = 0;
    uint8_t state = DeviceStateFlags::Gone;
    wxString serverSerial;
    wxString serverName;
    wxString serverInterfaceName;
    wxString deviceSerial;
    std::array<uint8_t, 16> connectionUUID{};
    std::array<uint8_t, 16> boundConnectionUUID{};
    // Network byte order; all zero when the using client is known by IPv6 only.
    std::array<uint8_t, 4> boundConnectionIp{};
    std::array<uint8_t, 16> boundConnectionIp6{};
    wxString boundClientHostname;
    wxString nickname;
    wxString clientId;
    uint8_t numConfigurations = 0;
    uint8_t numInterfacesInFirstConfiguration = 0;
    uint8_t firstInterfaceClass = 0;
    uint8_t firstInterfaceSubClass = 0;
    uint8_t firstInterfaceProtocol = 0;
    bool hideClientInfo = false;
};
