// The RET_SUBMIT that answers one pending request, built from the hub's
// completion.  Data parts point into the completion message (no copy), so
// the reply is valid while that message lives.
//
// Lengths are clamped so the kernel never sees more than it asked for:
// actual_length never exceeds transfer_buffer_length nor the bytes the
// message carries; isochronous packets never report more than their
// length, and actual_length is always the sum of the packets' actual
// lengths.  Isochronous IN data goes out packed (the kernel spreads it over
// the packet offsets).  A completion too short for its fixed fields is
// answered with -EPROTO.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <vector>

#include "usb/PendingRequest.h"

class UsbipReply {
public:
    uint8_t header[UsbipHeader::Size] = {};
    std::vector<iovec> data;           // IN data parts, in order
    std::vector<uint8_t> isoPackets;   // ISO descriptors (wire form)
    int32_t status = 0;
    uint32_t actualLength = 0;
    // A successful SET_CONFIGURATION: the configuration now in use.
    bool configurationChanged = false;
    int configuration = 0;
    // False when the completion did not hold together (answered -EPROTO).
    bool wellFormed = true;

    // The reply to `request` for a completion message of `size` bytes.
    static UsbipReply fromCompletion(const PendingRequest& request, const uint8_t* message, size_t size);
    // An error answer to a request that could not be served.
    static UsbipReply error(const PendingRequest& request, int32_t status);

private:
    // By the completion's kind (the layouts are in usb/HubLayout.h).
    static UsbipReply fromTransferAck(const PendingRequest& request, const uint8_t* message, size_t size);
    static UsbipReply fromClearHaltAck(const PendingRequest& request, const uint8_t* message, size_t size);
    static UsbipReply fromIsoAck(const PendingRequest& request, const uint8_t* message, size_t size);
    // -EPROTO for a completion too short for its fixed fields (logged).
    static UsbipReply malformed(const PendingRequest& request, const uint8_t* message, size_t size);
    void finish(const PendingRequest& request, int32_t startFrame, int32_t errorCount);
};
