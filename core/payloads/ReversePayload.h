// Payload of AddReverseClient and RemoveReverseClient: a reverse client
// ("host:port" that a hub should call) on the hub with this serial.
#pragma once

#include <cstdint>

#include <wx/string.h>

#include "core/payloads/SerializablePayload.h"

class ReversePayload : public SerializablePayload {
public:
    ReversePayload() = default;
    ReversePayload(const wxString& serverSerial_, const wxString& clientHost_, uint32_t clientPort_)
        : serverSerial(serverSerial_.Clone()), clientHost(clientHost_.Clone()), clientPort(clientPort_) {}
    ReversePayload(const ReversePayload& other)
        : SerializablePayload(other),
          serverSerial(other.serverSerial.Clone()),
          clientHost(other.clientHost.Clone()),
          clientPort(other.clientPort) {}
    ReversePayload& operator=(const ReversePayload& other) {
        serverSerial = other.serverSerial.Clone();
        clientHost = other.clientHost.Clone();
        clientPort = other.clientPort;
        return *this;
    }
    ~ReversePayload() override = default;

    const char* payloadName() const override { return "ReversePayload"; }
    bool post(int eventId) const override;

    wxString serverSerial;
    wxString clientHost;
    uint32_t clientPort = 0;

protected:
    void writeFields(tinyxml2::XMLPrinter& printer) const override;
    void readFields(const tinyxml2::XMLElement& element) override;
};
