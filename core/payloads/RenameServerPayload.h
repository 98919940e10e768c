// A new name for the hub with the given serial.
#pragma once

#include <wx/string.h>

#include "core/payloads/SerializablePayload.h"

class RenameServerPayload : public SerializablePayload {
public:
    RenameServerPayload() = default;
    RenameServerPayload(const wxString& serverSerial_, const wxString& serverName_)
        : serverSerial(serverSerial_), serverName(serverName_) {}
    RenameServerPayload(const RenameServerPayload&) = default;
    RenameServerPayload& operator=(const RenameServerPayload&) = default;
    ~RenameServerPayload() override = default;

    const char* payloadName() const override { return "RenameServerPayload"; }
    bool post(int eventId) const override;

    wxString serverSerial;
    wxString serverName;

protected:
    void writeFields(tinyxml2::XMLPrinter& printer) const override;
    void readFields(const tinyxml2::XMLElement& element) override;
};
