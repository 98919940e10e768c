// What every component asks of the application: its configuration, two
// questions about a hub connection, the flags settled at start and the
// process-wide state the front ends share.  LocalApplication is the client
// core; ServiceGUIApplication, the desktop window of a running service,
// answers the same over the control channel.
#pragma once

#include <atomic>
#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

#include "core/config/Configuration.h"
#include "core/config/StartFlags.h"

class Controller;

class Application : public wxObject {
public:
    ~Application() override = default;

    // The configuration this process reads and writes.
    virtual Configuration& config() = 0;
    // The peer address and the TLS peer of a hub connection; empty when
    // there is no such connection.
    virtual wxString getConnectionIpAsString(uint16_t connectionId) = 0;
    virtual wxString getSslPeerInfoString(uint16_t connectionId) = 0;

    const StartFlags& startFlags() const { return startFlags_; }

    // Process-wide state, in declared order.
    bool debugMode = false;
    bool restartRequested = false;
    bool deleteConfigOnExit = false;
    Controller* controller = nullptr;
    bool restartSuppressed = false;

    // Set by -m or the user command "traceMsgs=on": the USB bridge logs every
    // driver message.  Read from worker threads.
    std::atomic<bool> traceMsgs{false};

protected:
    StartFlags startFlags_;
};
