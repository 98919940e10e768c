// The transfer messages that both the connection and the bridge read or
// build: one table per layout, byte offsets counted from the start of the
// message (the 33-byte MessageHeader comes first).  Integers are
// little-endian.  The bridge builds the requests and reads the completions
// (usb/HubLayout.h adds its other layouts); the connection answers
// isochronous OUT requests itself, unpacks packed isochronous completions
// and reads configuration descriptors in control completions.
//
//   IsoTransfer (36)      33 u32 endpoint (bit 7 set for IN); 37 u8 flags;
//                         38 u32 transfer length; 42 u32 start frame;
//                         46 u32 packets n; 50.. n x {u32 length, u32 0,
//                         u32 0}; then the OUT data
//   CtrlTransferAck (14)  33..40 the request's setup packet; 41 i32 status;
//                         45 i32 length; 49.. the IN data
//   IsoTransferAck (37)   33 i32 result (in the packed form: the length of
//                         the packed data); 37 i32 error count; 41 i32
//                         start frame; 45.. n x {u32 length, u32 actual,
//                         i32 status}; then the data area
#pragma once

#include <cstddef>
#include <cstdint>

#include "hub/MessageHeader.h"

namespace hublayout {

constexpr size_t PayloadStart = MessageHeader::Size;

// Packet entries of 12 bytes from offset `At`, then the data area.
template <size_t At>
struct IsoEntries {
    static constexpr size_t Entries = At;
    static constexpr size_t EntrySize = 12;
    static constexpr uint64_t entry(uint64_t i) { return Entries + EntrySize * i; }
    static constexpr uint64_t data(uint64_t packets) { return entry(packets); }
};

struct IsoTransfer : IsoEntries<50> {  // entries {u32 length, u32 0, u32 0}
    static constexpr HubMessageType Type = HubMessageType::IsoTransfer;
    static constexpr size_t Endpoint = 33;        // u32
    static constexpr uint8_t DirectionIn = 0x80;  // in the endpoint's low byte
    static constexpr size_t Flags = 37;           // u8
    static constexpr size_t TransferLength = 38;  // u32
    static constexpr size_t StartFrame = 42;      // u32
    static constexpr size_t Packets = 46;         // u32
    static constexpr uint32_t FixedPayload = Entries - PayloadStart;  // 17
    // Within an entry.
    static constexpr size_t EntryLength = 0;  // u32
};

struct CtrlTransferAck {
    static constexpr HubMessageType Type = HubMessageType::CtrlTransferAck;
    static constexpr size_t Setup = 33;  // 8 bytes, the request's
    static constexpr size_t SetupSize = 8;
    static constexpr size_t Status = 41;        // i32
    static constexpr size_t ActualLength = 45;  // i32
    static constexpr size_t Data = 49;
};

struct IsoTransferAck : IsoEntries<45> {  // entries {u32 length, u32 actual, i32 status}
    static constexpr HubMessageType Type = HubMessageType::IsoTransferAck;
    static constexpr size_t Result = 33;      // i32
    static constexpr size_t ErrorCount = 37;  // i32
    static constexpr size_t StartFrame = 41;  // i32
    static constexpr uint32_t FixedPayload = Entries - PayloadStart;  // 12
    // Within an entry.
    static constexpr size_t EntryLength = 0;        // u32
    static constexpr size_t EntryActualLength = 4;  // u32
    static constexpr size_t EntryStatus = 8;        // i32
};

}  // namespace hublayout
