// The standard USB setup requests the bridge recognises (USB 2.0, chapter
// 9): bmRequestType and bRequest values and the feature selector.
#pragma once

#include <cstdint>

namespace usbsetup {
constexpr uint8_t StandardToDevice = 0x00;    // bmRequestType: host to device, standard, device
constexpr uint8_t StandardToEndpoint = 0x02;  // bmRequestType: host to device, standard, endpoint
constexpr uint8_t ClearFeature = 1;           // bRequest
constexpr uint8_t SetAddress = 5;
constexpr uint8_t SetConfiguration = 9;
constexpr uint16_t EndpointHalt = 0;          // feature selector (wValue)
}  // namespace usbsetup
