// The hub record: a value snapshot of one hub connection, posted as
// ConnectionChanged after every change of the connection.  Each thread event
// carries its own copy; every text is copied with it.
#pragma once

#include <array>
#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

#include "core/ConnectionStateValue.h"

class ConnectionEvent : public wxObject {
public:
    ConnectionEvent() = default;
    ConnectionEvent(const ConnectionEvent& other) : wxObject() { *this = other; }
    ConnectionEvent& operator=(const ConnectionEvent& other);
    ~ConnectionEvent() override = default;

    // The hub's display name: from its hello (when not empty) or from the
    // latest configuration change; empty until then.
    wxString serverName;
    wxString interfaceName;
    // The host name the hub reports in its hello.
    wxString hostname;
    // The transport's host text (what the lookup service connected to).
    wxString host;
    // The hub's serial from its hello; before it, the lookup service's name.
    wxString serverSerial;
    uint8_t serverMajor = 0;
    uint8_t serverMinor = 0;
    uint8_t serverRevision = 0;
    bool remoteAdmin = false;
    int32_t port = 0;
    // The connection ended, or will end, through a failure (connect error,
    // message too big to send).
    bool error = false;
    bool secure = false;
    uint16_t connectionId = 0;
    int32_t state = ConnectionStateValue::Created;
    // Seconds since 1970-01-01 00:00 local time at which the transport came
    // up; 0 before.
    int64_t connectedTime = 0;
    std::array<uint8_t, 16> uuid{};
    std::array<uint8_t, 16> transportId{};
    bool vantorelAvailable = false;
    bool vantorelEnabled = false;
    std::array<uint8_t, 16> vantorelId{};
    std::array<uint8_t, 4> vantorelPin{};
    uint8_t vantorelAuthorized = 0;
};
