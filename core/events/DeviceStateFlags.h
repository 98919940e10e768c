// The state bits of a device record (DeviceEvent::state).  Both may be set;
// a record with no bit set reports that the device is gone from its hub.
#pragma once

#include <cstdint>

namespace DeviceStateFlags {
constexpr uint8_t Gone = 0;
constexpr uint8_t Present = 1;
constexpr uint8_t InUse = 2;
}  // namespace DeviceStateFlags
