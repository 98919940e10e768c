// A USB/IP request sent to a hub and not yet answered.  Kept under the key
// (device, seqnum): the kernel numbers the requests of each root hub on its
// own, so two devices can have requests with the same number in flight.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "usb/KernelConnection.h"
#include "usb/UsbipHeader.h"
#include "usb/UsbipIsoPacket.h"

struct PendingRequest {
    UsbipHeader header;          // the CMD_SUBMIT as received (host order)
    uint32_t remoteAddress = 0;  // the device's address on its hub
    uint16_t connectionId = 0;   // the hub's connection id
    std::vector<UsbipIsoPacket> isoPackets;  // the request's ISO descriptors
    uint8_t completionType = 0;  // the hub message type that completes it
    std::shared_ptr<KernelConnection> connection;  // where the reply goes
};

struct PendingKey {
    uint64_t device = 0;  // (connection id << 32) | remote address
    uint32_t seqnum = 0;
    bool operator==(const PendingKey& o) const { return device == o.device && seqnum == o.seqnum; }
};

struct PendingKeyHash {
    size_t operator()(const PendingKey& k) const {
        return std::hash<uint64_t>()(k.device * 0x9E3779B97F4A7C15ull ^ k.seqnum);
    }
};
