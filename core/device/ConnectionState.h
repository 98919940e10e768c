// The client core's entry for one connection id: the hub's latest record and
// the hub's devices.  Kept under the core's connectionStateMutex.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include <wx/object.h>

#include "core/events/ConnectionEvent.h"
#include "core/events/DeviceEvent.h"

class ConnectionState : public wxObject {
public:
    ConnectionState() = default;
    ConnectionState(const ConnectionState& other);
    ConnectionState& operator=(const ConnectionState& other);
    ~ConnectionState() override = default;

    // Replaces the hub record with a copy of `record`.
    void setConnectionEvent(const ConnectionEvent& record);
    // The device with that address, or nullptr.
    DeviceEvent* findDevice(uint32_t address);
    // Removes the device with that address; false when there was none.
    bool removeDevice(uint32_t address);

    // The latest hub record; none at first.
    std::unique_ptr<ConnectionEvent> connectionEvent;
    // The hub's devices, newest first.
    std::list<DeviceEvent> devices;
};

// The client core's entries of every hub, by connection id; iteration in
// the map's own order.
using ConnectionStateMap = std::map<uint16_t, std::unique_ptr<ConnectionState>>;
