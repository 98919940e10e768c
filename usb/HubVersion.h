// A hub's version (major, minor, revision from its hello) and the message
// type numbers that older hubs expect for a few driver messages.
#pragma once

#include <cstdint>

#include "hub/MessageHeader.h"

struct HubVersion {
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t revision = 0;

    // Isochronous requests go out as IsoTransfer2 (77) to hubs after 3.7,
    // as IsoTransfer (36) otherwise.
    uint8_t isoTransferType() const {
        return toByte((major > 3 || (major == 3 && minor > 7)) ? HubMessageType::IsoTransfer2
                                                                : HubMessageType::IsoTransfer);
    }
    // Old hubs know the clear-halt relay 50 as ClearHalt (26).  Each number
    // is tested on its own, as those hubs did.
    uint8_t legacyClearHaltType() const {
        return toByte((major < 2 && minor <= 8 && revision < 2) ? HubMessageType::ClearHalt
                                                                 : HubMessageType::RelayToHub50);
    }
    // Old hubs know relay 51 as 22.
    uint8_t legacyRelay51Type() const {
        return toByte((major < 2 && minor <= 8 && revision <= 7) ? HubMessageType::RelayToHub22
                                                                  : HubMessageType::RelayToHub51);
    }
};
