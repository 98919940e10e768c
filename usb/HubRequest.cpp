#include "usb/HubRequest.h"

#include <cstring>

#include "hub/MessageHeader.h"

using hubwire::storeLE32;
using hubwire::storeLE64;

namespace {
uint8_t* newRequest(HubMessageType type, uint64_t payloadLength, uint64_t requestId, uint32_t remoteAddress,
                    uint32_t timeout) {
    if (payloadLength > 0xFFFFFFFFull - MessageHeader::Size) return nullptr;
    uint8_t* m = newHubMessage(type, static_cast<uint32_t>(payloadLength));
    if (!m) return nullptr;
    storeLE32(m + MessageHeader::TransferTimeoutOffset, timeout);
    storeLE64(m + MessageHeader::RequestIdOffset, requestId);
    storeLE32(m + MessageHeader::ArgumentOffset, remoteAddress);
    return m;
}

uint32_t endpointAddress(uint32_t direction, uint32_t ep) { return (direction << 7) | ep; }
uint8_t flagBits(uint32_t transferFlags) { return static_cast<uint8_t>((transferFlags & 3) << 1); }
}  // namespace

uint8_t* HubRequest::ctrlTransfer(const UsbipHeader& h, uint32_t remoteAddress, uint32_t outLength) {
    uint8_t* m = newRequest(HubMessageType::CtrlTransfer, 16ull + outLength, h.seqnum, remoteAddress,
                            TransferTimeout);
    if (!m) return nullptr;
    storeLE32(m + 33, 0);
    storeLE32(m + 37, flagBits(h.transferFlags));
    std::memcpy(m + 41, h.setup.data(), 8);
    return m;
}

uint8_t* HubRequest::bulkIntTransfer(const UsbipHeader& h, uint32_t remoteAddress, EndpointType type,
                                     uint32_t outLength) {
    uint8_t* m = newRequest(HubMessageType::BulkIntTransfer, 13ull + outLength, h.seqnum, remoteAddress,
                            TransferTimeout);
    if (!m) return nullptr;
    storeLE32(m + 33, endpointAddress(h.direction, h.ep));
    m[37] = flagBits(h.transferFlags);
    storeLE32(m + 38, static_cast<uint32_t>(type));
    storeLE32(m + 42, h.transferBufferLength);
    return m;
}

uint8_t* HubRequest::clearHalt(const UsbipHeader& h, uint32_t remoteAddress) {
    uint8_t* m = newRequest(HubMessageType::ClearHalt, 4, h.seqnum, remoteAddress, 0);
    if (!m) return nullptr;
    storeLE32(m + 33, h.wIndex());
    return m;
}

uint8_t* HubRequest::unlink(uint32_t remoteAddress, uint32_t direction, uint32_t ep) {
    uint8_t* m = newRequest(HubMessageType::Unlink, 4, 0, remoteAddress, 0);
    if (!m) return nullptr;
    storeLE32(m + 33, endpointAddress(direction, ep));
    return m;
}

uint8_t* HubRequest::isoTransfer(const UsbipHeader& h, uint32_t remoteAddress,
                                 const std::vector<UsbipIsoPacket>& packets, uint32_t outLength) {
    const uint64_t n = packets.size();
    uint8_t* m = newRequest(HubMessageType::IsoTransfer, 17 + 12 * n + outLength, h.seqnum, remoteAddress, 0);
    if (!m) return nullptr;
    storeLE32(m + 33, endpointAddress(h.direction, h.ep));
    m[37] = flagBits(h.transferFlags);
    storeLE32(m + 38, h.transferBufferLength);
    storeLE32(m + 42, static_cast<uint32_t>(h.startFrame));
    storeLE32(m + 46, static_cast<uint32_t>(n));
    for (size_t i = 0; i < packets.size(); ++i) storeLE32(m + IsoEntriesOffset + 12 * i, packets[i].length);
    return m;
}
