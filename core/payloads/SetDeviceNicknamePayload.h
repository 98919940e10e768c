// A nickname for a device, sent to the device's hub.
#pragma once

#include <cstdint>

#include <wx/string.h>

#include "core/payloads/SerializablePayload.h"

class SetDeviceNicknamePayload : public SerializablePayload {
public:
    SetDeviceNicknamePayload() = default;
    SetDeviceNicknamePayload(uint32_t address_, uint16_t connectionId_, uint16_t idVendor_,
                             uint16_t idProduct_, const wxString& deviceSerial_,
                             const wxString& nickname_)
        : address(address_),
          connectionId(connectionId_),
          idVendor(idVendor_),
          idProduct(idProduct_),
          deviceSerial(deviceSerial_),
          nickname(nickname_) {}
    SetDeviceNicknamePayload(const SetDeviceNicknamePayload&) = default;
    SetDeviceNicknamePayload& operator=(const SetDeviceNicknamePayload&) = default;
    ~SetDeviceNicknamePayload() override = default;

    const char* payloadName() const override { return "SetDeviceNicknamePayload"; }
    bool post(int eventId) const override;

    uint32_t address = 0;
    uint16_t connectionId = 0;
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    wxString deviceSerial;
    wxString nickname;

protected:
    void writeFields(tinyxml2::XMLPrinter& printer) const override;
    void readFields(const tinyxml2::XMLElement& element) override;
};
