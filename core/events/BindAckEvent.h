// The result of a use request as the hub answered it: carried by thread
// event BindAck from the hub layer to the client core.
#pragma once

#include <cstdint>

#include <wx/object.h>

// The client's reading of the hub's bind status.
enum class BindAckStatus : int32_t {
    Ok = 0,
    Error = 1,
    NotAuthorized = 4,
    PasswordRequired = 6,
    UserPasswordRequired = 7,
};

class BindAckEvent : public wxObject {
public:
    BindAckEvent() = default;
    BindAckEvent(uint32_t address_, uint16_t connectionId_, BindAckStatus status_)
        : address(address_), connectionId(connectionId_), status(status_) {}
    BindAckEvent(const BindAckEvent& other) : wxObject() { *this = other; }
    BindAckEvent& operator=(const BindAckEvent& other) {
        address = other.address;
        connectionId = other.connectionId;
        status = other.status;
        return *this;
    }
    ~BindAckEvent() override = default;

    uint32_t address = 0;
    uint16_t connectionId = 0;
    BindAckStatus status = BindAckStatus::Ok;
};
