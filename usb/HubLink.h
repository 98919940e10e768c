// The client driver's way to its hub connections.  The connection manager
// provides both operations when the application wires the driver in; tests
// and benchmarks plug in their own.
#pragma once

#include <cstdint>
#include <functional>

#include "usb/HubVersion.h"

struct HubLink {
    // Hands a message to the connection with that id, which owns and frees
    // it from then on: queued for its send thread, or, with nothing queued
    // ahead, written to the hub on the calling thread (the bridge's receive
    // threads, which may wait for the network).  False when no connection
    // has that id: the caller still owns the message.  The connection cannot
    // be deleted while it is being handed over or written.
    std::function<bool(uint16_t connectionId, uint8_t* message)> queueToConnection;
    // The version from the hub's hello; false when no connection has that id.
    std::function<bool(uint16_t connectionId, HubVersion* version)> hubVersion;
};
