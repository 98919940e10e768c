// The hub messages the bridge builds from USB/IP commands.  Each builder
// returns a zero-filled message block (newHubMessage) with room for the OUT
// data at dataOffset(), so the data can be read from the kernel straight
// into the message; nullptr when the memory cannot be had.
//
//   CtrlTransfer (13):    33 u32 0; 37 u32 (flags & 3) << 1; 41..48 setup;
//                         49.. OUT data.  payloadLength 16 + OUT length.
//   BulkIntTransfer (18): 33 u32 dir << 7 | ep; 37 u8 (flags & 3) << 1;
//                         38 u32 endpoint type; 42 u32 transfer length;
//                         46.. OUT data.  payloadLength 13 + OUT length.
//   ClearHalt (26):       33 u32 endpoint (the setup's wIndex).
//   Unlink (30):          33 u32 dir << 7 | ep of the unlinked request.
//   IsoTransfer (36):     33 u32 dir << 7 | ep; 37 u8 (flags & 3) << 1;
//                         38 u32 transfer length; 42 u32 start frame;
//                         46 u32 packets n; 50.. n x {u32 length, 0, 0};
//                         then the OUT data.  payloadLength 17 + 12n + OUT.
// Every header carries requestId = seqnum (0 for Unlink) and argument = the
// remote device address; the control and bulk requests carry the time-out
// word 3000.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "usb/EndpointType.h"
#include "usb/UsbipHeader.h"
#include "usb/UsbipIsoPacket.h"

class HubRequest {
public:
    static constexpr uint32_t TransferTimeout = 3000;
    static constexpr size_t CtrlDataOffset = 49;
    static constexpr size_t BulkDataOffset = 46;
    static constexpr size_t IsoEntriesOffset = 50;
    static size_t isoDataOffset(uint32_t packets) { return IsoEntriesOffset + 12 * static_cast<size_t>(packets); }

    static uint8_t* ctrlTransfer(const UsbipHeader& h, uint32_t remoteAddress, uint32_t outLength);
    static uint8_t* bulkIntTransfer(const UsbipHeader& h, uint32_t remoteAddress, EndpointType type,
                                    uint32_t outLength);
    static uint8_t* clearHalt(const UsbipHeader& h, uint32_t remoteAddress);
    static uint8_t* unlink(uint32_t remoteAddress, uint32_t direction, uint32_t ep);
    // The packet lengths come from the request's descriptors.
    static uint8_t* isoTransfer(const UsbipHeader& h, uint32_t remoteAddress,
                                const std::vector<UsbipIsoPacket>& packets, uint32_t outLength);
};
