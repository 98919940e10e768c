#include "core/device/ConnectionState.h"

ConnectionState::ConnectionState(const ConnectionState& other) : wxObject() { *this = other; }

ConnectionState& ConnectionState::operator=(const ConnectionState& other) {
    if (this == &other) return *this;
    connectionEvent = other.connectionEvent ? std::make_unique<ConnectionEvent>(*other.connectionEvent) : nullptr;
    devices = other.devices;
    return *this;
}

void ConnectionState::setConnectionEvent(const ConnectionEvent& record) {
    connectionEvent = std::make_unique<ConnectionEvent>(record);
}

DeviceEvent* ConnectionState::findDevice(uint32_t address) {
    for (DeviceEvent& d : devices)
        if (d.address == address) return &d;
    return nullptr;
}

bool ConnectionState::removeDevice(uint32_t address) {
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        if (it->address == address) {
            devices.erase(it);
            return true;
        }
    }
    return false;
}
