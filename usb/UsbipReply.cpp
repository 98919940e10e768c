/*
 * Turns a hub completion into the RET_SUBMIT for the request it answers. The message type picks a
 * builder, which reads the fixed fields with bounds checks, works out the status, the clamped
 * length and the data parts, and then serialises the header. Completions that cannot be used
 * become error replies, so the request still gets an answer. The data parts are pointers into the
 * message, while the header and ISO descriptors are owned by the reply.
 */
#include "usb/UsbipReply.h"

#include <algorithm>
#include <cerrno>

#include <wx/log.h>

#include "hub/MessageHeader.h"
#include "usb/HubLayout.h"
#include "usb/UsbSetup.h"

using hublayout::readI32;

// Call this last: it copies status and actualLength into the wire header, and later changes to
// them would not reach it.
void UsbipReply::finish(const PendingRequest& r, int32_t startFrame, int32_t errorCount) {
    const UsbipHeader& q = r.header;
    // The count comes from the descriptors held, which is also what sizes the reply's descriptor
    // block, so the two agree.
    const uint32_t packets = q.numberOfPackets ? static_cast<uint32_t>(r.isoPackets.size()) : 0;
    UsbipHeader::retSubmit(q.seqnum, q.devid, q.direction, q.ep, status, actualLength, startFrame, packets,
                           errorCount)
        .write(header);
}

// Also serves isochronous requests: every descriptor is echoed with its offset and length, no
// data, and the same status as the whole reply.
UsbipReply UsbipReply::error(const PendingRequest& r, int32_t status) {
    UsbipReply reply;
    reply.status = status;
    if (r.header.numberOfPackets) {
        reply.isoPackets.resize(r.isoPackets.size() * UsbipIsoPacket::Size);
        for (size_t i = 0; i < r.isoPackets.size(); ++i) {
            UsbipIsoPacket p = r.isoPackets[i];
            p.actualLength = 0;
            p.status = status;
            p.write(&reply.isoPackets[i * UsbipIsoPacket::Size]);
        }
    }
    reply.finish(r, 0, 0);
    return reply;
}

namespace {
uint8_t typeOf(const uint8_t* m, size_t size) {
    uint8_t type = 0;
    hubwire::getU8(m, size, MessageHeader::TypeOffset, &type);
    return type;
}
}  // namespace

UsbipReply UsbipReply::fromCompletion(const PendingRequest& r, const uint8_t* m, size_t size) {
    const uint8_t type = typeOf(m, size);
    switch (static_cast<HubMessageType>(type)) {
    case HubMessageType::CtrlTransferAck:
    case HubMessageType::BulkIntTransferAck:
        return fromTransferAck(r, m, size);
    case HubMessageType::ClearHaltAck:
        return fromClearHaltAck(r, m, size);
    case HubMessageType::IsoTransferAck:
        return fromIsoAck(r, m, size);
    default:
        // This reply keeps wellFormed true, unlike the one for a completion that is too short.
        wxLogError("Unexpected msg->type %u response to usbip request", unsigned{type});
        return error(r, -EPROTO);
    }
}

UsbipReply UsbipReply::malformed(const PendingRequest& r, const uint8_t* m, size_t size) {
    wxLogWarning("Completion of type %u for request %u is too short (%lu bytes); answered with an error",
                 unsigned{typeOf(m, size)}, r.header.seqnum, static_cast<unsigned long>(size));
    UsbipReply e = error(r, -EPROTO);
    // Lets the caller tell a broken completion from an ordinary failed transfer, which can carry
    // the same status.
    e.wellFormed = false;
    return e;
}

UsbipReply UsbipReply::fromTransferAck(const PendingRequest& r, const uint8_t* m, size_t size) {
    const UsbipHeader& q = r.header;
    const bool bulk = typeOf(m, size) == toByte(HubMessageType::BulkIntTransferAck);
    const size_t dataOffset = bulk ? hublayout::BulkIntTransferAck::Data : hublayout::CtrlTransferAck::Data;
    UsbipReply reply;
    int64_t length = 0;
    if (bulk) {
        int32_t c = 0;
        if (!readI32(m, size, hublayout::BulkIntTransferAck::Count, &c)) return malformed(r, m, size);
        // One field holds either an error or a byte count: -32 gives status -32 and length 0,
        // while 512 gives status 0 and length 512.
        reply.status = c <= 0 ? c : 0;
        length = c > 0 ? c : 0;
    } else {
        int32_t actual = 0;
        if (!readI32(m, size, hublayout::CtrlTransferAck::Status, &reply.status) ||
            !readI32(m, size, hublayout::CtrlTransferAck::ActualLength, &actual))
            return malformed(r, m, size);
        // A negative length must become 0 before the unsigned cast below, where it would turn into
        // a huge value.
        length = std::max<int32_t>(0, actual);
    }
    const bool in = q.direction == UsbipHeader::In;
    // With 64 bytes requested and 100 reported, 64 is passed on.
    uint64_t actual = std::min<uint64_t>(static_cast<uint64_t>(length), q.transferBufferLength);
    // Only IN data is carried in the message, so an OUT count is not limited by the message size.
    if (in) actual = std::min<uint64_t>(actual, size - dataOffset);
    reply.actualLength = static_cast<uint32_t>(actual);
    if (in && actual > 0)
        reply.data.push_back(iovec{const_cast<uint8_t*>(m + dataOffset), static_cast<size_t>(actual)});
    // The setup bytes describe a request only for control transfers, hence the bulk test. The
    // change is reported only once the device has accepted it; a wValue of 1 gives configuration
    // 1.
    if (!bulk && reply.status == 0 && q.bmRequestType() == usbsetup::StandardToDevice &&
        q.bRequest() == usbsetup::SetConfiguration && q.wIndex() == 0 && q.wLength() == 0) {
        reply.configurationChanged = true;
        reply.configuration = q.wValue();
    }
    reply.finish(r, 0, 0);
    return reply;
}

// The acknowledgement supplies only a status, so the length stays 0 and there are no data parts.
UsbipReply UsbipReply::fromClearHaltAck(const PendingRequest& r, const uint8_t* m, size_t size) {
    UsbipReply reply;
    if (!readI32(m, size, hublayout::ClearHaltAck::Status, &reply.status)) return malformed(r, m, size);
    reply.finish(r, 0, 0);
    return reply;
}

UsbipReply UsbipReply::fromIsoAck(const PendingRequest& r, const uint8_t* m, size_t size) {
    using L = hublayout::IsoTransferAck;
    const UsbipHeader& q = r.header;
    const bool in = q.direction == UsbipHeader::In;
    int32_t result = 0, errorCount = 0, startFrame = 0;
    // A request without packets cannot be matched to an isochronous completion, so it is treated
    // as malformed too.
    if (q.numberOfPackets == 0 || !readI32(m, size, L::Result, &result) ||
        !readI32(m, size, L::ErrorCount, &errorCount) || !readI32(m, size, L::StartFrame, &startFrame))
        return malformed(r, m, size);
    const size_t n = r.isoPackets.size();
    // The data area follows the entry table, whose size is taken from the request's packet count.
    // If the table alone would overrun the message, the data size is 0 and no IN bytes are used.
    const uint64_t dataStart = L::data(n);
    const uint64_t dataSize = dataStart <= size ? size - dataStart : 0;
    UsbipReply reply;
    reply.status = result <= 0 ? result : 0;
    reply.isoPackets.resize(n * UsbipIsoPacket::Size);
    uint64_t slotOffset = 0;  // where packet i sits in the completion's data area
    uint64_t total = 0;
    for (size_t i = 0; i < n; ++i) {
        UsbipIsoPacket p = r.isoPackets[i];
        const uint64_t entry = L::entry(i);
        // These defaults stand when the message ends before this entry: no data, -EXDEV, and the
        // requested length as the slot size.
        uint32_t slot = p.length;
        uint32_t actual = 0;
        int32_t packetStatus = -EXDEV;  // no entry for this packet
        if (hubwire::fits(size, entry, L::EntrySize)) {
            const size_t e = static_cast<size_t>(entry);
            hubwire::getU32(m, size, e + L::EntryLength, &slot);
            hubwire::getU32(m, size, e + L::EntryActualLength, &actual);
            readI32(m, size, e + L::EntryStatus, &packetStatus);
        }
        // A packet asking for 192 bytes with a slot of 200 and 196 reported keeps 192.
        uint64_t kept = std::min<uint64_t>({actual, p.length, slot});
        // IN data is also cut at the end of the message: at offset 384 of a 500-byte data area,
        // 192 becomes 116.
        if (in) kept = slotOffset < dataSize ? std::min<uint64_t>(kept, dataSize - slotOffset) : 0;
        // A failed transfer delivers no data, but each packet still reports its own status.
        if (result < 0) kept = 0;
        if (in && kept > 0)
            reply.data.push_back(iovec{const_cast<uint8_t*>(m + dataStart + slotOffset), static_cast<size_t>(kept)});
        p.actualLength = static_cast<uint32_t>(kept);
        p.status = packetStatus;
        p.write(&reply.isoPackets[i * UsbipIsoPacket::Size]);
        total += kept;
        // Advances by the slot size, not by the bytes kept: after 100 bytes in a 192-byte slot,
        // the next packet is read from 192. The reply's parts are still packed.
        slotOffset += slot;
    }
    // Limits on single packets do not bound their sum: three of 100 bytes against a 250-byte
    // buffer give 300, and the whole reply is replaced by an error.
    if (total > q.transferBufferLength) return malformed(r, m, size);
    reply.actualLength = static_cast<uint32_t>(total);
    reply.finish(r, startFrame, errorCount);
    return reply;
}
