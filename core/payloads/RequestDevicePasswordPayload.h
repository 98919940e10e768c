// Payload of RequestDevicePassword: a hub wants a password (and perhaps a
// user name) before it lets this client use one of its devices.
#pragma once

#include <cstdint>

#include <wx/object.h>

class RequestDevicePasswordPayload : public wxObject {
public:
    RequestDevicePasswordPayload() = default;
    RequestDevicePasswordPayload(uint32_t address_, uint16_t connectionId_, bool userNameRequired_)
        : address(address_), connectionId(connectionId_), userNameRequired(userNameRequired_) {}
    RequestDevicePasswordPayload(const RequestDevicePasswordPayload& other)
        : wxObject(), address(other.address), connectionId(other.connectionId),
          userNameRequired(other.userNameRequired) {}
    RequestDevicePasswordPayload& operator=(const RequestDevicePasswordPayload& other) {
        address = other.address;
        connectionId = other.connectionId;
        userNameRequired = other.userNameRequired;
        return *this;
    }
    ~RequestDevicePasswordPayload() override = default;

    uint32_t address = 0;       // the device's address on its hub
    uint16_t connectionId = 0;  // the hub's connection id
    bool userNameRequired = false;
};
