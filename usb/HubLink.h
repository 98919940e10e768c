// The client driver's way to its hub connections.  The connection manager
// provides both operations when the application wires the driver in; tests
// and benchmarks plug in their own.
#pragma once

#include <cstdint>
#include <functional>

#include "HubVersion.h"

struct HubLink {
    // Puts a message on the send queue of the connection with that id, which
    // owns and frees it from then on.  False when no connection has that id:
    // the caller still owns the message.  The look-up and the queuing are one
    // step during which the connection cannot be deleted (the manager holds
    // its table lock across both).
    std::function<bool(uint16_t connectionId, uint8_t* message)> queueToConnection;
    // The version from the hub's hello; false when no connection has that id.
    std::function<bool(uint16_t connectionId, HubVersion* version)> hubVersion;
};
