// The end of a device's use as the hub reported it: carried by thread event
// UnbindAck from the hub layer to the client core.  Status 2: the hub ended
// this client's use on its own; anything else: an ordinary end of use.
#pragma once

#include <cstdint>

#include <wx/object.h>

class UnbindAckEvent : public wxObject {
public:
    static constexpr int32_t KickedOff = 2;

    UnbindAckEvent() = default;
    UnbindAckEvent(uint32_t address_, uint16_t connectionId_, int32_t status_)
        : address(address_), connectionId(connectionId_), status(status_) {}
    UnbindAckEvent(const UnbindAckEvent& other) : wxObject() { *this = other; }
    UnbindAckEvent& operator=(const UnbindAckEvent& other) {
        address = other.address;
        connectionId = other.connectionId;
        status = other.status;
        return *this;
    }
    ~UnbindAckEvent() override = default;

    uint32_t address = 0;
    uint16_t connectionId = 0;
    int32_t status = 0;  // never negative
};
