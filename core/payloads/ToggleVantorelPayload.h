// Payload of ToggleVantorel: switch the finder service of the hub with this
// serial on or off.  Text form: element ToggleVantorelPayload with
// "eventId", "serverSerial" and "on" ("true" or "false"); reading sets on
// only for the exact text "true".
#pragma once

#include <wx/string.h>

#include "core/payloads/SerializablePayload.h"

class ToggleVantorelPayload : public SerializablePayload {
public:
    ToggleVantorelPayload() = default;
    ToggleVantorelPayload(bool on_, const wxString& serverSerial_) : on(on_), serverSerial(serverSerial_) {}
    ToggleVantorelPayload(const ToggleVantorelPayload&) = default;
    ToggleVantorelPayload& operator=(const ToggleVantorelPayload&) = default;
    ~ToggleVantorelPayload() override = default;

    const char* payloadName() const override { return "ToggleVantorelPayload"; }
    bool post(int eventId) const override;

    bool on = false;
    wxString serverSerial;

protected:
    void writeFields(tinyxml2::XMLPrinter& printer) const override;
    void readFields(const tinyxml2::XMLElement& element) override;
};
