// The 8-byte header in front of every message on a hub stream:
//   0 u32 compressedSize    length of the LZ4 block that follows; 0 = the
//                           message follows uncompressed
//   4 u32 uncompressedSize  length of the message (header plus payload)
// Both little-endian.  The body is compressedSize bytes of raw LZ4 block, or
// uncompressedSize bytes of message when compressedSize is 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hub/MessageHeader.h"

class FrameHeader {
public:
    static constexpr size_t Size = 8;
    static constexpr size_t CompressedSizeOffset = 0;
    static constexpr size_t UncompressedSizeOffset = 4;
    // Largest message that may be sent, and largest size a received frame may
    // carry in either field.
    static constexpr uint32_t MaxSize = 0x900000;

    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;

    static bool read(const uint8_t* buf, size_t size, FrameHeader* out) {
        if (!buf || size < Size) return false;
        out->compressedSize = hubwire::loadLE32(buf + CompressedSizeOffset);
        out->uncompressedSize = hubwire::loadLE32(buf + UncompressedSizeOffset);
        return true;
    }
    bool write(uint8_t* buf, size_t size) const {
        if (!buf || size < Size) return false;
        hubwire::storeLE32(buf + CompressedSizeOffset, compressedSize);
        hubwire::storeLE32(buf + UncompressedSizeOffset, uncompressedSize);
        return true;
    }
    // Bytes of body that follow on the stream.
    uint32_t bodyLength() const { return compressedSize ? compressedSize : uncompressedSize; }
    bool withinLimits() const { return compressedSize <= MaxSize && uncompressedSize <= MaxSize; }
};
