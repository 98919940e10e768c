// One text: a hub serial, a finder-service address or a command, depending on the event.
#pragma once

#include <wx/string.h>

#include "core/payloads/SerializablePayload.h"

class StringPayload : public SerializablePayload {
public:
    StringPayload() = default;
    explicit StringPayload(const wxString& string_) : string(string_) {}
    StringPayload(const StringPayload&) = default;
    StringPayload& operator=(const StringPayload&) = default;
    ~StringPayload() override = default;

    const char* payloadName() const override { return "StringPayload"; }
    bool post(int eventId) const override;

    wxString string;

protected:
    void writeFields(tinyxml2::XMLPrinter& printer) const override;
    void readFields(const tinyxml2::XMLElement& element) override;
};
