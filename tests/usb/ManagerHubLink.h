// The bridge's link to its hubs through a real connection manager, as the
// program wires it: `*manager` is read at each call, so a test can create the
// manager after the driver and clear the pointer before deleting it.  And
// the driver's stop as those tests make it, with nothing pumped meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "hub/ConnectionManager.h"
#include "tests/support/TestSupport.h"
#include "usb/HubLink.h"
#include "usb/LinuxClientDriver.h"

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

// Stops the driver on a thread of its own while the calling (main) thread
// pumps nothing; true when the stop returned within the bound.
inline bool stopDriverWithoutPumping(LinuxClientDriver& driver) {
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        driver.stop();
        stopped = true;
    });
    const bool returned = qvtest::waitFor([&] { return stopped.load(); }, std::chrono::seconds(20));
    stopper.join();
    return returned;
}
