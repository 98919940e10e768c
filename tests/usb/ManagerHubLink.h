// The bridge's link to its hubs through a real connection manager, as the
// program wires it: `*manager` is read at each call, so a test can create the
// manager after the driver and clear the pointer before deleting it.
#pragma once

#include "hub/ConnectionManager.h"
#include "usb/HubLink.h"

inline HubLink hubLinkThrough(ConnectionManager** manager) {
    HubLink link;
    link.queueToConnection = [manager](uint16_t connectionId, uint8_t* message) {
        ConnectionManager* m = *manager;
        return m && m->sendToConnection(connectionId, message);
    };
    link.hubVersion = [manager](uint16_t connectionId, HubVersion* version) {
        ConnectionManager* m = *manager;
        return m && m->getConnectionVersion(connectionId, &version->major, &version->minor, &version->revision);
    };
    return link;
}
