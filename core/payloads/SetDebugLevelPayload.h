// The debug level for the local client driver (SetDriverDebugLevel) or for a
// hub (SetHubDebugLevel): 1 debug mode on, 0 off, and the time stamp taken
// when debug mode went on (the same text in both events).
#pragma once

#include <cstdint>

#include <wx/string.h>

#include "core/payloads/SerializablePayload.h"

class SetDebugLevelPayload : public SerializablePayload {
public:
    SetDebugLevelPayload() = default;
    SetDebugLevelPayload(uint8_t level_, const wxString& timestamp_) : level(level_), timestamp(timestamp_) {}
    SetDebugLevelPayload(const SetDebugLevelPayload& other) : SerializablePayload(other) { *this = other; }
    SetDebugLevelPayload& operator=(const SetDebugLevelPayload& other) {
        level = other.level;
        timestamp = other.timestamp.Clone();
        return *this;
    }
    ~SetDebugLevelPayload() override = default;

    const char* payloadName() const override { return "SetDebugLevelPayload"; }
    bool post(int eventId) const override;

    uint8_t level = 0;
    wxString timestamp;

protected:
    void writeFields(tinyxml2::XMLPrinter& printer) const override;
    void readFields(const tinyxml2::XMLElement& element) override;
};
