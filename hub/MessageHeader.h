// The 33-byte header that starts every hub message, and the little-endian,
// bounds-checked helpers through which every hub message layout is read and
// written.
//
// Layout (little-endian, unaligned, no gaps):
//   0  u8      type             a HubMessageType
//   1  u32     transferTimeout  3000 in control and bulk/interrupt requests, else 0
//   5  u8[12]  reserved         zero in everything this client builds
//   17 u64     requestId        USB/IP sequence number in transfer requests/acks
//   25 u32     argument         device address, connection id, or 0
//   29 u32     payloadLength    payload bytes that follow the header
//
// A message is one heap block of exactly 33 + payloadLength bytes, created
// zero-filled by newHubMessage and freed by freeHubMessage by its last owner.
// Byte offsets of payload fields count from the start of the message, so the
// payload begins at offset 33.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "hub/HubMessageType.h"

// Plain little-endian loads and stores on a buffer the caller has checked.
namespace hubwire {

inline uint16_t loadLE16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t loadLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t loadLE64(const uint8_t* p) {
    return static_cast<uint64_t>(loadLE32(p)) | (static_cast<uint64_t>(loadLE32(p + 4)) << 32);
}
inline void storeLE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void storeLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void storeLE64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// True when `count` bytes at `offset` lie inside a buffer of `size` bytes
// (computed in 64 bits, so no sum can wrap).
inline bool fits(size_t size, uint64_t offset, uint64_t count) {
    return offset <= size && count <= static_cast<uint64_t>(size) - offset;
}

// Bounds-checked field access on a buffer of `size` bytes: false, with *out
// untouched, when the field does not lie wholly inside the buffer.
bool getU8(const uint8_t* buf, size_t size, size_t offset, uint8_t* out);
bool getU16(const uint8_t* buf, size_t size, size_t offset, uint16_t* out);
bool getU32(const uint8_t* buf, size_t size, size_t offset, uint32_t* out);
bool getU64(const uint8_t* buf, size_t size, size_t offset, uint64_t* out);
bool getBytes(const uint8_t* buf, size_t size, size_t offset, void* out, size_t count);
bool putU8(uint8_t* buf, size_t size, size_t offset, uint8_t v);
bool putU16(uint8_t* buf, size_t size, size_t offset, uint16_t v);
bool putU32(uint8_t* buf, size_t size, size_t offset, uint32_t v);
bool putU64(uint8_t* buf, size_t size, size_t offset, uint64_t v);
bool putBytes(uint8_t* buf, size_t size, size_t offset, const void* in, size_t count);

// A text field of `fieldLength` bytes at `offset`: its bytes up to the first
// zero, never beyond the field's end nor the buffer's end.  A field that
// starts past the buffer gives "".
std::string getText(const uint8_t* buf, size_t size, size_t offset, size_t fieldLength);

// Writes UTF-8 text into a field of `fieldLength` bytes, cut at a character
// boundary so that it fits (keeping one byte for a terminating zero when
// `keepTerminator`); the rest of the field is zeroed.  False when the field
// does not lie inside the buffer.
bool putText(uint8_t* buf, size_t size, size_t offset, size_t fieldLength, const std::string& utf8,
             bool keepTerminator);

// The longest prefix of `utf8` of at most `maxBytes` bytes that ends on a
// character boundary.
std::string cutUtf8(const std::string& utf8, size_t maxBytes);

}  // namespace hubwire

class MessageHeader {
public:
    static constexpr size_t Size = 33;
    static constexpr size_t TypeOffset = 0;
    static constexpr size_t TransferTimeoutOffset = 1;
    static constexpr size_t ReservedOffset = 5;
    static constexpr size_t ReservedSize = 12;
    static constexpr size_t RequestIdOffset = 17;
    static constexpr size_t ArgumentOffset = 25;
    static constexpr size_t PayloadLengthOffset = 29;

    uint8_t type = 0;
    uint32_t transferTimeout = 0;
    uint8_t reserved[ReservedSize] = {};
    uint64_t requestId = 0;
    uint32_t argument = 0;
    uint32_t payloadLength = 0;

    // Reads the header from the first 33 bytes of a buffer of `size` bytes;
    // false (and *out untouched) when the buffer is shorter than a header.
    static bool read(const uint8_t* buf, size_t size, MessageHeader* out);
    // Writes the header into the first 33 bytes; false when size < 33.
    bool write(uint8_t* buf, size_t size) const;

    // 33 + payloadLength, in 64 bits.
    uint64_t messageSize() const { return Size + static_cast<uint64_t>(payloadLength); }
    HubMessageType messageType() const { return static_cast<HubMessageType>(type); }
};

// A new zero-filled message block of 33 + payloadLength bytes with its type
// and payloadLength set; nullptr when the memory cannot be had.
uint8_t* newHubMessage(HubMessageType type, uint32_t payloadLength);
uint8_t* newHubMessage(uint8_t type, uint32_t payloadLength);
// A block of `size` bytes whose contents the caller writes whole (a message
// read from the stream); not zero-filled.  Freed with freeHubMessage.
uint8_t* newHubMessageBlock(uint32_t size);
// Frees a block made by newHubMessage or returned by Transport::readMsg.
void freeHubMessage(uint8_t* message);

// Accessors of a whole message block (which always holds at least a header).
inline uint8_t hubMessageType(const uint8_t* message) { return message[MessageHeader::TypeOffset]; }
inline uint32_t hubMessagePayloadLength(const uint8_t* message) {
    return hubwire::loadLE32(message + MessageHeader::PayloadLengthOffset);
}
inline uint32_t hubMessageArgument(const uint8_t* message) {
    return hubwire::loadLE32(message + MessageHeader::ArgumentOffset);
}
inline uint64_t hubMessageRequestId(const uint8_t* message) {
    return hubwire::loadLE64(message + MessageHeader::RequestIdOffset);
}
// A message made by newHubMessage always fits a size_t (longer ones are
// refused there), so its size converts to size_t exactly on every target.
inline uint64_t hubMessageSize(const uint8_t* message) {
    return MessageHeader::Size + static_cast<uint64_t>(hubMessagePayloadLength(message));
}
