#include "usb/UsbipReply.h"

#include <algorithm>
#include <cerrno>

#include <wx/log.h>

#include "hub/MessageHeader.h"

namespace {
int32_t loadI32(const uint8_t* p) { return static_cast<int32_t>(hubwire::loadLE32(p)); }
}  // namespace

void UsbipReply::finish(const PendingRequest& r, int32_t startFrame, int32_t errorCount) {
    const UsbipHeader& q = r.header;
    const uint32_t packets = q.numberOfPackets ? static_cast<uint32_t>(r.isoPackets.size()) : 0;
    UsbipHeader::retSubmit(q.seqnum, q.devid, q.direction, q.ep, status, actualLength, startFrame, packets,
                           errorCount)
        .write(header);
}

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

UsbipReply UsbipReply::fromCompletion(const PendingRequest& r, const uint8_t* m, size_t size) {
    const UsbipHeader& q = r.header;
    const bool in = q.direction == UsbipHeader::In;
    const uint8_t type = size > 0 ? m[0] : 0;
    UsbipReply reply;

    auto malformed = [&]() {
        wxLogWarning("Completion of type %u for request %u is too short (%lu bytes); answered with an error",
                     unsigned{type}, q.seqnum, static_cast<unsigned long>(size));
        UsbipReply e = error(r, -EPROTO);
        e.wellFormed = false;
        return e;
    };

    switch (type) {
    case 19:    // BulkIntTransferAck
    case 14: {  // CtrlTransferAck
        const size_t dataOffset = type == 19 ? 37 : 49;
        if (size < dataOffset) return malformed();
        int64_t length = 0;
        if (type == 19) {
            const int32_t c = loadI32(m + 33);
            reply.status = c <= 0 ? c : 0;
            length = c > 0 ? c : 0;
        } else {
            reply.status = loadI32(m + 41);
            length = std::max<int32_t>(0, loadI32(m + 45));
        }
        uint64_t actual = std::min<uint64_t>(static_cast<uint64_t>(length), q.transferBufferLength);
        if (in) actual = std::min<uint64_t>(actual, size - dataOffset);
        reply.actualLength = static_cast<uint32_t>(actual);
        if (in && actual > 0)
            reply.data.push_back(iovec{const_cast<uint8_t*>(m + dataOffset), static_cast<size_t>(actual)});
        if (type == 14 && reply.status == 0 && q.setup[0] == 0 && q.setup[1] == 9 && q.wIndex() == 0 &&
            q.wLength() == 0) {
            reply.configurationChanged = true;
            reply.configuration = q.wValue();
        }
        reply.finish(r, 0, 0);
        return reply;
    }
    case 27:  // ClearHaltAck
        if (size < 37) return malformed();
        reply.status = loadI32(m + 33);
        reply.finish(r, 0, 0);
        return reply;
    case 37: {  // IsoTransferAck
        if (size < 45 || q.numberOfPackets == 0) return malformed();
        const int32_t result = loadI32(m + 33);
        const int32_t errorCount = loadI32(m + 37);
        const int32_t startFrame = loadI32(m + 41);
        const size_t n = r.isoPackets.size();
        const uint64_t dataStart = 45 + 12ull * n;
        const uint64_t dataSize = dataStart <= size ? size - dataStart : 0;
        reply.status = result <= 0 ? result : 0;
        reply.isoPackets.resize(n * UsbipIsoPacket::Size);
        uint64_t slotOffset = 0;  // where packet i sits in the completion's data area
        uint64_t total = 0;
        for (size_t i = 0; i < n; ++i) {
            UsbipIsoPacket p = r.isoPackets[i];
            const uint64_t entry = 45 + 12ull * i;
            uint64_t slot = p.length;
            uint64_t actual = 0;
            int32_t packetStatus = -EXDEV;  // no entry for this packet
            if (entry + 12 <= size) {
                slot = hubwire::loadLE32(m + entry);
                actual = hubwire::loadLE32(m + entry + 4);
                packetStatus = loadI32(m + entry + 8);
            }
            actual = std::min<uint64_t>({actual, p.length, slot});
            if (in) actual = slotOffset < dataSize ? std::min<uint64_t>(actual, dataSize - slotOffset) : 0;
            if (result < 0) actual = 0;
            if (in && actual > 0)
                reply.data.push_back(
                    iovec{const_cast<uint8_t*>(m + dataStart + slotOffset), static_cast<size_t>(actual)});
            p.actualLength = static_cast<uint32_t>(actual);
            p.status = packetStatus;
            p.write(&reply.isoPackets[i * UsbipIsoPacket::Size]);
            total += actual;
            slotOffset += slot;
        }
        if (total > q.transferBufferLength) return malformed();
        reply.actualLength = static_cast<uint32_t>(total);
        reply.finish(r, startFrame, errorCount);
        return reply;
    }
    default:
        wxLogError("Unexpected msg->type %u response to usbip request", unsigned{type});
        return error(r, -EPROTO);
    }
}
