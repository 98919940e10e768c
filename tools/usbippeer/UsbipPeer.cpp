#include "tools/usbippeer/UsbipPeer.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "core/sys/FdWait.h"

namespace usbippeer {

namespace {
constexpr uint32_t CmdSubmit = 1, CmdUnlink = 2, RetSubmit = 3, RetUnlink = 4;
constexpr size_t HeaderSize = 48;

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
void putBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
}  // namespace

// The length is sent as given and not compared with the one inside the setup bytes, so the caller
// must keep the two in agreement.
Urb Urb::controlIn(const std::array<uint8_t, 8>& setup, uint32_t length) {
    Urb u;
    u.ep = 0;
    u.in = true;
    u.setup = setup;
    u.length = length;
    return u;
}

Urb Urb::controlOut(const std::array<uint8_t, 8>& setup, std::vector<uint8_t> data) {
    Urb u;
    u.ep = 0;
    u.in = false;
    u.setup = setup;
    u.length = uint32_t(data.size());
    u.out = std::move(data);
    return u;
}

Urb Urb::bulkIn(uint32_t ep, uint32_t length) {
    Urb u;
    u.ep = ep;
    u.in = true;
    u.length = length;
    return u;
}

Urb Urb::bulkOut(uint32_t ep, std::vector<uint8_t> data) {
    Urb u;
    u.ep = ep;
    u.in = false;
    u.length = uint32_t(data.size());
    u.out = std::move(data);
    return u;
}

// The transfer length is the sum of the packet slots: lengths 192, 192 and 200 give 584.
Urb Urb::isoIn(uint32_t ep, const std::vector<uint32_t>& packetLengths) {
    Urb u;
    u.ep = ep;
    u.in = true;
    u.isoLengths = packetLengths;
    for (uint32_t l : packetLengths) u.length += l;
    return u;
}

UsbipPeer::UsbipPeer(int fd, uint32_t devid, std::shared_ptr<SeqnumCounter> seqnums, bool readOnWait)
    : fd_(fd), devid_(devid), seqnums_(std::move(seqnums)), readOnWait_(readOnWait) {
    // No thread in this mode: replies stay in the socket until some wait call reads them.
    if (readOnWait_) return;
    // Started in the body, when all members are constructed, because readerLoop uses them at once.
    reader_ = std::thread([this] { readerLoop(); });
    pthread_setname_np(reader_.native_handle(), "usbippeer");
}

UsbipPeer::~UsbipPeer() {
    // Must come before the join: the shutdown is what gets the reader out of a blocking recv.
    close();
    if (reader_.joinable()) reader_.join();
}

// Shuts the socket down without closing the descriptor, so a reader still using it sees the end of
// the stream and not a reused descriptor number.
void UsbipPeer::close() {
    closing_ = true;
    ::shutdown(fd_.get(), SHUT_RDWR);
    cv_.notify_all();
}

bool UsbipPeer::sendRaw(const std::vector<uint8_t>& bytes) {
    // Held over the whole loop, since send may take only part of a message and another thread's
    // bytes must not land in the middle.
    MutexLock w(writeMutex_);
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a broken connection into an error return; otherwise SIGPIPE could end
        // the process.
        ssize_t r = ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += size_t(r);
    }
    return true;
}

// Returns the request's sequence number for wait() and unlink(), or 0 when sending failed, so 0
// must not be in use as a real number.
uint32_t UsbipPeer::submit(const Urb& urb) {
    const uint32_t seq = seqnums_->take();
    std::vector<uint8_t> wire(HeaderSize);
    putBe32(&wire[0], CmdSubmit);
    putBe32(&wire[4], seq);
    putBe32(&wire[8], devid_);
    putBe32(&wire[12], urb.in ? 1 : 0);
    putBe32(&wire[16], urb.ep);
    putBe32(&wire[20], urb.transferFlags);
    putBe32(&wire[24], urb.in ? urb.length : uint32_t(urb.out.size()));
    putBe32(&wire[28], uint32_t(urb.startFrame));
    putBe32(&wire[32], uint32_t(urb.isoLengths.size()));
    putBe32(&wire[36], urb.interval);
    std::memcpy(&wire[40], urb.setup.data(), 8);
    if (!urb.in) wire.insert(wire.end(), urb.out.begin(), urb.out.end());
    // Each packet descriptor carries its slot's offset and length, with the last two words zero.
    // Lengths 192, 192 and 200 get offsets 0, 192 and 384.
    uint32_t offset = 0;
    for (uint32_t length : urb.isoLengths) {
        uint8_t d[16] = {};
        putBe32(d, offset);
        putBe32(d + 4, length);
        wire.insert(wire.end(), d, d + 16);
        offset += length;
    }
    {
        // Recorded before sending, because the reply can be read before sendRaw returns and would
        // then count as one for an unknown seqnum.
        MutexLock l(mutex_);
        Outstanding o;
        o.urb = urb;
        // For output the bytes really sent are the limit that readReply holds the reply's actual
        // length to.
        if (!urb.in) o.urb.length = uint32_t(urb.out.size());
        outstanding_[seq] = std::move(o);
    }
    if (!sendRaw(wire)) {
        MutexLock l(mutex_);
        outstanding_.erase(seq);
        return 0;
    }
    return seq;
}

// Returns the unlink's own sequence number, the one waitUnlink() takes, not that of the request
// being unlinked.
uint32_t UsbipPeer::unlink(uint32_t seqnum) {
    const uint32_t seq = seqnums_->take();
    std::vector<uint8_t> wire(HeaderSize);
    putBe32(&wire[0], CmdUnlink);
    putBe32(&wire[4], seq);
    putBe32(&wire[8], devid_);
    putBe32(&wire[20], seqnum);
    {
        MutexLock l(mutex_);
        unlinks_[seq] = seqnum;
    }
    return sendRaw(wire) ? seq : 0;
}

// Called with the mutex held and returns with it held; the condition is evaluated under it. With
// readOnWait, the bound limits the wait for a reply to begin; once begun, the reply is read to its
// end.
bool UsbipPeer::waitUntil(std::unique_lock<std::mutex>& l, const std::function<bool()>& condition,
                          std::chrono::milliseconds bound) {
    if (!readOnWait_) return cv_.wait_for(l, bound, condition);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        // Tested after the condition, so a reply that came in before the stream ended still
        // counts.
        if (ended_) return false;
        if (reading_) {
            // Another waiter reads; its reply may be ours.
            if (cv_.wait_until(l, deadline) == std::cv_status::timeout) return condition();
            continue;
        }
        // Rounded towards zero, so a bound of 0 still polls the socket once.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) return false;
        // Marks this caller as the only reader; two at once would each take parts of the same
        // message.
        reading_ = true;
        // readReply takes the mutex itself, so holding it here would deadlock, and other threads
        // can submit meanwhile.
        l.unlock();
        const WaitResult ready = waitFd(fd_.get(), POLLIN, -1, int(left.count()));
        const bool more = ready != WaitResult::Ready || readReply();
        l.lock();
        reading_ = false;
        if (!more) ended_ = true;
        // Wakes the other waiters: the reply may be theirs, or one of them has to take over the
        // reading.
        cv_.notify_all();
        if (ready == WaitResult::TimedOut) return condition();
    }
    return true;
}

// Hands the completion over and forgets the request, so each one can be collected once. After a
// timeout the request stays and can be waited for again.
bool UsbipPeer::wait(uint32_t seqnum, Completion* out, std::chrono::milliseconds bound) {
    UniqueLock l(mutex_);
    auto done = [&]() QV_REQUIRES(mutex_) {
        auto it = outstanding_.find(seqnum);
        // An unknown or already collected seqnum ends the wait at once, and the lookup below then
        // returns false.
        return it == outstanding_.end() || it->second.done;
    };
    if (!waitUntil(l.native(), done, bound)) return false;
    auto it = outstanding_.find(seqnum);
    if (it == outstanding_.end()) return false;
    *out = std::move(it->second.completion);
    outstanding_.erase(it);
    return true;
}

// The answer is kept, so asking again for the same unlink gives the same status.
bool UsbipPeer::waitUnlink(uint32_t unlinkSeqnum, int32_t* status, std::chrono::milliseconds bound) {
    UniqueLock l(mutex_);
    auto answered = [&]() QV_REQUIRES(mutex_) { return unlinkAnswers_.count(unlinkSeqnum) != 0; };
    if (!waitUntil(l.native(), answered, bound)) return false;
    *status = unlinkAnswers_[unlinkSeqnum];
    return true;
}

std::vector<std::string> UsbipPeer::violations() const {
    MutexLock l(mutex_);
    return violations_;
}

bool UsbipPeer::waitEnded(std::chrono::milliseconds bound) {
    UniqueLock l(mutex_);
    // With readOnWait this call itself reads and files the replies that arrive before the end.
    return waitUntil(l.native(), [&] { return ended_.load(); }, bound);
}

// Takes the mutex, so code that already holds it appends to violations_ directly.
void UsbipPeer::violation(const std::string& text) {
    MutexLock l(mutex_);
    violations_.push_back(text);
}

bool UsbipPeer::readExact(uint8_t* p, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::recv(fd_.get(), p + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

void UsbipPeer::readerLoop() {
    while (readReply()) {
    }
    // The flag is set under the mutex so that a waiter between testing its condition and going to
    // sleep can't miss the wake-up.
    MutexLock l(mutex_);
    ended_ = true;
    cv_.notify_all();
}

// Reads one whole reply and files it. False means the stream ended or the start of the next
// message can no longer be found. Only one thread may be in here at a time.
bool UsbipPeer::readReply() {
    {
        uint8_t h[HeaderSize];
        if (!readExact(h, sizeof h)) return false;
        const uint32_t command = be32(h), seq = be32(h + 4);
        if (command == RetUnlink) {
            MutexLock l(mutex_);
            const int32_t status = int32_t(be32(h + 20));
            auto u = unlinks_.find(seq);
            if (u == unlinks_.end()) {
                // Reading can go on, since this reply is a bare header with nothing after it.
                violations_.push_back("RET_UNLINK for unknown unlink " + std::to_string(seq));
                return true;
            }
            unlinkAnswers_[seq] = status;
            // The unlinked request, when it is still outstanding, is given back now.
            auto o = outstanding_.find(u->second);
            // A completion that already arrived stands. Otherwise the request completes here with
            // the unlink's status, and a later RET_SUBMIT for it is a violation.
            if (o != outstanding_.end() && !o->second.done) {
                o->second.done = true;
                o->second.completion.unlinked = true;
                o->second.completion.status = status;
            }
            cv_.notify_all();
            return true;
        }
        if (command != RetSubmit) {
            violation("unexpected command " + std::to_string(command));
            return false;
        }
        Urb urb;
        {
            MutexLock l(mutex_);
            auto o = outstanding_.find(seq);
            if (o == outstanding_.end() || o->second.done) {
                violations_.push_back("RET_SUBMIT for unknown seqnum " + std::to_string(seq));
                // Without the request its direction is unknown, and so is whether data follows the
                // header.
                return false;
            }
            // Copied so that the blocking reads below run without the mutex.
            urb = o->second.urb;
        }
        Completion c;
        c.devid = be32(h + 8);
        c.status = int32_t(be32(h + 20));
        c.actualLength = be32(h + 24);
        c.startFrame = int32_t(be32(h + 28));
        const uint32_t packets = be32(h + 32);
        c.errorCount = int32_t(be32(h + 36));
        if (c.devid != devid_) violation("RET_SUBMIT " + std::to_string(seq) + " names another device");
        // Checked before the buffer is sized from the reply: 65 bytes for a request of 64 stop
        // here.
        if (c.actualLength > urb.length) {
            violation("RET_SUBMIT " + std::to_string(seq) + " longer than requested: " +
                      std::to_string(c.actualLength) + " > " + std::to_string(urb.length));
            return false;
        }
        // Only input replies carry data; for output the actual length is just a count.
        if (urb.in && c.actualLength > 0) {
            c.data.resize(c.actualLength);
            if (!readExact(c.data.data(), c.data.size())) return false;
        }
        if (!urb.isoLengths.empty()) {
            // The count must match because it sizes the descriptor read and indexes the request's
            // slots below.
            if (packets != urb.isoLengths.size()) {
                violation("RET_SUBMIT " + std::to_string(seq) + " has " + std::to_string(packets) +
                          " packets, request had " + std::to_string(urb.isoLengths.size()));
                return false;
            }
            std::vector<uint8_t> d(size_t(packets) * 16);
            if (!d.empty() && !readExact(d.data(), d.size())) return false;
            // 64 bits wide, so that adding 32-bit lengths can't wrap round to a matching total.
            uint64_t total = 0;
            for (uint32_t i = 0; i < packets; ++i) {
                IsoPacket p;
                p.offset = be32(&d[i * 16]);
                p.length = be32(&d[i * 16 + 4]);
                p.actualLength = be32(&d[i * 16 + 8]);
                p.status = int32_t(be32(&d[i * 16 + 12]));
                if (p.actualLength > urb.isoLengths[i]) violation("ISO packet longer than its slot");
                total += p.actualLength;
                c.packets.push_back(p);
            }
            if (total != c.actualLength) {
                violation("ISO packet lengths add up to " + std::to_string(total) + ", actual_length is " +
                          std::to_string(c.actualLength));
                return false;
            }
            if (urb.in) {
                // Spread the packed data over the packet offsets, as the kernel does.
                std::vector<uint8_t> spread(urb.length, 0);
                // "from" walks the packed data, "offset" the request's slots. With slots of 192
                // and actual lengths 192, 0 and 100, the third packet moves from 192 to 384; the
                // result is 576 bytes with zeros in the gaps.
                uint64_t from = 0, offset = 0;
                for (uint32_t i = 0; i < packets; ++i) {
                    const IsoPacket& p = c.packets[i];
                    // A packet longer than its slot was only recorded above, so both ranges are
                    // checked before copying.
                    if (p.actualLength && offset + p.actualLength <= spread.size() &&
                        from + p.actualLength <= c.data.size())
                        std::memcpy(spread.data() + offset, c.data.data() + from, p.actualLength);
                    from += p.actualLength;
                    offset += urb.isoLengths[i];
                }
                c.data = std::move(spread);
            }
        } else if (packets != 0 && packets != 0xFFFFFFFFu) {
            // Both 0 and 0xFFFFFFFF (-1) pass as no packets. Another count is recorded, but the
            // request still completes.
            violation("RET_SUBMIT " + std::to_string(seq) + " has packets for a non-isochronous request");
        }
        MutexLock l(mutex_);
        c.arrival = arrivals_++;
        // Looked up again because the mutex was released: a submit whose send failed may have
        // erased the entry.
        auto o = outstanding_.find(seq);
        if (o != outstanding_.end()) {
            o->second.done = true;
            o->second.completion = std::move(c);
        }
        cv_.notify_all();
    }
    return true;
}

}  // namespace usbippeer
