// Names the device, port or hub whose auto-use rule is flipped; state is the device's state when
// the request was made.
#pragma once

#include <cstdint>

#include <wx/string.h>

#include "core/payloads/SerializablePayload.h"

class ToggleAutoUsePayload : public SerializablePayload {
public:
    ToggleAutoUsePayload() = default;
    ToggleAutoUsePayload(const wxString& serverSerial_, const wxString& serverName_,
                         const wxString& serverInterfaceName_, uint16_t idProduct_,
                         uint16_t idVendor_, uint32_t address_, uint16_t connectionId_,
                         uint8_t state_)
        : serverSerial(serverSerial_),
          serverName(serverName_),
          serverInterfaceName(serverInterfaceName_),
          idProduct(idProduct_),
          idVendor(idVendor_),
          address(address_),
          connectionId(connectionId_),
          state(state_) {}
    ToggleAutoUsePayload(const ToggleAutoUsePayload&) = default;
    ToggleAutoUsePayload& operator=(const ToggleAutoUsePayload&) = default;
    ~ToggleAutoUsePayload() override = default;

    const char* payloadName() const override { return "ToggleAutoUsePayload"; }
    bool post(int eventId) const override;

    wxString serverSerial;
    wxString serverName;
    wxString serverInterfaceName;
    uint16_t idProduct = 0;
    uint16_t idVendor = 0;
    uint32_t address = 0;
    uint16_t connectionId = 0;
    uint8_t state = 0;

protected:
    void writeFields(tinyxml2::XMLPrinter& printer) const override;
    void readFields(const tinyxml2::XMLElement& element) override;
};
