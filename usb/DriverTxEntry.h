// One entry of the driver's send queue: a hub message and the connection it
// came from.  A null message is the stop entry.
#pragma once

#include <cstdint>

struct DriverTxEntry {
    uint8_t* message = nullptr;
    uint16_t connectionId = 0;
};
