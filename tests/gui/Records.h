// Hub and device records as the hub layer posts them, for the window tests.
#pragma once

#include "core/events/ConnectionEvent.h"
#include "core/events/ConnectionStateValue.h"
#include "core/events/DeviceEvent.h"

namespace qvtest {

inline ConnectionEvent hubRecord(uint16_t connectionId, const wxString& name, int32_t state = 3,
                                 bool secure = false) {
    ConnectionEvent hub;
    hub.connectionId = connectionId;
    hub.serverName = name;
    // The serial follows from the name, so a hub named "hub" gets "SERIALhub", the serial that
    // deviceRecord() gives its devices.
    hub.serverSerial = "SERIAL" + name;
    hub.state = state;
    hub.secure = secure;
    hub.serverMajor = 5;
    hub.serverMinor = 2;
    hub.serverRevision = 0;
    return hub;
}

// Who holds the device; deviceRecord() turns this into flags and connection identifiers.
enum class Use { Free, ByMe, Elsewhere };

inline DeviceEvent deviceRecord(uint16_t connectionId, uint32_t address, const wxString& product,
                                Use use = Use::Free) {
    DeviceEvent d;
    d.connectionId = connectionId;
    d.address = address;
    d.product = product;
    d.vendor = "Vendor";
    d.idVendor = 0x1209;
    d.idProduct = 0x0001;
    d.serverSerial = "SERIALhub";
    d.serverName = "hub";
    d.state = DeviceStateFlags::Present;
    d.connectionUUID.fill(7);
    // The device counts as held by this client when both identifiers match, 7 and 7. Otherwise the
    // bound one is 9, also for a free device, which is told apart by the missing InUse flag. The
    // client fields are filled for Elsewhere only.
    d.boundConnectionUUID.fill(use == Use::ByMe ? 7 : 9);
    if (use != Use::Free) d.state |= DeviceStateFlags::InUse;
    if (use == Use::Elsewhere) {
        d.clientId = "Alice Smith (alice)";
        d.boundClientHostname = "alicebox";
    }
    return d;
}

}  // namespace qvtest
