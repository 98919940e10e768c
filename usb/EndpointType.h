// Endpoint types as the bridge uses them, and their look-up in a device's
// descriptors.
#pragma once

#include <cstddef>
#include <cstdint>

enum class EndpointType : uint32_t { Isochronous = 0, Interrupt = 1, Control = 2, Bulk = 3, Unknown = 4 };

class EndpointTypeFinder {
public:
    // The size of a device's descriptor area: the 18-byte device descriptor,
    // then its configuration descriptors with their interface and endpoint
    // descriptors (up to 65535 bytes).
    static constexpr size_t DescriptorAreaSize = 65553;

    // The type of the endpoint with address `endpointAddress` (direction << 7
    // | number) in the configuration whose bConfigurationValue is
    // `configuration`; Unknown when it is not listed.  Never reads outside
    // the `size` bytes of `descriptors`.
    static EndpointType find(int configuration, const uint8_t* descriptors, size_t size,
                             uint8_t endpointAddress);
};
