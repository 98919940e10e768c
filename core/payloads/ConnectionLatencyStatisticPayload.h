// One latency measurement of a hub connection: the time from the latest
// ping to its reply, posted as ConnectionLatencyStatistic for every ping
// reply.  Its text form carries no event id.
#pragma once

#include <cstdint>

#include <wx/string.h>

#include "core/payloads/SerializablePayload.h"

class ConnectionLatencyStatisticPayload : public SerializablePayload {
public:
    ConnectionLatencyStatisticPayload() = default;
    ConnectionLatencyStatisticPayload(uint16_t connectionId_, float latency_, const wxString& connectionName_)
        : connectionId(connectionId_), latency(latency_), connectionName(connectionName_) {}
    ConnectionLatencyStatisticPayload(const ConnectionLatencyStatisticPayload& other) : SerializablePayload(other) {
        *this = other;
    }
    ConnectionLatencyStatisticPayload& operator=(const ConnectionLatencyStatisticPayload& other) {
        connectionId = other.connectionId;
        latency = other.latency;
        connectionName = other.connectionName.Clone();
        return *this;
    }
    ~ConnectionLatencyStatisticPayload() override = default;

    // The element with "connectionId", "latency" (six decimals) and
    // "connectionName"; the event id is not written.
    wxString serialize(int eventId) const override;

    const char* payloadName() const override { return "ConnectionLatencyStatisticPayload"; }
    bool post(int eventId) const override;

    uint16_t connectionId = 0;
    float latency = 0.0f;  // milliseconds
    wxString connectionName;

protected:
    void writeFields(tinyxml2::XMLPrinter& printer) const override;
    void readFields(const tinyxml2::XMLElement& element) override;
};
