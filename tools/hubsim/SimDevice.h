// A simulated USB device behind the hub simulator's bind acknowledgement.
//
// It answers the device messages a client sends for it and builds the hub
// messages that describe it, with framing-independent bytes (SimMessage),
// so it serves both a HubSim connection and in-process tests that pass hub
// messages by hand:
//
//   hubsim::SimDevice device;                   // address 1, high speed
//   hub.sendMessage(device.bindAck());          // BindAck (39), status 1
//   for (auto& reply : device.handle(request))  // request: a client message
//       hub.sendMessage(reply);
//
// Endpoints of configuration 1 (interface 0, vendor class):
//   0x01 bulk OUT  loopback: the data is kept...
//   0x82 bulk IN   ...and returned here, up to the requested length; an IN
//                  with nothing kept waits for the next OUT
//   0x83 interrupt IN   completes when pushInterrupt gives data (or at once
//                  with data given before)
//   0x84 isochronous IN  a source: packet i of request r carries
//                  isoPacketLength(i, slot) bytes of isoByte(r, i, k)
//   0x86 bulk IN   a source of sourceData() bytes, always the full length
//   0x07 bulk OUT  a sink
// Configuration 2 has one endpoint only, 0x88 bulk IN (a source).
// Control: GET_DESCRIPTOR (device, configuration, string), SET_CONFIGURATION,
// SET_INTERFACE, GET_STATUS (device and endpoint), SET_FEATURE(ENDPOINT_HALT)
// (the endpoint then stalls every transfer until a ClearHalt), and a vendor
// echo: request 0x51 (OUT) keeps up to 4096 bytes, 0x52 (IN) returns them;
// anything else stalls (-32).
// Unlink (30) cancels every waiting request of its endpoint without an
// answer.  ClearHalt (26) clears a halt and is answered with status 0.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "core/sys/Mutex.h"
#include "tools/hubsim/SimMessage.h"

namespace hubsim {

enum : uint8_t {
    TypeUnbindAck = 7,
    TypeCtrlTransfer = 13,
    TypeCtrlTransferAck = 14,
    TypeBulkIntTransfer = 18,
    TypeBulkIntTransferAck = 19,
    TypeClearHalt = 26,
    TypeClearHaltAck = 27,
    TypeUnlink = 30,
    TypeIsoTransfer = 36,
    TypeIsoTransferAck = 37,
    TypeBindAck = 39,
    TypeIsoTransferAckPacked = 76,
    TypeIsoTransfer2 = 77,
};

// True for the messages a client sends to a used device (control, bulk and
// interrupt, isochronous transfers, ClearHalt, Unlink): the ones
// SimDevice::handle answers.
constexpr bool isDeviceTraffic(uint8_t type) {
    switch (type) {
    case TypeCtrlTransfer:
    case TypeBulkIntTransfer:
    case TypeClearHalt:
    case TypeUnlink:
    case TypeIsoTransfer:
    case TypeIsoTransfer2: return true;
    default: return false;
    }
}

class SimDevice {
public:
    struct Options {
        uint32_t address = 1;
        uint8_t speedCode = 2;  // 0 low, 1 full, 2 high, 3 SuperSpeed
        uint16_t idVendor = 0x1209;
        uint16_t idProduct = 0x0001;
        std::string product = "Simulated Loopback";
        // Isochronous completions as the hub sends them on the wire (76,
        // packed) rather than as the hub layer hands them on (37).
        bool packedIso = false;
        // Fill of the bulk source endpoints: false a repeating pattern
        // (compresses well), true pseudo-random bytes (does not).
        bool incompressibleSource = false;
    };

    SimDevice();
    explicit SimDevice(const Options& options);

    const Options& options() const { return options_; }
    uint32_t address() const { return options_.address; }

    // The descriptor area of a bind acknowledgement (65553 bytes): device
    // descriptor, then configurations 1 and 2.
    std::vector<uint8_t> descriptorArea() const;
    std::vector<uint8_t> deviceDescriptor() const;
    std::vector<uint8_t> configurationDescriptor(int value) const;
    // BindAck (39): status, speed code, descriptor area, product name.
    SimMessage bindAck(int32_t status = 1) const;
    // UnbindAck (7) with a status.
    SimMessage unbindAck(int32_t status = 0) const;

    // Answers a client message meant for this device: zero or more replies.
    std::vector<SimMessage> handle(const SimMessage& request);
    // Interrupt data for endpoint 0x83: completes a waiting request or is
    // kept for the next.
    std::vector<SimMessage> pushInterrupt(const std::vector<uint8_t>& data);

    // The isochronous source's data.
    static uint32_t isoPacketLength(uint32_t packet, uint32_t slot) { return packet % 2 ? slot / 3 : slot; }
    static uint8_t isoByte(uint64_t request, uint32_t packet, uint32_t k) {
        return uint8_t(request * 31 + packet * 7 + k);
    }
    // The first n bytes the bulk source endpoints send.
    const std::vector<uint8_t>& sourceData() const { return source_; }

    int configuration() const;
    size_t waitingCount() const;
    size_t unlinksSeen() const;
    bool halted(uint32_t endpoint) const;
    // Every message handled, by type.
    size_t handledCount(uint8_t type) const;

private:
    struct Waiting {
        SimMessage request;
        uint32_t length = 0;
    };

    SimMessage ctrlAck(const SimMessage& request, int32_t status, const std::vector<uint8_t>& data) const;
    SimMessage bulkAck(const SimMessage& request, int32_t c, const uint8_t* data, size_t n) const;
    SimMessage isoAck(const SimMessage& request) const;
    std::vector<SimMessage> control(const SimMessage& request);
    std::vector<SimMessage> bulk(const SimMessage& request);
    std::vector<SimMessage> serveLoopback() QV_REQUIRES(mutex_);

    Options options_;
    std::vector<uint8_t> source_;
    mutable Mutex mutex_;
    int configuration_ QV_GUARDED_BY(mutex_) = 0;
    std::vector<uint8_t> loopback_ QV_GUARDED_BY(mutex_);
    std::deque<Waiting> loopbackWaiting_ QV_GUARDED_BY(mutex_);
    std::deque<Waiting> interruptWaiting_ QV_GUARDED_BY(mutex_);
    std::deque<std::vector<uint8_t>> interruptData_ QV_GUARDED_BY(mutex_);
    size_t unlinks_ QV_GUARDED_BY(mutex_) = 0;
    std::vector<uint8_t> echo_ QV_GUARDED_BY(mutex_);
    std::set<uint32_t> halted_ QV_GUARDED_BY(mutex_);
    size_t handled_[256] QV_GUARDED_BY(mutex_) = {};
};

}  // namespace hubsim
