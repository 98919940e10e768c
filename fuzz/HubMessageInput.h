// A hub message block made from a fuzz input: the bytes as they are, with
// the type given and the header's payload length set to what follows it, as
// the frame decoder hands messages over.  nullptr for an input shorter than
// the header.
#pragma once

#include <cstring>

#include "hub/MessageHeader.h"

namespace qvfuzz {

inline uint8_t* hubMessageFromInput(const uint8_t* data, size_t size, HubMessageType type) {
    if (size < MessageHeader::Size) return nullptr;
    const uint32_t payload = static_cast<uint32_t>(size - MessageHeader::Size);
    uint8_t* message = newHubMessage(type, payload);
    if (!message) return nullptr;
    std::memcpy(message, data, size);
    message[MessageHeader::TypeOffset] = toByte(type);
    hubwire::storeLE32(message + MessageHeader::PayloadLengthOffset, payload);
    return message;
}

}  // namespace qvfuzz
