/*
 * Moves whole hub messages over a stream as frames: a header with both sizes, then the message
 * itself or one LZ4 block of it. sendMsg decides on compression, frames the message and frees it
 * once written; readMsg reverses this and returns a block its caller must free. Both rest on loops
 * that repeat partial transfers and whose results count by sign: positive is done, zero ended,
 * negative failed. The buffers kept between calls are used without a lock here, so each direction
 * needs one caller at a time.
 */
#include "hub/Transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <lz4.h>
#include <wx/log.h>

#include "core/Application.h"
#include "core/sys/ErrnoText.h"
#include "core/config/Settings.h"
#include "hub/MessageHeader.h"

Transport::Transport(Application* app, const wxString& hostText, int portNumber, bool isSecureTransport,
                     const uint8_t* identity)
    : application(app), host(hostText), port(portNumber), secure(isSecureTransport) {
    // Copies transportId.size() bytes, so a non-null identity must point to at least that many.
    if (identity) std::memcpy(transportId.data(), identity, transportId.size());
    // Stored in 32 bits and compared unsigned: -1 means "never compress".
    compressionLimit = static_cast<uint32_t>(settingsOf<TransportSettings>(application).compressionLimit);
}

Transport::~Transport() = default;

uint16_t Transport::connectionIdForLog() const { return connection ? connection->getConnectionId() : 0; }

namespace {

// A large message is compressed only when samples of it shrink: LZ4 spends
// about as long failing on data that will not compress (already compressed
// or encrypted payloads, random bytes) as it spends compressing, and that
// time is on every request's path.
constexpr uint32_t SampledSize = 8192;   // messages from this size on are sampled first
constexpr uint32_t SampleBytes = 2048;   // each of the two samples
constexpr uint32_t SampleSaving = 64;    // a sample must shrink by 1/64 at least

bool sampleShrinks(const uint8_t* data) {
    char out[SampleBytes];
    // The output limit is the test: 2048 - 2048 / 64 = 2016, and LZ4 returns 0 when its result
    // does not fit, so a sample needing 2017 bytes counts as not shrinking.
    const int limit = static_cast<int>(SampleBytes - SampleBytes / SampleSaving);
    return LZ4_compress_default(reinterpret_cast<const char*>(data), out, static_cast<int>(SampleBytes), limit) > 0;
}

bool worthCompressing(const uint8_t* message, uint32_t size) {
    if (size < SampledSize) return true;
    // The start of the payload and its end: a message that shrinks in
    // neither is sent as it is.
    const uint8_t* payload = message + MessageHeader::Size;
    // At the smallest sampled size, 8192, the samples cover bytes 33 to 2080 and 6144 to 8191, so
    // they stay inside the message and do not overlap. The second is tried only when the first
    // does not shrink.
    return sampleShrinks(payload) || sampleShrinks(message + size - SampleBytes);
}

}  // namespace

// On true the message has been freed; on false it has not, and it still belongs to the caller.
bool Transport::sendMsg(uint8_t* message, std::vector<uint8_t>& sendBuffer) {
    const uint64_t n = hubMessageSize(message);
    // Compared in 64 bits before narrowing: cast first, a size of 2^32 + 100 would pass as 100.
    if (n > FrameHeader::MaxSize) {
        if (connection) connection->setTransportError();
        wxLogError("Msg too big (%u bytes) to send!", static_cast<unsigned>(n));
        return false;
    }
    const uint32_t size = static_cast<uint32_t>(n);

    FrameHeader frame;
    frame.uncompressedSize = size;
    const uint8_t* body = message;
    uint32_t bodyLength = size;
    // The limit itself is still sent plain: with a limit of 1000, a message of 1000 bytes is left
    // alone and one of 1001 is considered.
    if (size > compressionLimit && worthCompressing(message, size)) {
        if (compressBuffer.size() < size) compressBuffer.resize(size);
        int c = LZ4_compress_default(reinterpret_cast<const char*>(message),
                                     reinterpret_cast<char*>(compressBuffer.data()), static_cast<int>(size),
                                     static_cast<int>(size));
        // LZ4 gives 0 when the block would outgrow the message. The frame and body then stay as
        // set above, and the message goes out uncompressed.
        if (c > 0) {
            frame.compressedSize = static_cast<uint32_t>(c);
            body = compressBuffer.data();
            bodyLength = static_cast<uint32_t>(c);
        }
    }

    const size_t frameLength = FrameHeader::Size + static_cast<size_t>(bodyLength);
    int32_t r = 0;
    int err = 0;
    if (stream->gathersWrites()) {
        // Header and body in one gathered write: the body is not copied.
        uint8_t head[FrameHeader::Size];
        frame.write(head, sizeof head);
        // Cleared so that a failure which sets no errno is logged as a plain close, not with a
        // stale error. It is saved right after the call, before anything else can change it.
        errno = 0;
        r = writePartsFully(head, sizeof head, body, bodyLength);
        err = errno;
    } else {
        if (sendBuffer.size() < frameLength) {
            // Grown to exactly what is needed, never shrunk.
            std::vector<uint8_t>().swap(sendBuffer);
            sendBuffer.resize(frameLength);
        }
        frame.write(sendBuffer.data(), sendBuffer.size());
        std::memcpy(sendBuffer.data() + FrameHeader::Size, body, bodyLength);
        errno = 0;
        r = writeFully(sendBuffer.data(), static_cast<uint32_t>(frameLength));
        err = errno;
    }
    if (r > 0) {
        freeHubMessage(message);
        return true;
    }
    // Once the receiving side has ended, a failed send is expected and is not logged again;
    // readMsg does the same with the sending side.
    if (!connection || !connection->isRxEnded()) logStreamFailure(Side::Tx, r, err);
    return false;
}

void Transport::logCorruptFrame(const FrameHeader& frame) {
    wxLogError("Data stream corruption, compressedSize=%u, uncompressedSize=%u",
               static_cast<unsigned>(frame.compressedSize), static_cast<unsigned>(frame.uncompressedSize));
}

uint8_t* Transport::readMsg() {
    uint8_t raw[FrameHeader::Size];
    errno = 0;
    int32_t r = readFully(raw, FrameHeader::Size);
    int err = errno;
    if (r <= 0) {
        if (!connection || !connection->isTxEnded()) logStreamFailure(Side::RxSize, r, err);
        return nullptr;
    }
    FrameHeader frame;
    FrameHeader::read(raw, sizeof raw, &frame);
    // Checked before the sizes are used, because they decide how much is allocated and read below.
    if (!frame.withinLimits()) {
        logCorruptFrame(frame);
        return nullptr;
    }

    const uint32_t count = frame.bodyLength();
    if (count == 0) {
        // A frame that announces nothing: the read of 0 bytes ends the stream
        // as a graceful close.
        if (!connection || !connection->isTxEnded()) logStreamFailure(Side::RxData, 0, 0);
        return nullptr;
    }
    // The message goes straight into its own block: read there when it
    // came as it is, decompressed there when it came as an LZ4 block.
    uint8_t* message = newHubMessageBlock(frame.uncompressedSize);
    if (!message) {
        wxLogError("Out of memory for a hub message of %u bytes", static_cast<unsigned>(frame.uncompressedSize));
        return nullptr;
    }
    uint8_t* target = message;
    if (frame.compressedSize != 0) {
        if (recvBuffer.size() < count) {
            // The old block is dropped before the new one is allocated, so its stale bytes are not
            // copied over.
            std::vector<uint8_t>().swap(recvBuffer);
            recvBuffer.resize(count);
        }
        target = recvBuffer.data();
    }
    errno = 0;
    r = readFully(target, count);
    err = errno;
    if (r <= 0) {
        freeHubMessage(message);
        if (!connection || !connection->isTxEnded()) logStreamFailure(Side::RxData, r, err);
        return nullptr;
    }

    if (frame.compressedSize != 0) {
        // The output capacity is the announced size, the same size the block was allocated with,
        // so a bad block cannot write past it. Malformed input gives a negative result.
        int d = LZ4_decompress_safe(reinterpret_cast<const char*>(recvBuffer.data()), reinterpret_cast<char*>(message),
                                    static_cast<int>(frame.compressedSize), static_cast<int>(frame.uncompressedSize));
        if (d < 0) {
            freeHubMessage(message);
            wxLogError("Message decompression error (%d:%d:%d)", static_cast<int>(frame.uncompressedSize),
                       static_cast<int>(frame.compressedSize), d);
            return nullptr;
        }
        if (static_cast<uint32_t>(d) != frame.uncompressedSize) {
            // The block decoded to fewer bytes than the frame announced.
            freeHubMessage(message);
            logCorruptFrame(frame);
            return nullptr;
        }
    }

    // The message must hold its header and exactly the payload it announces.
    MessageHeader header;
    if (!MessageHeader::read(message, frame.uncompressedSize, &header) ||
        header.messageSize() != frame.uncompressedSize) {
        freeHubMessage(message);
        logCorruptFrame(frame);
        return nullptr;
    }
    return message;
}

// Hands out bytes left over from an earlier read. With begin 10, end 50 and n 100 it copies 40 and
// moves begin to 50. Begin equal to end means empty, and then the buffer, which may not be
// allocated yet, is not touched.
uint32_t Transport::takeReadAhead(uint8_t* buffer, uint32_t n) {
    const uint32_t take = std::min(n, readAheadEnd - readAheadBegin);
    if (take == 0) return 0;
    std::memcpy(buffer, readAhead.get() + readAheadBegin, take);
    readAheadBegin += take;
    return take;
}

int32_t Transport::readFully(uint8_t* buffer, uint32_t n) {
    if (stream->readsAhead()) {
        // What is left from the last read first; then a short rest through
        // the read-ahead (one call for a header and a short body), a long
        // one straight into place.
        uint32_t total = takeReadAhead(buffer, n);
        // Entered only when the leftovers did not satisfy n, which means the read-ahead is now
        // empty and may be overwritten.
        while (total < n && (!connection || !connection->isRxStopRequested())) {
            const uint32_t left = n - total;
            const bool direct = left >= ReadAheadSize;
            if (!direct && !readAhead) readAhead.reset(new uint8_t[ReadAheadSize]);
            const int32_t r =
                direct ? stream->read(buffer + total, left) : stream->readSome(readAhead.get(), ReadAheadSize);
            if (r < 0) {
                // Nothing arrived in time: going round again checks the stop request before the
                // next wait.
                if (errno == EAGAIN) continue;
                return r;
            }
            if (r == 0) return 0;
            if (direct) {
                total += static_cast<uint32_t>(r);
            } else {
                // If 33 bytes are wanted and 100 arrive, 33 are copied out and the other 67 wait
                // for the next call.
                readAheadBegin = 0;
                readAheadEnd = static_cast<uint32_t>(r);
                total += takeReadAhead(buffer + total, left);
            }
        }
        // Falling short here means a stop was requested, reported as 0 like an ended stream.
        return total >= n ? static_cast<int32_t>(n) : 0;
    }
    uint32_t total = 0;
    while (!connection || !connection->isRxStopRequested()) {
        int32_t r = stream->read(buffer + total, n - total);
        if (r <= 0) return r;
        total += static_cast<uint32_t>(r);
        // Returns the count of the last read, not the total: 10 bytes read as 6 and 4 give 4.
        if (total >= n) return r;
    }
    return 0;
}

int32_t Transport::writeFully(const uint8_t* buffer, uint32_t n) {
    uint32_t total = 0;
    int32_t r = 0;
    while (total < n) {
        r = stream->write(buffer + total, n - total);
        if (r <= 0) return r;
        total += static_cast<uint32_t>(r);
    }
    return r;
}

// Sends two buffers as one run of bytes, resuming wherever a partial write stopped. Like
// writeFully, it returns the last write's count.
int32_t Transport::writePartsFully(const uint8_t* head, uint32_t headLength, const uint8_t* body,
                                   uint32_t bodyLength) {
    iovec parts[2] = {{const_cast<uint8_t*>(head), headLength}, {const_cast<uint8_t*>(body), bodyLength}};
    int first = 0;
    int32_t r = 0;
    while (first < 2) {
        r = stream->writeParts(parts + first, 2 - first);
        if (r <= 0) return r;
        size_t sent = static_cast<size_t>(r);
        // Drops the parts that went out whole, then moves into the one cut short. With a head of
        // 12 and a body of 100, a write of 40 finishes the head and leaves 72 bytes of the body,
        // starting at offset 28.
        while (first < 2 && sent >= parts[first].iov_len) {
            sent -= parts[first].iov_len;
            ++first;
        }
        if (first < 2) {
            parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + sent;
            parts[first].iov_len -= sent;
        }
    }
    return r;
}

void Transport::logStreamFailure(Side side, int32_t result, int err) {
    const int id = connectionIdForLog();
    const char* dir = side == Side::Tx ? "tx" : "rx";
    // Tested before err, which means nothing when the stream simply ended.
    if (result == 0) {
        wxLogMessage("Connection %d remotely disconnected gracefully (%s)", id, dir);
        return;
    }
    if (err == ECONNRESET) {
        wxLogMessage("Connection %d remotely disconnected abruptly (%s)", id, dir);
    } else if (err == EINTR) {
        wxLogMessage("Connection %d socket closed (%s)", id, dir);
    } else if (err == 0) {
        wxLogMessage("Connection %d closed (%s)", id, dir);
    } else {
        // The stream may supply its own number: a TLS socket gives the session's last library
        // error, while the text still comes from errno.
        const int number = stream->errorNumber(err);
        const wxString text = errnoText(err);
        if (side == Side::Tx)
            wxLogMessage("Connection %d sending msg didnt complete due to error %d, %s", id, number, text);
        else if (side == Side::RxSize)
            wxLogMessage("Connection %d receiving msg size didnt complete due to error %d, %s", id, number, text);
        else
            wxLogMessage("Connection %d receiving msg data didnt complete due to error %d, %s", id, number, text);
    }
}

// Gives the numeric address without the port, or an empty string when there is no stream, no
// connected peer or another address family.
wxString Transport::getPeerAddressText() {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    const int fd = stream ? stream->fd() : -1;
    if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return wxString();
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&storage);
        if (!inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) return wxString();
    } else if (storage.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&storage);
        if (!inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text)) return wxString();
    } else {
        return wxString();
    }
    return wxString::FromAscii(text);
}

void Transport::release() {
    if (stream) stream->release();
    // Needed after the stream's release, since a TLS session leaves a handed-in socket open for
    // the transport to close.
    closeSocket();
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<uint8_t>().swap(recvBuffer);
    std::vector<uint8_t>().swap(compressBuffer);
    readAhead.reset();
    // Both positions must go back to 0 with the buffer, or takeReadAhead would copy from a null
    // pointer.
    readAheadBegin = readAheadEnd = 0;
}
