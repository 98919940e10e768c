/*
 * Turns a message into frame bytes and checks a received body back into a message. encodeFrame can
 * be told to write false header words or a broken block, so that a receiver's error paths can be
 * exercised; decodeFrameBody accepts a body only if the sizes agree.
 */
#include "tools/hubsim/SimFraming.h"

#include <lz4.h>

namespace hubsim {

std::vector<uint8_t> encodeFrame(const SimMessage& message, const FrameOptions& o) {
    const auto& m = message.bytes;
    const int n = int(m.size());
    std::vector<uint8_t> block;
    bool compressed = false;
    if (o.compression != FrameOptions::Compression::Never &&
        (o.compression == FrameOptions::Compression::Always || uint32_t(n) > o.compressionLimit)) {
        // With Auto the output room is only n bytes, so LZ4 returns 0 when the block would be
        // longer and the message goes out raw. Always gets the worst-case room instead.
        const int capacity = o.compression == FrameOptions::Compression::Always ? LZ4_compressBound(n) : n;
        block.resize(size_t(capacity > 0 ? capacity : 1));
        int c = LZ4_compress_default(reinterpret_cast<const char*>(m.data()), reinterpret_cast<char*>(block.data()),
                                     n, capacity);
        if (c > 0) {
            block.resize(size_t(c));
            compressed = true;
        }
    }
    if (compressed && o.corruptBlock) {
        // A literal-length run that never ends: LZ4 refuses it.
        for (auto& b : block) b = 0xFF;
    }
    const std::vector<uint8_t>& body = compressed ? block : m;
    std::vector<uint8_t> frame(8);
    // 0 here marks a raw body. An override changes the header word only, the body stays as built.
    putLE32(&frame[0], o.compressedSizeField.value_or(compressed ? uint32_t(block.size()) : 0));
    putLE32(&frame[4], o.uncompressedSizeField.value_or(uint32_t(n)));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

bool decodeFrameBody(uint32_t compressedSize, uint32_t uncompressedSize, const std::vector<uint8_t>& body,
                     SimMessage* out, std::string* error) {
    std::vector<uint8_t> msg;
    if (compressedSize == 0) {
        msg = body;
    } else {
        msg.resize(uncompressedSize);
        int d = LZ4_decompress_safe(reinterpret_cast<const char*>(body.data()), reinterpret_cast<char*>(msg.data()),
                                    int(body.size()), int(uncompressedSize));
        if (d < 0 || uint32_t(d) != uncompressedSize) {
            *error = "LZ4 block does not decode to " + std::to_string(uncompressedSize) + " bytes";
            return false;
        }
    }
    if (msg.size() < HeaderSize) {
        *error = "message shorter than its header";
        return false;
    }
    // Added in 64 bits: a length of 0xFFFFFFFF plus 33 would wrap to 32 in 32 bits. *out is
    // written only after this last check.
    if (uint64_t(getLE32(&msg[29])) + HeaderSize != msg.size()) {
        *error = "payload length disagrees with the frame";
        return false;
    }
    out->bytes = std::move(msg);
    return true;
}

}  // namespace hubsim
