/*
 * Moves numbers, byte runs and text between C++ values and hub message buffers, and allocates and
 * frees the blocks themselves. The field helpers first ask fits() whether the field lies inside
 * the buffer, then use the unchecked little-endian loads and stores. MessageHeader::read and write
 * make one size check for the whole header instead. A new block leaves newHubMessage with its type
 * and payload length set, and the caller fills the rest at offsets counted from the block's start.
 */
#include "hub/MessageHeader.h"

#include <cstring>
#include <limits>
#include <new>

namespace hubwire {

bool getU8(const uint8_t* buf, size_t size, size_t offset, uint8_t* out) {
    // In a 33-byte buffer offset 32 passes, as one byte remains, while offset 33 leaves 0 bytes
    // and fails. A refused read leaves *out as it was.
    if (!fits(size, offset, 1)) return false;
    *out = buf[offset];
    return true;
}
bool getU16(const uint8_t* buf, size_t size, size_t offset, uint16_t* out) {
    if (!fits(size, offset, 2)) return false;
    *out = loadLE16(buf + offset);
    return true;
}
bool getU32(const uint8_t* buf, size_t size, size_t offset, uint32_t* out) {
    if (!fits(size, offset, 4)) return false;
    *out = loadLE32(buf + offset);
    return true;
}
bool getU64(const uint8_t* buf, size_t size, size_t offset, uint64_t* out) {
    if (!fits(size, offset, 8)) return false;
    *out = loadLE64(buf + offset);
    return true;
}
bool getBytes(const uint8_t* buf, size_t size, size_t offset, void* out, size_t count) {
    if (!fits(size, offset, count)) return false;
    // With a count of 0 either pointer may be null, which memcpy does not allow even for an empty
    // copy.
    if (count) std::memcpy(out, buf + offset, count);
    return true;
}
bool putU8(uint8_t* buf, size_t size, size_t offset, uint8_t v) {
    if (!fits(size, offset, 1)) return false;
    buf[offset] = v;
    return true;
}
bool putU16(uint8_t* buf, size_t size, size_t offset, uint16_t v) {
    if (!fits(size, offset, 2)) return false;
    storeLE16(buf + offset, v);
    return true;
}
bool putU32(uint8_t* buf, size_t size, size_t offset, uint32_t v) {
    if (!fits(size, offset, 4)) return false;
    storeLE32(buf + offset, v);
    return true;
}
bool putU64(uint8_t* buf, size_t size, size_t offset, uint64_t v) {
    if (!fits(size, offset, 8)) return false;
    storeLE64(buf + offset, v);
    return true;
}
bool putBytes(uint8_t* buf, size_t size, size_t offset, const void* in, size_t count) {
    if (!fits(size, offset, count)) return false;
    if (count) std::memcpy(buf + offset, in, count);
    return true;
}

std::string getText(const uint8_t* buf, size_t size, size_t offset, size_t fieldLength) {
    // This must come before the subtraction below, which would wrap to a huge length if offset
    // were past size.
    if (offset >= size) return std::string();
    size_t avail = size - offset;
    // With size 40, offset 33 and a 16-byte field, 7 bytes are available, so the search for a zero
    // stops after 7.
    size_t limit = fieldLength < avail ? fieldLength : avail;
    const uint8_t* start = buf + offset;
    const void* zero = std::memchr(start, 0, limit);
    size_t len = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - start) : limit;
    return std::string(reinterpret_cast<const char*>(start), len);
}

std::string cutUtf8(const std::string& utf8, size_t maxBytes) {
    if (utf8.size() <= maxBytes) return utf8;
    // utf8[cut] is the first byte left out. For the bytes 61 C3 A9 and maxBytes 2 that is A9, a
    // continuation byte, so cut drops to 1 and just 61 is kept.
    size_t cut = maxBytes;
    // Step back over continuation bytes (10xxxxxx) so the cut falls before the
    // lead byte of a character that would not fit whole.
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
    return utf8.substr(0, cut);
}

bool putText(uint8_t* buf, size_t size, size_t offset, size_t fieldLength, const std::string& utf8,
             bool keepTerminator) {
    if (!fits(size, offset, fieldLength)) return false;
    // A 16-byte field keeps 15 bytes for text when a terminator is wanted. A zero-length field is
    // handled apart because 0 - 1 would wrap.
    size_t room = keepTerminator ? (fieldLength ? fieldLength - 1 : 0) : fieldLength;
    std::string text = cutUtf8(utf8, room);
    // Clearing the whole field first removes old bytes behind a shorter text and supplies the
    // terminator. Without keepTerminator a text may fill the field and have no zero after it;
    // getText then stops at the field length.
    std::memset(buf + offset, 0, fieldLength);
    if (!text.empty()) std::memcpy(buf + offset, text.data(), text.size());
    return true;
}

}  // namespace hubwire

bool MessageHeader::read(const uint8_t* buf, size_t size, MessageHeader* out) {
    if (!buf || size < Size) return false;
    // Filled as a local and copied out at the end. Success means that 33 bytes were present;
    // payloadLength is passed on as stored, without being compared with size.
    MessageHeader h;
    h.type = buf[TypeOffset];
    h.transferTimeout = hubwire::loadLE32(buf + TransferTimeoutOffset);
    std::memcpy(h.reserved, buf + ReservedOffset, ReservedSize);
    h.requestId = hubwire::loadLE64(buf + RequestIdOffset);
    h.argument = hubwire::loadLE32(buf + ArgumentOffset);
    h.payloadLength = hubwire::loadLE32(buf + PayloadLengthOffset);
    *out = h;
    return true;
}

// The six fields take 1 + 4 + 12 + 8 + 4 + 4 = 33 bytes, so a successful write leaves no old
// header byte behind.
bool MessageHeader::write(uint8_t* buf, size_t size) const {
    if (!buf || size < Size) return false;
    buf[TypeOffset] = type;
    hubwire::storeLE32(buf + TransferTimeoutOffset, transferTimeout);
    std::memcpy(buf + ReservedOffset, reserved, ReservedSize);
    hubwire::storeLE64(buf + RequestIdOffset, requestId);
    hubwire::storeLE32(buf + ArgumentOffset, argument);
    hubwire::storeLE32(buf + PayloadLengthOffset, payloadLength);
    return true;
}

uint8_t* newHubMessage(uint8_t type, uint32_t payloadLength) {
    // Added in 64 bits: the largest payload length, 4294967295, gives 4294967328, which 32 bits
    // would wrap to 32.
    const uint64_t size = MessageHeader::Size + static_cast<uint64_t>(payloadLength);
    // Where size_t has 32 bits the sum may not fit: the allocation would
    // silently be made short.
    if (size > std::numeric_limits<size_t>::max()) return nullptr;
    // The trailing () zeroes the block, so the header fields not set below, and the payload, start
    // as 0.
    uint8_t* m = new (std::nothrow) uint8_t[static_cast<size_t>(size)]();
    if (!m) return nullptr;
    m[MessageHeader::TypeOffset] = type;
    hubwire::storeLE32(m + MessageHeader::PayloadLengthOffset, payloadLength);
    return m;
}

uint8_t* newHubMessage(HubMessageType type, uint32_t payloadLength) {
    return newHubMessage(toByte(type), payloadLength);
}

// A size of 0 still yields one allocated byte. The result is nullptr when allocation fails.
uint8_t* newHubMessageBlock(uint32_t size) { return new (std::nothrow) uint8_t[size == 0 ? 1 : size]; }

// Pairs with the array new used by both allocators above; a null pointer is ignored.
void freeHubMessage(uint8_t* message) { delete[] message; }
