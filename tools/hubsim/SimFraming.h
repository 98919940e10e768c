// The simulator's own framing of hub messages: an 8-byte frame header
// (u32 compressed size, 0 = not compressed; u32 message size; both
// little-endian), then the message or its raw LZ4 block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/hubsim/SimMessage.h"

namespace hubsim {

constexpr uint32_t MaxFrameSize = 0x900000;

struct FrameOptions {
    enum class Compression {
        Auto,    // compress when longer than compressionLimit and the block is not longer
        Never,   // always send the message as it is
        Always,  // always send an LZ4 block, even a longer one
    };
    Compression compression = Compression::Auto;
    uint32_t compressionLimit = 384;
    // Header words written instead of the true ones.
    std::optional<uint32_t> compressedSizeField;
    std::optional<uint32_t> uncompressedSizeField;
    // Replace the LZ4 block by bytes that do not decode.
    bool corruptBlock = false;
};

// The frame bytes (header and body) for one message.
std::vector<uint8_t> encodeFrame(const SimMessage& message, const FrameOptions& options = {});

struct ReceivedFrame {
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    SimMessage message;
};

// Decodes a frame body; false with *error set when it does not hold together.
bool decodeFrameBody(uint32_t compressedSize, uint32_t uncompressedSize, const std::vector<uint8_t>& body,
                     SimMessage* out, std::string* error);

}  // namespace hubsim
