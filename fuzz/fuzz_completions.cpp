// The hub's completions (control, bulk/interrupt, clear-halt and
// isochronous acknowledgements) turned into the USB/IP reply for the
// kernel.  The input's first bytes make the pending request (direction,
// endpoint, length, packets), the rest is the hub's message.  Whatever the
// hub sends, the reply never announces more than the request asked for or
// more than it carries.
#include <sys/uio.h>

#include "fuzz/FuzzSupport.h"
#include "usb/UsbipReply.h"

QV_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::Input in(data, size);
    PendingRequest request;
    UsbipHeader& h = request.header;
    h.command = UsbipHeader::CmdSubmit;
    h.seqnum = in.u32();
    h.devid = in.u32();
    h.direction = in.byte() & 1;
    h.ep = in.byte() & 0x0F;
    h.transferBufferLength = in.u32() % (1u << 20);
    const uint32_t packets = in.byte() % 9;
    h.numberOfPackets = packets;
    request.isoPackets.resize(packets);
    uint32_t offset = 0;
    for (auto& p : request.isoPackets) {
        p.length = in.u32() % 4096;
        p.offset = offset;
        offset += p.length;
    }
    const std::string message = in.rest();
    UsbipReply reply = UsbipReply::fromCompletion(request, reinterpret_cast<const uint8_t*>(message.data()),
                                                  message.size());
    const UsbipHeader out = UsbipHeader::read(reply.header);
    if (out.command != UsbipHeader::RetSubmit || out.seqnum != h.seqnum) std::abort();
    if (reply.actualLength > h.transferBufferLength && !packets) std::abort();
    uint64_t carried = 0;
    for (const iovec& part : reply.data) {
        // Every data part lies inside the hub's message.
        const uint8_t* base = reinterpret_cast<const uint8_t*>(part.iov_base);
        const uint8_t* begin = reinterpret_cast<const uint8_t*>(message.data());
        if (part.iov_len && (base < begin || base + part.iov_len > begin + message.size())) std::abort();
        carried += part.iov_len;
    }
    if (h.direction == UsbipHeader::In && carried != reply.actualLength) std::abort();
    if (reply.isoPackets.size() != (packets ? packets * UsbipIsoPacket::Size : 0) && !reply.isoPackets.empty())
        std::abort();
    return 0;
}
