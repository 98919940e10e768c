// A device to be ignored by a hub, by vendor and product id, optionally qualified by its serial.
#pragma once

#include <cstdint>

#include <wx/string.h>

#include "core/payloads/SerializablePayload.h"

class IgnoreDevicePayload : public SerializablePayload {
public:
    IgnoreDevicePayload() = default;
    IgnoreDevicePayload(uint16_t idVendor_, uint16_t idProduct_, uint16_t connectionId_,
                        const wxString& deviceSerial_, bool qualifyBySerial_)
        : idVendor(idVendor_),
          idProduct(idProduct_),
          connectionId(connectionId_),
          deviceSerial(deviceSerial_),
          qualifyBySerial(qualifyBySerial_) {}
    IgnoreDevicePayload(const IgnoreDevicePayload&) = default;
    IgnoreDevicePayload& operator=(const IgnoreDevicePayload&) = default;
    ~IgnoreDevicePayload() override = default;

    const char* payloadName() const override { return "IgnoreDevicePayload"; }
    bool post(int eventId) const override;

    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint16_t connectionId = 0;
    wxString deviceSerial;
    bool qualifyBySerial = false;

protected:
    void writeFields(tinyxml2::XMLPrinter& printer) const override;
    void readFields(const tinyxml2::XMLElement& element) override;
};
