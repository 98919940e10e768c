// Where the fields of the kernel's USB/IP messages lie: byte offsets from the
// start of the 48-byte header, and from the start of each 16-byte
// isochronous packet descriptor that follows a submit's data.  Every word is
// a big-endian 32-bit integer; the setup packet is 8 bytes in USB order.
// UsbipHeader and UsbipIsoPacket read and write them through these names.
//
//   header      0 command  4 seqnum  8 devid  12 direction (0 out, 1 in)
//               16 ep
//   CMD_SUBMIT  20 transfer_flags  24 transfer_buffer_length  28 start_frame
//               32 number_of_packets  36 interval  40..47 setup
//   RET_SUBMIT  20 status  24 actual_length  28 start_frame
//               32 number_of_packets  36 error_count  40..47 setup (zero)
//   CMD_UNLINK  20 unlink_seqnum        RET_UNLINK  20 status
//   iso packet  0 offset  4 length  8 actual_length  12 status
#pragma once

#include <cstddef>

namespace usbiplayout {

struct Header {
    static constexpr size_t Command = 0;
    static constexpr size_t Seqnum = 4;
    static constexpr size_t Devid = 8;
    static constexpr size_t Direction = 12;
    static constexpr size_t Ep = 16;
    // The five command-specific words (see the table above).
    static constexpr size_t TransferFlags = 20;         // RET status, CMD_UNLINK seqnum
    static constexpr size_t TransferBufferLength = 24;  // RET actual_length
    static constexpr size_t StartFrame = 28;
    static constexpr size_t NumberOfPackets = 32;
    static constexpr size_t Interval = 36;  // RET error_count
    static constexpr size_t Setup = 40;
    static constexpr size_t SetupSize = 8;
    static constexpr size_t Size = Setup + SetupSize;  // 48
};

struct IsoPacket {
    static constexpr size_t Offset = 0;
    static constexpr size_t Length = 4;
    static constexpr size_t ActualLength = 8;
    static constexpr size_t Status = 12;
    static constexpr size_t Size = 16;
};

}  // namespace usbiplayout
