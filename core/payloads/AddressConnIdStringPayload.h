// A device on a hub (its address and connection id) with a text: a password, a nickname, a
// custom-event text or an ignore-list entry, depending on the event.
#pragma once

#include <cstdint>

#include <wx/string.h>

#include "core/payloads/SerializablePayload.h"

class AddressConnIdStringPayload : public SerializablePayload {
public:
    AddressConnIdStringPayload() = default;
    AddressConnIdStringPayload(uint32_t address_, uint16_t connectionId_, const wxString& string_)
        : address(address_), connectionId(connectionId_), string(string_) {}
    AddressConnIdStringPayload(const AddressConnIdStringPayload&) = default;
    AddressConnIdStringPayload& operator=(const AddressConnIdStringPayload&) = default;
    ~AddressConnIdStringPayload() override = default;

    const char* payloadName() const override { return "AddressConnIdStringPayload"; }
    bool post(int eventId) const override;

    uint32_t address = 0;
    uint16_t connectionId = 0;
    wxString string;

protected:
    void writeFields(tinyxml2::XMLPrinter& printer) const override;
    void readFields(const tinyxml2::XMLElement& element) override;
};
