// The kernel's end of one USB/IP device connection, for tests and benchmarks.
//
// It submits requests as vhci_hcd does (CMD_SUBMIT with big-endian headers,
// OUT data after the header, ISO descriptors last; CMD_UNLINK), numbering
// them from a counter shared by every device of one root hub, and reads the
// replies on its own thread, checking each as the kernel does: a RET_SUBMIT
// for a number that is not outstanding, more data than requested, a packet
// count that differs from the request's, or packet lengths that do not add
// up to actual_length are protocol violations; after one the peer stops
// reading (the kernel drops such a device).
//
//   usbippeer::UsbipPeer peer(fd, devid, counter);
//   uint32_t seq = peer.submit(usbippeer::Urb::controlIn(setup, 18));
//   usbippeer::Completion c;
//   ASSERT_TRUE(peer.wait(seq, &c));
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/sys/UniqueFd.h"
#include "core/sys/Mutex.h"

namespace usbippeer {

// The request numbers of one root hub (vhci_hcd numbers each on its own).
class SeqnumCounter {
public:
    explicit SeqnumCounter(uint32_t first = 1) : next_(first) {}
    uint32_t take() { return next_.fetch_add(1); }

private:
    std::atomic<uint32_t> next_;
};

struct IsoPacket {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t actualLength = 0;
    int32_t status = 0;
};

struct Urb {
    uint32_t ep = 0;
    bool in = true;
    uint32_t transferFlags = 0;
    uint32_t length = 0;           // transfer_buffer_length
    std::vector<uint8_t> out;      // OUT data (length = out.size())
    std::array<uint8_t, 8> setup{};
    std::vector<uint32_t> isoLengths;  // isochronous: one length per packet
    int32_t startFrame = 0;
    uint32_t interval = 0;

    static Urb controlIn(const std::array<uint8_t, 8>& setup, uint32_t length);
    static Urb controlOut(const std::array<uint8_t, 8>& setup, std::vector<uint8_t> data = {});
    static Urb bulkIn(uint32_t ep, uint32_t length);
    static Urb bulkOut(uint32_t ep, std::vector<uint8_t> data);
    static Urb isoIn(uint32_t ep, const std::vector<uint32_t>& packetLengths);
};

struct Completion {
    bool unlinked = false;       // given back by a RET_UNLINK
    int32_t status = 0;
    uint32_t actualLength = 0;
    int32_t startFrame = 0;
    int32_t errorCount = 0;
    uint32_t devid = 0;
    uint64_t arrival = 0;        // replies read before this one, on this connection
    // IN data as the kernel leaves it in the transfer buffer: for an
    // isochronous request each packet's data at its offset.
    std::vector<uint8_t> data;
    std::vector<IsoPacket> packets;
};

class UsbipPeer {
public:
    // Takes ownership of fd (the kernel's end of the connection).  With
    // readOnWait the peer has no reader thread: the replies are read by the
    // threads that wait for them (a benchmark then measures no hand-off of
    // the peer's own).
    UsbipPeer(int fd, uint32_t devid, std::shared_ptr<SeqnumCounter> seqnums, bool readOnWait = false);
    ~UsbipPeer();
    UsbipPeer(const UsbipPeer&) = delete;
    UsbipPeer& operator=(const UsbipPeer&) = delete;

    uint32_t devid() const { return devid_; }

    // Sends the request; its sequence number, or 0 when the write failed.
    uint32_t submit(const Urb& urb);
    // Waits for the request's completion (RET_SUBMIT, or a RET_UNLINK that
    // gave it back) and removes it; false after the bound.
    bool wait(uint32_t seqnum, Completion* out, std::chrono::milliseconds bound = std::chrono::seconds(10));
    // Sends CMD_UNLINK for a request; the unlink's own sequence number.
    uint32_t unlink(uint32_t seqnum);
    // Waits for the RET_UNLINK of an unlink; its status.
    bool waitUnlink(uint32_t unlinkSeqnum, int32_t* status,
                    std::chrono::milliseconds bound = std::chrono::seconds(10));
    // Writes raw bytes (for malformed commands).
    bool sendRaw(const std::vector<uint8_t>& bytes);

    std::vector<std::string> violations() const;
    // True once the bridge closed its end (or a violation stopped reading).
    bool ended() const { return ended_.load(); }
    bool waitEnded(std::chrono::milliseconds bound = std::chrono::seconds(10));
    // As the kernel on detach: shuts the connection down and stops reading.
    void close();

private:
    struct Outstanding {
        Urb urb;
        bool done = false;
        Completion completion;
    };

    void readerLoop();
    // Reads and checks one reply; false when reading is to end.
    bool readReply();
    // Waits (reading, with readOnWait) until the condition holds; l holds
    // mutex_ (a UniqueLock's native lock) and lets it go while reading.
    bool waitUntil(std::unique_lock<std::mutex>& l, const std::function<bool()>& condition,
                   std::chrono::milliseconds bound) QV_REQUIRES(mutex_);
    bool readExact(uint8_t* p, size_t n);
    void violation(const std::string& text);

    UniqueFd fd_;
    uint32_t devid_;
    std::shared_ptr<SeqnumCounter> seqnums_;
    std::thread reader_;
    std::atomic<bool> ended_{false};
    std::atomic<bool> closing_{false};
    const bool readOnWait_;

    mutable Mutex mutex_;
    std::condition_variable cv_;
    bool reading_ QV_GUARDED_BY(mutex_) = false;  // a waiter reads (readOnWait)
    std::map<uint32_t, Outstanding> outstanding_ QV_GUARDED_BY(mutex_);
    std::map<uint32_t, uint32_t> unlinks_ QV_GUARDED_BY(mutex_);       // unlink seqnum -> unlinked seqnum
    std::map<uint32_t, int32_t> unlinkAnswers_ QV_GUARDED_BY(mutex_);  // unlink seqnum -> status
    std::vector<std::string> violations_ QV_GUARDED_BY(mutex_);
    uint64_t arrivals_ QV_GUARDED_BY(mutex_) = 0;
    Mutex writeMutex_;  // one writer of the socket at a time
};

}  // namespace usbippeer
