// A hub's report that its configuration changed (new name, finder-service
// fields): carried by thread event ServerConfigChanged from the hub layer to
// the connection (which takes the new values into its hub record) and to an
// open server-properties window.
#pragma once

#include <array>
#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

class ServerConfigChangedEvent : public wxObject {
public:
    ServerConfigChangedEvent() = default;
    ServerConfigChangedEvent(const ServerConfigChangedEvent& other) : wxObject() { *this = other; }
    ServerConfigChangedEvent& operator=(const ServerConfigChangedEvent& other) {
        connectionId = other.connectionId;
        serverName = other.serverName.Clone();
        serverSerial = other.serverSerial.Clone();
        vantorelAvailable = other.vantorelAvailable;
        vantorelEnabled = other.vantorelEnabled;
        vantorelId = other.vantorelId;
        vantorelPin = other.vantorelPin;
        vantorelAuthorized = other.vantorelAuthorized;
        return *this;
    }
    ~ServerConfigChangedEvent() override = default;

    uint16_t connectionId = 0;
    wxString serverName;
    wxString serverSerial;
    bool vantorelAvailable = false;
    bool vantorelEnabled = false;
    std::array<uint8_t, 16> vantorelId{};
    std::array<uint8_t, 4> vantorelPin{};
    uint8_t vantorelAuthorized = 0;
};
