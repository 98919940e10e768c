/*
 * Turns USB/IP commands into hub requests. Each builder sizes its payload, gets a block with the
 * common header from newRequest, then fills the fixed fields through a bounded writer. The OUT
 * data is not copied here: its space is only reserved, and the caller fills it in. A builder that
 * gets no block returns nullptr before it writes a field.
 */
#include "usb/HubRequest.h"

#include "hub/MessageHeader.h"
#include "usb/HubLayout.h"

using hublayout::MessageWriter;

namespace {
// A zero-filled request with its header set; nullptr when the memory
// cannot be had or the payload would not fit a message.
uint8_t* newRequest(HubMessageType type, uint64_t payloadLength, uint64_t requestId, uint32_t remoteAddress,
                    uint32_t timeout) {
    // Header and payload together must fit 32 bits. The length comes in as 64 bits so that an
    // outLength near 4 GiB plus the fixed part is refused here instead of wrapping to a small
    // block.
    if (payloadLength > 0xFFFFFFFFull - MessageHeader::Size) return nullptr;
    uint8_t* m = newHubMessage(type, static_cast<uint32_t>(payloadLength));
    if (!m) return nullptr;
    MessageWriter w(m);
    w.u32(MessageHeader::TransferTimeoutOffset, timeout);
    w.u64(MessageHeader::RequestIdOffset, requestId);
    w.u32(MessageHeader::ArgumentOffset, remoteAddress);
    return m;
}
}  // namespace

uint8_t* HubRequest::ctrlTransfer(const UsbipHeader& h, uint32_t remoteAddress, uint32_t outLength) {
    using L = hublayout::CtrlTransfer;
    uint8_t* m = newRequest(L::Type, uint64_t{L::FixedPayload} + outLength, h.seqnum, remoteAddress, TransferTimeout);
    if (!m) return nullptr;
    MessageWriter w(m);
    w.u32(L::Reserved, 0);
    // Only the two lowest flag bits survive, moved up by one: 0x201 becomes 2, and 3 becomes 6.
    w.u32(L::Flags, hublayout::flagBits(h.transferFlags));
    w.bytes(L::Setup, h.setup.data(), L::SetupSize);
    return m;
}

uint8_t* HubRequest::bulkIntTransfer(const UsbipHeader& h, uint32_t remoteAddress, EndpointType type,
                                     uint32_t outLength) {
    using L = hublayout::BulkIntTransfer;
    uint8_t* m = newRequest(L::Type, uint64_t{L::FixedPayload} + outLength, h.seqnum, remoteAddress, TransferTimeout);
    if (!m) return nullptr;
    MessageWriter w(m);
    // Direction 1 with endpoint 2 gives 0x82, the same form as the keys of
    // DeviceRecord::endpointTypes.
    w.u32(L::Endpoint, hublayout::endpointAddress(h.direction, h.ep));
    w.u8(L::Flags, hublayout::flagBits(h.transferFlags));
    w.u32(L::EndpointType, static_cast<uint32_t>(type));
    w.u32(L::TransferLength, h.transferBufferLength);
    return m;
}

uint8_t* HubRequest::clearHalt(const UsbipHeader& h, uint32_t remoteAddress) {
    using L = hublayout::EndpointRequest;
    uint8_t* m = newRequest(HubMessageType::ClearHalt, L::FixedPayload, h.seqnum, remoteAddress, 0);
    if (!m) return nullptr;
    // The endpoint word is wIndex as it stands, not built from direction and ep as in the other
    // requests.
    MessageWriter(m).u32(L::Endpoint, h.wIndex());
    return m;
}

uint8_t* HubRequest::unlink(uint32_t remoteAddress, uint32_t direction, uint32_t ep) {
    using L = hublayout::EndpointRequest;
    uint8_t* m = newRequest(HubMessageType::Unlink, L::FixedPayload, 0, remoteAddress, 0);
    if (!m) return nullptr;
    MessageWriter(m).u32(L::Endpoint, hublayout::endpointAddress(direction, ep));
    return m;
}

uint8_t* HubRequest::isoTransfer(const UsbipHeader& h, uint32_t remoteAddress,
                                 const std::vector<UsbipIsoPacket>& packets, uint32_t outLength) {
    using L = hublayout::IsoTransfer;
    const uint64_t n = packets.size();
    // The packet entries lie between the fixed fields and the OUT data, so their number moves the
    // data offset. n is 64 bits wide, which keeps the product from wrapping before newRequest
    // checks it.
    uint8_t* m = newRequest(L::Type, L::FixedPayload + L::EntrySize * n + outLength, h.seqnum, remoteAddress, 0);
    if (!m) return nullptr;
    MessageWriter w(m);
    w.u32(L::Endpoint, hublayout::endpointAddress(h.direction, h.ep));
    w.u8(L::Flags, hublayout::flagBits(h.transferFlags));
    w.u32(L::TransferLength, h.transferBufferLength);
    w.u32(L::StartFrame, static_cast<uint32_t>(h.startFrame));
    w.u32(L::Packets, static_cast<uint32_t>(n));
    // Only the lengths are set; the rest of each entry keeps the zeros of the new block.
    for (size_t i = 0; i < packets.size(); ++i) setIsoPacketLength(m, i, packets[i].length);
    return m;
}

void HubRequest::setIsoPacketLength(uint8_t* message, size_t index, uint32_t length) {
    MessageWriter(message).u32(static_cast<size_t>(hublayout::IsoTransfer::entry(index)), length);
}
