// Payload of PortPowerControl: switch the hub port of one device on or off.
#pragma once

#include <cstdint>

#include <wx/object.h>

class PortPowerControlPayload : public wxObject {
public:
    PortPowerControlPayload() = default;
    PortPowerControlPayload(uint32_t address_, uint16_t connectionId_, bool on_)
        : address(address_), connectionId(connectionId_), on(on_) {}
    PortPowerControlPayload(const PortPowerControlPayload& other) : wxObject() { *this = other; }
    PortPowerControlPayload& operator=(const PortPowerControlPayload& other) {
        address = other.address;
        connectionId = other.connectionId;
        on = other.on;
        return *this;
    }
    ~PortPowerControlPayload() override = default;

    uint32_t address = 0;
    uint16_t connectionId = 0;
    bool on = false;
};
