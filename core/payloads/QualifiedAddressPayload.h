// A device named by its hub connection id and its address on that hub.
#pragma once

#include <cstdint>

#include <wx/string.h>

#include "core/payloads/SerializablePayload.h"

class QualifiedAddressPayload : public SerializablePayload {
public:
    QualifiedAddressPayload() = default;
    QualifiedAddressPayload(uint32_t address_, uint16_t connectionId_)
        : address(address_), connectionId(connectionId_) {}
    QualifiedAddressPayload(const QualifiedAddressPayload&) = default;
    QualifiedAddressPayload& operator=(const QualifiedAddressPayload&) = default;
    ~QualifiedAddressPayload() override = default;

    const char* payloadName() const override { return "QualifiedAddressPayload"; }
    bool post(int eventId) const override;

    uint32_t address = 0;
    uint16_t connectionId = 0;

protected:
    void writeFields(tinyxml2::XMLPrinter& printer) const override;
    void readFields(const tinyxml2::XMLElement& element) override;
};
