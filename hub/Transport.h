// Carries hub messages between the client and one hub.
//
// On the stream every message travels in one frame: an 8-byte FrameHeader,
// then the message (33-byte MessageHeader plus payload), LZ4-compressed when
// it is longer than "/Transport/CompressionLimit" and the block does not come
// out longer than the message.  Transport does the framing, compression and
// exact reads and writes over the stream under it (a TransportSocket: plain
// or TLS); a concrete transport (TCPTransport) connects and closes.
//
// Threads: one connect thread (connect), one sender (sendMsg), one receiver
// (readMsg) and any thread calling close().  sendMsg and readMsg use disjoint
// work buffers and may run at the same time; close() may be called from any
// thread while both are blocked and wakes them.  release() is called once,
// after every thread that used the transport has been joined.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <wx/object.h>
#include <wx/string.h>

#include "core/config/ConfigKeys.h"
#include "hub/FrameHeader.h"
#include "hub/TransportOwner.h"
#include "hub/TransportSocket.h"

class Application;

class Transport : public wxObject {
public:
    using Identity = std::array<uint8_t, 16>;

    // Reads the compression limit of TransportSettings once; a negative
    // setting is taken as a large unsigned number (nothing is compressed).
    Transport(Application* application, const wxString& host, int port, bool secure,
              const uint8_t* transportId = nullptr);
    ~Transport() override;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    const wxString& getHost() const { return host; }
    int getPort() const { return port; }
    bool isSecure() const { return secure; }
    const Identity& getTransportId() const { return transportId; }
    uint32_t getCompressionLimit() const { return compressionLimit; }

    // Called once by the owning connection's constructor.
    void setConnection(TransportOwner* owner) { connection = owner; }

    // Frames and writes one message (a block from newHubMessage).  True when
    // the whole frame was written: the message has then been freed.  False:
    // the caller still owns the message.  `sendBuffer` is the caller's frame
    // buffer, kept from one message to the next and grown when needed.
    bool sendMsg(uint8_t* message, std::vector<uint8_t>& sendBuffer);

    // Reads one frame and returns its message: a new block of exactly
    // 33 + payloadLength bytes that the caller frees with freeHubMessage.
    // nullptr when the stream ended, failed, or carried a frame that does not
    // hold together (logged); the receive loop then stops.
    uint8_t* readMsg();

    // Positive when all n bytes arrived; 0 when the peer closed, the
    // transport is stopping or the owner asked the receive side to stop;
    // negative on error (errno, or the stream's error number, tells which).
    int32_t readFully(uint8_t* buffer, uint32_t n);
    // Positive when all n bytes were written; otherwise the failing
    // primitive's result (0 or negative).
    int32_t writeFully(const uint8_t* buffer, uint32_t n);
    // writeFully for a frame header and its body, as one gathered write.
    int32_t writePartsFully(const uint8_t* head, uint32_t headLength, const uint8_t* body, uint32_t bodyLength);

    // The peer's numeric IPv4 or IPv6 address, "" when it cannot be had.
    wxString getPeerAddressText();

    // Releases the stream, then closes the socket and frees the work
    // buffers.  Safe to call more than once; a concrete transport's
    // destructor calls it when nobody did, so a transport never leaks its
    // socket.
    void release();

    // True when a short message can be written at once without waiting.
    bool hasRoomToSend() { return stream->hasRoomToSend(); }
    // The stream under the transport (plain or TLS); set by the concrete
    // transport's constructor.
    TransportSocket& socket() { return *stream; }

    // ---- primitives of the concrete transport ----
    // True while the transport has still to connect (no socket yet).
    virtual bool isClosed() = 0;
    // Connects; "" on success, else the error text (plain text, not a format).
    virtual wxString connect() = 0;
    // Stops the transport: wakes blocked reads, writes and connects and shuts
    // the stream down.  Any thread; safe to call more than once.
    virtual void close() = 0;

protected:
    // Closes the transport's own socket descriptors; part of release().
    virtual void closeSocket() = 0;
    // Called once by the concrete transport's constructor.
    void setSocket(std::unique_ptr<TransportSocket> socket) { stream = std::move(socket); }

    Application* application;

private:
    enum class Side { Tx, RxSize, RxData };
    void logStreamFailure(Side side, int32_t result, int err);
    uint16_t connectionIdForLog() const;
    void logCorruptFrame(const FrameHeader& frame);

    // Bytes read ahead of the frame being read: up to ReadAheadSize, made at
    // the first read (small, as every hub connection has one).
    static constexpr uint32_t ReadAheadSize = 1024;
    uint32_t takeReadAhead(uint8_t* buffer, uint32_t n);

    uint32_t compressionLimit = static_cast<uint32_t>(configkeys::CompressionLimitDefault);
    std::unique_ptr<uint8_t[]> readAhead;
    uint32_t readAheadBegin = 0;
    uint32_t readAheadEnd = 0;
    std::vector<uint8_t> recvBuffer;
    std::vector<uint8_t> compressBuffer;
    wxString host;
    int port;
    bool secure;
    std::unique_ptr<TransportSocket> stream;
    TransportOwner* connection = nullptr;
    Identity transportId{};
};
