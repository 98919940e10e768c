// The hub messages the bridge builds from USB/IP commands.  Each builder
// returns a zero-filled message block (newHubMessage) with room for the OUT
// data at its layout's data offset, so the data can be read from the kernel
// straight into the message; nullptr when the memory cannot be had.
//
// The layouts are in usb/HubLayout.h.  Every header carries requestId =
// seqnum (0 for Unlink) and argument = the remote device address; the
// control and bulk requests carry the time-out word 3000.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "usb/EndpointType.h"
#include "usb/HubLayout.h"
#include "usb/UsbipHeader.h"
#include "usb/UsbipIsoPacket.h"

class HubRequest {
public:
    static constexpr uint32_t TransferTimeout = 3000;

    static uint8_t* ctrlTransfer(const UsbipHeader& h, uint32_t remoteAddress, uint32_t outLength);
    static uint8_t* bulkIntTransfer(const UsbipHeader& h, uint32_t remoteAddress, EndpointType type,
                                    uint32_t outLength);
    static uint8_t* clearHalt(const UsbipHeader& h, uint32_t remoteAddress);
    static uint8_t* unlink(uint32_t remoteAddress, uint32_t direction, uint32_t ep);
    // The packet lengths come from the request's descriptors.
    static uint8_t* isoTransfer(const UsbipHeader& h, uint32_t remoteAddress,
                                const std::vector<UsbipIsoPacket>& packets, uint32_t outLength);
    // Sets the length of packet `index` of an IsoTransfer.
    static void setIsoPacketLength(uint8_t* message, size_t index, uint32_t length);
};
