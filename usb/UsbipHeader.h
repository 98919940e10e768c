// The 48-byte header of the kernel's USB/IP protocol, big-endian on the wire;
// where each field lies is in usb/UsbipLayout.h.  Every field the writer
// does not set is zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "usb/UsbipLayout.h"

class UsbipHeader {
public:
    static constexpr size_t Size = usbiplayout::Header::Size;
    enum Command : uint32_t { CmdSubmit = 1, CmdUnlink = 2, RetSubmit = 3, RetUnlink = 4 };
    enum Direction : uint32_t { Out = 0, In = 1 };

    uint32_t command = 0;
    uint32_t seqnum = 0;
    uint32_t devid = 0;
    uint32_t direction = 0;
    uint32_t ep = 0;
    // The five words at 20..39, by command: CMD_SUBMIT transfer_flags,
    // transfer_buffer_length, start_frame, number_of_packets, interval;
    // RET_SUBMIT status, actual_length, start_frame, number_of_packets,
    // error_count; CMD_UNLINK unlink_seqnum; RET_UNLINK status.
    uint32_t transferFlags = 0;
    uint32_t transferBufferLength = 0;
    int32_t startFrame = 0;
    uint32_t numberOfPackets = 0;
    uint32_t interval = 0;
    std::array<uint8_t, usbiplayout::Header::SetupSize> setup{};

    // The CMD_UNLINK's word at 20 (the other commands' words are read and
    // written through the fields above).
    uint32_t unlinkSeqnum() const { return transferFlags; }

    static UsbipHeader read(const uint8_t* wire);
    void write(uint8_t* wire) const;

    // A RET_SUBMIT or RET_UNLINK for a request.
    static UsbipHeader retSubmit(uint32_t seqnum, uint32_t devid, uint32_t direction, uint32_t ep, int32_t status,
                                 uint32_t actualLength, int32_t startFrame, uint32_t numberOfPackets,
                                 int32_t errorCount);
    static UsbipHeader retUnlink(uint32_t seqnum, uint32_t devid, uint32_t direction, uint32_t ep, int32_t status);

    // setup fields (little-endian in the setup packet).
    uint8_t bmRequestType() const { return setup[0]; }
    uint8_t bRequest() const { return setup[1]; }
    uint16_t wValue() const { return static_cast<uint16_t>(setup[2] | (setup[3] << 8)); }
    uint16_t wIndex() const { return static_cast<uint16_t>(setup[4] | (setup[5] << 8)); }
    uint16_t wLength() const { return static_cast<uint16_t>(setup[6] | (setup[7] << 8)); }
};

namespace usbipwire {
inline uint32_t loadBE32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline void storeBE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
}  // namespace usbipwire
