// A host and a TCP port: the payload of AddManualHub and RemoveManualHub.
// Its text form is the element "HostPortPayload" with "eventId", "host" and
// "port".
#pragma once

#include <cstdint>

#include <wx/string.h>

#include "core/payloads/SerializablePayload.h"

class HostPortPayload : public SerializablePayload {
public:
    HostPortPayload() = default;
    HostPortPayload(const wxString& host_, int32_t port_) : host(host_), port(port_) {}
    HostPortPayload(const HostPortPayload& other) : SerializablePayload(other), host(other.host.Clone()), port(other.port) {}
    HostPortPayload& operator=(const HostPortPayload& other) {
        host = other.host.Clone();
        port = other.port;
        return *this;
    }
    ~HostPortPayload() override = default;

    const char* payloadName() const override { return "HostPortPayload"; }
    bool post(int eventId) const override;

    // Makes the class known to the payload registry (by its element name), so
    // that its text form can arrive on the control channel.  Idempotent.
    static void registerPayloadClass();

    wxString host;
    int32_t port = 0;

protected:
    void writeFields(tinyxml2::XMLPrinter& printer) const override;
    void readFields(const tinyxml2::XMLElement& element) override;
};
