// The byte stream under a hub transport: what differs between a plain TCP
// stream and a TLS session over one, behind one read/write interface.
// Transport frames and compresses over it and never asks which kind it has;
// a new kind of stream is a new TransportSocket, and a change to TLS stays in
// hub/TlsSocket.
//
// Owned by its Transport.  Threads as the transport's: one reader, one
// writer, shutdown() from any thread while both are blocked; release() once,
// after they have been joined.  The socket descriptor itself belongs to the
// transport (it opens and closes it); a socket only uses it.
#pragma once

#include <sys/uio.h>

#include <cstdint>

#include <wx/string.h>

class TransportSocket {
public:
    virtual ~TransportSocket() = default;

    // One read of at most n bytes (a plain stream waits for all n): the bytes
    // read, 0 at the end of the stream or when the transport is stopping,
    // negative on error (errno, or errorNumber, tells which).
    virtual int32_t read(uint8_t* buffer, uint32_t n) = 0;
    // One write of at most n bytes: the bytes written, or 0 / negative.
    virtual int32_t write(const uint8_t* buffer, uint32_t n) = 0;

    // A stream that can read whatever has arrived, up to n bytes (at least
    // one, waiting for it), so that a frame's header and a short body come in
    // one call.
    virtual bool readsAhead() const { return false; }
    virtual int32_t readSome(uint8_t* buffer, uint32_t n) { return read(buffer, n); }
    // A stream that can write several parts in one call (gathered, no copy):
    // as write, for the parts in order.
    virtual bool gathersWrites() const { return false; }
    virtual int32_t writeParts(const iovec* parts, int count) {
        (void)parts;
        (void)count;
        return -1;
    }
    // True when a short message can be written at once without waiting;
    // false when unsure.
    virtual bool hasRoomToSend() { return false; }

    // Ends the stream (what the protocol says on leaving, then a shutdown
    // of the descriptor), which wakes a blocked read or write.  Any thread;
    // called once, under the transport's close lock.
    virtual void shutdown() = 0;
    // Frees what the socket holds besides the descriptor.  Once, last.
    virtual void release() {}

    // The descriptor the stream runs on; -1 when none.
    virtual int fd() const = 0;
    // The peer's certificate in one line; "" for a stream without one.
    virtual wxString peerCertificateInfo() { return wxString(); }
    // The error number to log for a failed read or write whose errno was err.
    virtual int errorNumber(int err) const { return err; }
};
