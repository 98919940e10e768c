/*
 * Simulates a USB device behind the hub's message protocol: handle() takes one request and returns
 * the replies to send, which may be none or several. Reads that find no data wait in queues and
 * are answered later, by a write to endpoint 0x01, which feeds 0x82, or by pushInterrupt(), which
 * feeds 0x83. Other endpoints answer at once from fixed or computed data. handle() checks message
 * sizes before it passes a request on, because the functions behind it read at fixed offsets
 * without testing.
 */
#include "tools/hubsim/SimDevice.h"

#include <algorithm>
#include <cstring>

namespace hubsim {

namespace {

// descriptorArea() pads to this size, so the product name in bindAck() starts at the same offset
// whatever the descriptors hold.
constexpr size_t DescriptorAreaSize = 65553;
constexpr size_t SourceSize = 1 << 20;
// Negative, so the one result field of a bulk answer can carry either a byte count or this error.
constexpr int32_t Stall = -32;
constexpr uint8_t EchoStore = 0x51, EchoReturn = 0x52;
constexpr size_t MaxEcho = 4096;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
int32_t sle32(const uint8_t* p) { return int32_t(getLE32(p)); }

void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

// Appends a 7-byte USB endpoint descriptor. Bit 0x80 of the address means device to host; the
// attributes are 1 for isochronous, 2 for bulk and 3 for interrupt.
void endpoint(std::vector<uint8_t>& v, uint8_t address, uint8_t attributes, uint16_t maxPacket, uint8_t interval) {
    v.insert(v.end(), {7, 5, address, attributes});
    put16(v, maxPacket);
    v.push_back(interval);
}

// The length byte counts the two header bytes and two bytes per character, so "hubsim" gives 14,
// and the text may have at most 126 characters. Going through uint8_t keeps a character above 127
// from being sign-extended into the high byte.
std::vector<uint8_t> stringDescriptor(const std::string& text) {
    std::vector<uint8_t> d{uint8_t(2 + 2 * text.size()), 3};
    for (char c : text) put16(d, uint16_t(uint8_t(c)));
    return d;
}

// A message: header fields from the request, the given payload.
SimMessage answer(const SimMessage& request, uint8_t type, std::vector<uint8_t> payload) {
    return SimMessage::make(type, payload, request.argument(), request.requestId());
}

}  // namespace

SimDevice::SimDevice() : SimDevice(Options{}) {}

SimDevice::SimDevice(const Options& options) : options_(options), source_(SourceSize) {
    // The fixed seed gives every device with the same option the same source data, so a test can
    // compute what it should read. The seed must not be 0, as the shifts and XORs below would then
    // produce zeros for ever.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < source_.size(); ++i) {
        if (options_.incompressibleSource) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            source_[i] = uint8_t(x >> 24);
        } else {
            // A pattern that repeats every 16 bytes compresses well, in contrast to the branch
            // above.
            source_[i] = uint8_t("0123456789abcdef"[i % 16]);
        }
    }
}

std::vector<uint8_t> SimDevice::deviceDescriptor() const {
    const bool super = options_.speedCode >= 3;
    std::vector<uint8_t> d{18, 1};
    put16(d, super ? 0x0300 : 0x0200);
    // At SuperSpeed the packet size of endpoint 0 is given as a power of two, so 9 stands for 512
    // bytes; at lower speeds it is the plain number 64.
    d.insert(d.end(), {0, 0, 0, uint8_t(super ? 9 : 64)});
    put16(d, options_.idVendor);
    put16(d, options_.idProduct);
    put16(d, 0x0100);
    // String indices 1, 2 and 3 are the ones control() answers, and the last 2 is the number of
    // configurations, matching the loop in descriptorArea().
    d.insert(d.end(), {1, 2, 3, 2});
    return d;
}

// The interface and endpoints are built first because the header carries the total length: 9 + 9 +
// 6 * 7 = 60 bytes for configuration 1 and 9 + 9 + 7 = 25 for the other. The endpoint addresses
// must agree with the cases in bulk() and the isochronous check in handle().
std::vector<uint8_t> SimDevice::configurationDescriptor(int value) const {
    std::vector<uint8_t> body;
    const uint16_t bulkPacket = options_.speedCode >= 3 ? 1024 : options_.speedCode == 2 ? 512 : 64;
    if (value == 1) {
        body.insert(body.end(), {9, 4, 0, 0, 6, 0xFF, 0, 0, 0});
        endpoint(body, 0x01, 2, bulkPacket, 0);
        endpoint(body, 0x82, 2, bulkPacket, 0);
        endpoint(body, 0x83, 3, 64, 4);
        endpoint(body, 0x84, 1, 192, 1);
        endpoint(body, 0x86, 2, bulkPacket, 0);
        endpoint(body, 0x07, 2, bulkPacket, 0);
    } else {
        body.insert(body.end(), {9, 4, 0, 0, 1, 0xFF, 0, 0, 0});
        endpoint(body, 0x88, 2, bulkPacket, 0);
    }
    std::vector<uint8_t> d{9, 2};
    put16(d, uint16_t(9 + body.size()));
    d.insert(d.end(), {1, uint8_t(value), 0, 0x80, 50});
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

std::vector<uint8_t> SimDevice::descriptorArea() const {
    std::vector<uint8_t> area = deviceDescriptor();
    for (int c = 1; c <= 2; ++c) {
        std::vector<uint8_t> cd = configurationDescriptor(c);
        area.insert(area.end(), cd.begin(), cd.end());
    }
    area.resize(DescriptorAreaSize, 0);
    return area;
}

// The payload is the status in 4 bytes, the speed code, the descriptor area and the product name
// with a closing zero.
SimMessage SimDevice::bindAck(int32_t status) const {
    std::vector<uint8_t> payload(4 + 1);
    putLE32(payload.data(), uint32_t(status));
    payload[4] = options_.speedCode;
    std::vector<uint8_t> area = descriptorArea();
    payload.insert(payload.end(), area.begin(), area.end());
    payload.insert(payload.end(), options_.product.begin(), options_.product.end());
    payload.push_back(0);
    return SimMessage::make(TypeBindAck, payload, options_.address);
}

SimMessage SimDevice::unbindAck(int32_t status) const {
    std::vector<uint8_t> payload(4);
    putLE32(payload.data(), uint32_t(status));
    return SimMessage::make(TypeUnbindAck, payload, options_.address);
}

int SimDevice::configuration() const {
    MutexLock l(mutex_);
    return configuration_;
}

size_t SimDevice::waitingCount() const {
    MutexLock l(mutex_);
    return loopbackWaiting_.size() + interruptWaiting_.size();
}

size_t SimDevice::unlinksSeen() const {
    MutexLock l(mutex_);
    return unlinks_;
}

bool SimDevice::halted(uint32_t endpoint) const {
    MutexLock l(mutex_);
    return halted_.count(endpoint) != 0;
}

size_t SimDevice::handledCount(uint8_t type) const {
    MutexLock l(mutex_);
    return handled_[type];
}

// The payload returns the 8 setup bytes, then the status at offset 8, the data length at offset
// 12, and the data. The request must reach at least to byte 49, where its own data begins.
SimMessage SimDevice::ctrlAck(const SimMessage& request, int32_t status, const std::vector<uint8_t>& data) const {
    std::vector<uint8_t> payload(16);
    std::memcpy(payload.data(), &request.bytes[41], 8);
    putLE32(&payload[8], uint32_t(status));
    putLE32(&payload[12], uint32_t(data.size()));
    payload.insert(payload.end(), data.begin(), data.end());
    return answer(request, TypeCtrlTransferAck, std::move(payload));
}

SimMessage SimDevice::bulkAck(const SimMessage& request, int32_t c, const uint8_t* data, size_t n) const {
    std::vector<uint8_t> payload(4 + n);
    putLE32(payload.data(), uint32_t(c));
    if (n) std::memcpy(&payload[4], data, n);
    return answer(request, TypeBulkIntTransferAck, std::move(payload));
}

// Answers requests to endpoint 0. Each branch sets data or status, and a request that matches none
// of them stalls. The lock is taken only in the branches that touch shared state.
std::vector<SimMessage> SimDevice::control(const SimMessage& r) {
    const uint8_t* setup = &r.bytes[41];
    const uint8_t type = setup[0], req = setup[1];
    const uint16_t value = le16(setup + 2), length = le16(setup + 6);
    std::vector<uint8_t> data;
    int32_t status = 0;
    if (type == 0x80 && req == 6) {
        const uint8_t kind = uint8_t(value >> 8), index = uint8_t(value);
        if (kind == 1) {
            data = deviceDescriptor();
        } else if (kind == 2 && index < 2) {
            // The descriptor index counts from 0 but configuration values from 1, so index 0
            // fetches configuration 1.
            data = configurationDescriptor(index + 1);
        } else if (kind == 3) {
            // The empty places are never read: index 0 returns the list of language codes and
            // index 2 the product name from the options.
            static const char* const strings[] = {nullptr, "hubsim", nullptr, "SIM0001"};
            if (index == 0)
                data = {4, 3, 0x09, 0x04};
            else if (index == 2)
                data = stringDescriptor(options_.product);
            else if (index < 4)
                data = stringDescriptor(strings[index]);
            else
                status = Stall;
        } else {
            status = Stall;
        }
        // The host gets no more than it asked for. It can request 9 bytes of configuration 1, read
        // the total of 60 from them and then ask again for the whole.
        if (data.size() > length) data.resize(length);
    } else if (type == 0x00 && req == 9) {
        MutexLock l(mutex_);
        configuration_ = value;
    } else if (type == 0x01 && req == 11) {
    } else if (type == 0x80 && req == 0) {
        data = {0, 0};
    } else if (type == 0x82 && req == 0) {
        MutexLock l(mutex_);
        // Bit 0 of the endpoint status reports the halt; the request's index field holds the
        // endpoint address with its direction bit.
        data = {uint8_t(halted_.count(le16(setup + 4)) ? 1 : 0), 0};
    } else if (type == 0x02 && req == 3 && value == 0) {
        MutexLock l(mutex_);
        // From here on bulk() stalls this endpoint, until a TypeClearHalt message removes it from
        // the set.
        halted_.insert(le16(setup + 4));
    } else if (type == 0x40 && req == EchoStore) {
        // Limited by the announced length, the bytes that really came and MaxEcho. A request for
        // 5000 bytes that brings all of them stores 4096 and still stalls, as n is less than
        // length.
        const size_t n = std::min<size_t>({size_t(length), r.bytes.size() - 49, MaxEcho});
        MutexLock l(mutex_);
        echo_.assign(r.bytes.begin() + 49, r.bytes.begin() + 49 + long(n));
        if (n < length) status = Stall;
    } else if (type == 0xC0 && req == EchoReturn) {
        MutexLock l(mutex_);
        data = echo_;
        if (data.size() > length) data.resize(length);
    } else if (type == 0x80 && req == 8) {
        MutexLock l(mutex_);
        data = {uint8_t(configuration_)};
    } else {
        status = Stall;
    }
    SimMessage ack = ctrlAck(r, status, data);
    // ctrlAck() wrote the size of data here, which is 0 for an OUT request.
    if (!(type & 0x80) && status == 0) putLE32(&ack.bytes[45], length);  // OUT: all of it taken
    return {ack};
}

// Pairs the oldest waiting reads with the stored bytes; the caller holds the mutex. A read is
// answered with what there is, even if it wanted more: two waiting reads of 512 and 600 stored
// bytes give answers of 512 and 88.
std::vector<SimMessage> SimDevice::serveLoopback() {
    std::vector<SimMessage> out;
    while (!loopbackWaiting_.empty() && !loopback_.empty()) {
        Waiting w = std::move(loopbackWaiting_.front());
        loopbackWaiting_.pop_front();
        const size_t n = std::min<size_t>(w.length, loopback_.size());
        out.push_back(bulkAck(w.request, int32_t(n), loopback_.data(), n));
        loopback_.erase(loopback_.begin(), loopback_.begin() + long(n));
    }
    return out;
}

// Needs at least 46 bytes: the endpoint at 33, the wanted length at 42 and, for writes, the data
// from 46 on.
std::vector<SimMessage> SimDevice::bulk(const SimMessage& r) {
    const uint32_t ep = getLE32(&r.bytes[33]);
    const uint32_t length = getLE32(&r.bytes[42]);
    const uint8_t* out = r.bytes.data() + 46;
    const size_t outLength = r.bytes.size() - 46;
    MutexLock l(mutex_);
    if (halted_.count(ep)) return {bulkAck(r, Stall, nullptr, 0)};
    switch (ep) {
    case 0x01:
        loopback_.insert(loopback_.end(), out, out + outLength);
        {
            // The write's own answer goes first, followed by those of the reads it has released.
            std::vector<SimMessage> replies{bulkAck(r, int32_t(outLength), nullptr, 0)};
            for (SimMessage& m : serveLoopback()) replies.push_back(std::move(m));
            return replies;
        }
    case 0x07:
        // The data is dropped and only its size is confirmed.
        return {bulkAck(r, int32_t(outLength), nullptr, 0)};
    case 0x82:
        // The read joins the end of the queue even when bytes are ready, so reads are answered in
        // the order they came. Without data the result is empty and the read waits.
        loopbackWaiting_.push_back(Waiting{r, length});
        return serveLoopback();
    case 0x83:
        if (!interruptData_.empty()) {
            // One stored packet answers one read, and what exceeds the wanted length is lost,
            // unlike the loopback, where the rest stays for the next read.
            std::vector<uint8_t> d = std::move(interruptData_.front());
            interruptData_.pop_front();
            if (d.size() > length) d.resize(length);
            return {bulkAck(r, int32_t(d.size()), d.data(), d.size())};
        }
        interruptWaiting_.push_back(Waiting{r, length});
        return {};
    case 0x86:
    case 0x88: {
        // Each read starts again at the beginning of the source and gets at most its full 1048576
        // bytes.
        const size_t n = std::min<size_t>(length, source_.size());
        return {bulkAck(r, int32_t(n), source_.data(), n)};
    }
    default:
        return {bulkAck(r, Stall, nullptr, 0)};
    }
}

// Hands the packet to the oldest waiting read or stores it for a later one. Together with case
// 0x83 in bulk() this keeps the rule that stored packets and waiting reads never exist at the same
// time. The caller must send the returned message, since the read has already left the queue.
std::vector<SimMessage> SimDevice::pushInterrupt(const std::vector<uint8_t>& data) {
    MutexLock l(mutex_);
    if (interruptWaiting_.empty()) {
        interruptData_.push_back(data);
        return {};
    }
    Waiting w = std::move(interruptWaiting_.front());
    interruptWaiting_.pop_front();
    const size_t n = std::min<size_t>(w.length, data.size());
    return {bulkAck(w.request, int32_t(n), data.data(), n)};
}

// Relies on handle() having checked that all n entries of 12 bytes, starting at offset 50, are
// present.
SimMessage SimDevice::isoAck(const SimMessage& r) const {
    const uint32_t n = getLE32(&r.bytes[46]);
    const int32_t startFrame = sle32(&r.bytes[42]);
    std::vector<uint8_t> entries(12 * size_t(n)), data;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t slot = getLE32(&r.bytes[50 + 12 * i]);
        const uint32_t actual = isoPacketLength(i, slot);
        putLE32(&entries[12 * i], slot);
        putLE32(&entries[12 * i + 4], actual);
        putLE32(&entries[12 * i + 8], 0);
        const size_t at = data.size();
        // Unpacked data keeps each packet at its slot's place, packed data closes the gaps. With
        // slots of 192 and a first packet of 100 bytes, the second starts at 192 or at 100. The
        // unpacked form needs actual to be no larger than slot.
        data.resize(at + (options_.packedIso ? actual : slot), 0);
        // Each byte depends on the request, the packet and the position, so misplaced data shows
        // up in a comparison.
        for (uint32_t k = 0; k < actual; ++k) data[at + k] = isoByte(r.requestId(), i, k);
    }
    std::vector<uint8_t> payload(12);
    putLE32(&payload[0], options_.packedIso ? uint32_t(data.size()) : 0);
    putLE32(&payload[4], 0);
    putLE32(&payload[8], uint32_t(startFrame));
    payload.insert(payload.end(), entries.begin(), entries.end());
    payload.insert(payload.end(), data.begin(), data.end());
    return answer(r, options_.packedIso ? TypeIsoTransferAckPacked : TypeIsoTransferAck, std::move(payload));
}

std::vector<SimMessage> SimDevice::handle(const SimMessage& r) {
    const uint8_t type = r.type();
    {
        // The inner block releases the mutex before control() and bulk() lock it themselves.
        // Counting comes before the size checks, so messages that are too short count too.
        MutexLock l(mutex_);
        ++handled_[type];
    }
    const size_t size = r.bytes.size();
    switch (type) {
    case TypeCtrlTransfer:
        if (size < 49) return {};
        return control(r);
    case TypeBulkIntTransfer:
        if (size < 46) return {};
        return bulk(r);
    case TypeClearHalt: {
        if (size >= 37) {
            MutexLock l(mutex_);
            halted_.erase(getLE32(&r.bytes[33]));
        }
        // The answer is the same whether or not the endpoint was halted.
        std::vector<uint8_t> payload(4, 0);
        return {answer(r, TypeClearHaltAck, payload)};
    }
    case TypeUnlink: {
        if (size < 37) return {};
        const uint32_t ep = getLE32(&r.bytes[33]);
        MutexLock l(mutex_);
        ++unlinks_;
        // Removes every waiting read of the endpoint, not just one, and sends no answer for them.
        // Stored loopback bytes and interrupt packets stay for later reads.
        auto drop = [&](std::deque<Waiting>& q) {
            q.erase(std::remove_if(q.begin(), q.end(),
                                   [&](const Waiting& w) { return getLE32(&w.request.bytes[33]) == ep; }),
                    q.end());
        };
        drop(loopbackWaiting_);
        drop(interruptWaiting_);
        return {};
    }
    case TypeIsoTransfer:
    case TypeIsoTransfer2: {
        if (size < 50) return {};
        const uint32_t n = getLE32(&r.bytes[46]);
        // The product is formed in 64 bits, since 12 * n with a large n would wrap in 32 bits and
        // pass the test.
        if (uint64_t(size) < 50 + 12ull * n) return {};
        if (getLE32(&r.bytes[33]) != 0x84) {
            // Endpoint 0x84 is the only isochronous one. Others get the error in the first field
            // and no packet entries.
            std::vector<uint8_t> payload(12, 0);
            putLE32(&payload[0], uint32_t(Stall));
            return {answer(r, TypeIsoTransferAck, payload)};
        }
        return {isoAck(r)};
    }
    default:
        return {};
    }
}

}  // namespace hubsim
