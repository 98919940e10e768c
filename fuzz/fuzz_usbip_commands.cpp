// USB/IP commands as the kernel's side writes them: the input is the byte
// stream of one device's socket.  Each command is read the way the bridge
// reads it (48-byte header, OUT data, isochronous descriptors), checked
// against the bridge's limits, and turned into the hub message the bridge
// would send; the endpoint type comes from a device's descriptors, which
// the input also supplies.
#include <vector>

#include "usb/EndpointType.h"
#include "fuzz/FuzzSupport.h"
#include "usb/HubRequest.h"
#include "hub/MessageHeader.h"
#include "usb/UsbipHeader.h"
#include "usb/UsbipIsoPacket.h"

namespace {
// The bridge's limits for one command (larger ones end the connection).
constexpr uint32_t MaxTransferLength = 64u * 1024 * 1024;
constexpr uint32_t MaxIsoPackets = 1024;
}  // namespace

QV_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::Input in(data, size);
    const std::string descriptors = in.piece(4096);
    const int configuration = in.byte();
    while (in.left() >= UsbipHeader::Size) {
        const std::string wire = in.bytes(UsbipHeader::Size);
        UsbipHeader h = UsbipHeader::read(reinterpret_cast<const uint8_t*>(wire.data()));
        if (h.command == UsbipHeader::CmdUnlink) {
            if (uint8_t* m = HubRequest::unlink(h.devid, h.direction, h.ep)) freeHubMessage(m);
            continue;
        }
        if (h.command != UsbipHeader::CmdSubmit) continue;
        const uint32_t n = h.numberOfPackets;
        if (h.transferBufferLength > MaxTransferLength || n > MaxIsoPackets) return 0;
        const uint32_t outLength = h.direction == UsbipHeader::Out ? h.transferBufferLength : 0;
        const std::string out = in.bytes(outLength);
        if (out.size() < outLength) return 0;  // the stream ended inside the data
        const uint8_t address = static_cast<uint8_t>(((h.direction & 1) << 7) | (h.ep & 0x7F));
        const EndpointType type =
            h.ep == 0 ? EndpointType::Control
                      : EndpointTypeFinder::find(configuration, reinterpret_cast<const uint8_t*>(descriptors.data()),
                                                 descriptors.size(), address);
        uint8_t* message = nullptr;
        if (n != 0) {
            const std::string isoWire = in.bytes(static_cast<size_t>(n) * UsbipIsoPacket::Size);
            if (isoWire.size() < static_cast<size_t>(n) * UsbipIsoPacket::Size) return 0;
            std::vector<UsbipIsoPacket> packets(n);
            for (uint32_t i = 0; i < n; ++i)
                packets[i] = UsbipIsoPacket::read(reinterpret_cast<const uint8_t*>(isoWire.data()) + i * UsbipIsoPacket::Size);
            if (type == EndpointType::Isochronous) message = HubRequest::isoTransfer(h, h.devid, packets, outLength);
        } else if (type == EndpointType::Control) {
            message = (h.bmRequestType() == 2 && h.bRequest() == 1 && h.wValue() == 0)
                          ? HubRequest::clearHalt(h, h.devid)
                          : HubRequest::ctrlTransfer(h, h.devid, outLength);
        } else if (type == EndpointType::Bulk || type == EndpointType::Interrupt) {
            message = HubRequest::bulkIntTransfer(h, h.devid, type, outLength);
        }
        if (message) {
            volatile uint8_t last = message[hubMessageSize(message) - 1];
            (void)last;
            freeHubMessage(message);
        }
    }
    return 0;
}
