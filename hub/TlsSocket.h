// A TLS stream under a hub transport (TransportSocket): owns the session
// (hub/TlsSession.h) and reads and writes through it.  A TLS write may have
// to wait for the peer, so it never reports room to send at once, and it
// neither gathers writes nor reads ahead (the session buffers records).
#pragma once

#include <memory>

#include "hub/TlsSession.h"
#include "hub/TransportSocket.h"

class TlsSocket final : public TransportSocket {
public:
    // `handedInFd` is the transport's slot for a socket a listener accepted
    // (-1 for a session that connects out); it outlives the socket.
    TlsSocket(std::unique_ptr<TlsSession> session, const std::atomic<int>& handedInFd)
        : session(std::move(session)), handedInFd(handedInFd) {}

    TlsSession& tls() { return *session; }

    int32_t read(uint8_t* buffer, uint32_t n) override { return session->read(buffer, n); }
    int32_t write(const uint8_t* buffer, uint32_t n) override { return session->write(buffer, n); }
    void shutdown() override;
    // A socket handed in is left for the transport to close.
    void release() override { session->release(handedInFd.load()); }
    int fd() const override { return session->fd(); }
    wxString peerCertificateInfo() override { return session->peerCertificateInfo(); }
    int errorNumber(int) const override { return session->lastError(); }

private:
    std::unique_ptr<TlsSession> session;
    const std::atomic<int>& handedInFd;
};
