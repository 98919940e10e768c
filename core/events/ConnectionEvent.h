// The hub record: a value snapshot of one hub connection, posted as
// ConnectionChanged after every change of the connection.  Each thread event
// carries its own copy; copies are deep (a wxString here keeps its text in a
// standard string of its own, never in a shared buffer), so a copy handed to
// another thread shares nothing.
//
// writeFields and readFields are the record's one text form: the attributes
// of its "connection" element in the client-state document, written by the
// core and read back by the front end that polls a service.
#pragma once

#include <array>
#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

#include "core/events/ConnectionStateValue.h"

namespace tinyxml2 {
class XMLElement;
}

class ConnectionEvent : public wxObject {
public:
    ConnectionEvent() = default;
    ConnectionEvent(const ConnectionEvent&) = default;
    ConnectionEvent& operator=(const ConnectionEvent&) = default;
    ~ConnectionEvent() override = default;

    // Every field but the finder-service PIN, which is a secret and never
    // leaves the core, as attributes of the element.
    void writeFields(tinyxml2::XMLElement& element) const;
    // The fields writeFields writes; a missing attribute gives the field's
    // empty value (and connectedTime -1, the mark of a time that could not
    // be read).
    void readFields(const tinyxml2::XMLElement& element);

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
