/*
 * Walks raw USB descriptors in two stages, first over whole configurations and then over the
 * descriptors inside the matching one, checking each length before it steps.
 */
#include "usb/EndpointType.h"

EndpointType EndpointTypeFinder::find(int configuration, const uint8_t* d, size_t size, uint8_t endpointAddress) {
    constexpr size_t DeviceDescriptorSize = 18;
    constexpr uint8_t ConfigurationType = 2;
    constexpr uint8_t EndpointDescriptorType = 5;

    // Step from configuration to configuration by wTotalLength.
    size_t pos = DeviceDescriptorSize;
    size_t configEnd = 0;
    for (;;) {
        if (pos + 9 > size) return EndpointType::Unknown;
        if (d[pos] == 0 || d[pos + 1] != ConfigurationType) return EndpointType::Unknown;
        // Little-endian: bytes 0x20 0x00 give 32, so the configuration after one at 18 starts at
        // 50. A total below the 9-byte header is refused, since the walk below starts 9 bytes in.
        const size_t total = static_cast<size_t>(d[pos + 2] | (d[pos + 3] << 8));
        if (total < 9 || pos + total > size) return EndpointType::Unknown;
        if (d[pos + 5] == configuration) {
            configEnd = pos + total;
            break;
        }
        pos += total;
    }
    // Inside it, step from descriptor to descriptor by bLength.
    pos += 9;
    while (pos + 2 <= configEnd) {
        const size_t length = d[pos];
        // A zero length would keep the loop on the same descriptor for ever.
        if (length == 0 || pos + length > configEnd) return EndpointType::Unknown;
        if (d[pos + 1] == EndpointDescriptorType && length >= 4 && d[pos + 2] == endpointAddress) {
            switch (d[pos + 3] & 3) {
            case 1: return EndpointType::Isochronous;
            case 2: return EndpointType::Bulk;
            default: return EndpointType::Interrupt;
            }
        }
        pos += length;
    }
    return EndpointType::Unknown;
}
