// One attached device: its vhci_hcd port, its descriptors from the bind
// acknowledgement, the configuration in use and the endpoint types found so
// far (by endpoint address direction << 7 | number), and which kernel
// connection is the device's.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "usb/EndpointType.h"

struct DeviceRecord {
    int port = -1;
    std::vector<uint8_t> descriptors;
    int activeConfiguration = 1;
    std::unordered_map<uint8_t, EndpointType> endpointTypes;
    // The abstract address of the bridge's end of the device's connection
    // (the end handed to the kernel); "" when it could not be bound.
    std::string kernelEnd;
};
