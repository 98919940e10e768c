// Where the fields of every hub message the bridge builds or reads lie: one
// table per layout, byte offsets counted from the start of the message (the
// 33-byte MessageHeader comes first, so payloads begin at 33).  Integers are
// little-endian.  Every read of a hub's message goes through the bounded
// helpers below or hubwire's getters; HubRequest builds the requests, and
// UsbipReply and LinuxClientDriver read the acknowledgements.  IsoTransfer,
// CtrlTransferAck and IsoTransferAck, which the connection reads too, are in
// hub/TransferLayout.h.
//
//   requests the bridge builds (requestId = seqnum, argument = device)
//   CtrlTransfer (13)        33 u32 0; 37 u32 flags; 41..48 setup; 49.. OUT
//   BulkIntTransfer (18)     33 u32 endpoint; 37 u8 flags; 38 u32 endpoint
//                            type; 42 u32 transfer length; 46.. OUT
//   ClearHalt (26)           33 u32 endpoint
//   Unlink (30)              33 u32 endpoint (requestId 0)
//   UnbindAck (7), ConnectionClosed (38)   header only (argument)
//
//   acknowledgements the bridge reads
//   BulkIntTransferAck (19)  33 i32 c (> 0 length, <= 0 status); 37.. IN
//   ClearHaltAck (27)        33 i32 status
//   BindAck (39)             33 i32 status; 37 u8 speed code; 38 descriptor
//                            area (65553 bytes); then the product name
//   UnbindAck (7)            header only (argument = device)
//   HubLoginAck (4)          34 u8 driver version
#pragma once

#include <cstddef>
#include <cstdint>

#include "hub/MessageHeader.h"
#include "hub/TransferLayout.h"
#include "usb/EndpointType.h"

namespace hublayout {

// (transfer_flags & 3) << 1, as the requests carry it.
constexpr uint8_t flagBits(uint32_t transferFlags) { return static_cast<uint8_t>((transferFlags & 3) << 1); }
// direction << 7 | endpoint number.
constexpr uint32_t endpointAddress(uint32_t direction, uint32_t ep) { return (direction << 7) | ep; }

struct CtrlTransfer {
    static constexpr HubMessageType Type = HubMessageType::CtrlTransfer;
    static constexpr size_t Reserved = 33;  // u32 0
    static constexpr size_t Flags = 37;     // u32
    static constexpr size_t Setup = 41;     // 8 bytes, as received
    static constexpr size_t SetupSize = 8;
    static constexpr size_t Data = 49;
    static constexpr uint32_t FixedPayload = Data - PayloadStart;  // 16
};

struct BulkIntTransfer {
    static constexpr HubMessageType Type = HubMessageType::BulkIntTransfer;
    static constexpr size_t Endpoint = 33;        // u32
    static constexpr size_t Flags = 37;           // u8
    static constexpr size_t EndpointType = 38;    // u32
    static constexpr size_t TransferLength = 42;  // u32
    static constexpr size_t Data = 46;
    static constexpr uint32_t FixedPayload = Data - PayloadStart;  // 13
};

// ClearHalt and Unlink: one endpoint word.
struct EndpointRequest {
    static constexpr size_t Endpoint = 33;  // u32
    static constexpr uint32_t FixedPayload = 4;
};

struct BulkIntTransferAck {
    static constexpr HubMessageType Type = HubMessageType::BulkIntTransferAck;
    static constexpr size_t Count = 33;  // i32: > 0 the length, <= 0 the status
    static constexpr size_t Data = 37;
};

struct ClearHaltAck {
    static constexpr HubMessageType Type = HubMessageType::ClearHaltAck;
    static constexpr size_t Status = 33;  // i32
};

struct BindAck {
    static constexpr HubMessageType Type = HubMessageType::BindAck;
    static constexpr size_t Status = 33;       // i32
    static constexpr size_t SpeedCode = 37;    // u8: 0 low, 1 full, 2 high, 3 SuperSpeed
    static constexpr size_t Descriptors = 38;  // DescriptorAreaSize bytes
    static constexpr size_t DescriptorAreaSize = EndpointTypeFinder::DescriptorAreaSize;
    static constexpr size_t DeviceDescriptorSize = 18;
    static constexpr size_t Product = Descriptors + DescriptorAreaSize;  // text ending in NUL
    static constexpr size_t ProductFieldSize = 256;                      // read at most this much
    static constexpr uint8_t SuperSpeedCode = 3;
};

struct HubLoginAck {
    static constexpr size_t DriverVersion = 34;  // u8
};

// A bounded read of a signed field of a message of `size` bytes (hubwire's
// getters for the others): false, *out untouched, when the field does not
// lie inside it.
inline bool readI32(const uint8_t* m, size_t size, size_t offset, int32_t* out) {
    uint32_t v = 0;
    if (!hubwire::getU32(m, size, offset, &v)) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// A message block made by newHubMessage, with its size: the bounded writes
// of the request builders.
struct MessageWriter {
    uint8_t* m;
    size_t size;
    explicit MessageWriter(uint8_t* message)
        : m(message), size(static_cast<size_t>(hubMessageSize(message))) {}
    bool u8(size_t offset, uint8_t v) { return hubwire::putU8(m, size, offset, v); }
    bool u32(size_t offset, uint32_t v) { return hubwire::putU32(m, size, offset, v); }
    bool u64(size_t offset, uint64_t v) { return hubwire::putU64(m, size, offset, v); }
    bool bytes(size_t offset, const void* data, size_t count) {
        return hubwire::putBytes(m, size, offset, data, count);
    }
};

}  // namespace hublayout
