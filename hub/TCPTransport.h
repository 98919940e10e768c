// The transport over a TCP socket, plain or carrying a TLS session
// (TlsSession, hub/TlsSession.h).
//
// Made with no socket (-1) by the finder and the manual list, to be connected
// by connect(); or around a socket a reverse listener accepted, in which case
// a secure transport runs its TLS handshake in the constructor.  This client
// is always the TLS client.
//
// Every wait for the socket (connect, and the session's waits for input or
// output room) goes through waitForSocket, which close() ends at once through
// a wake-up descriptor; so close() wakes a blocked read, write, handshake or
// connect.
#pragma once

#include <atomic>
#include <memory>

#include "core/sys/FdWait.h"
#include "core/sys/Mutex.h"
#include "core/sys/UniqueFd.h"
#include "core/sys/WakeFd.h"
#include "hub/TlsSession.h"
#include "hub/Transport.h"

class TCPTransport : public Transport {
public:
    TCPTransport(int socketDescriptor, Application* application, const wxString& host, int port, bool secure);
    ~TCPTransport() override;

    // Nothing to do on this platform; kept for the connection manager.
    static void initializeNetworking() {}
    static void cleanupNetworking() {}

    // Installs the prompt that answers key-password requests (not owned;
    // nullptr = answer "" at once).  Process-wide.
    static void setKeyPasswordPrompt(KeyPasswordPrompt* prompt) { TlsSession::setKeyPasswordPrompt(prompt); }
    // Forgets every remembered key password (tests).
    static void clearKeyPasswordCache() { TlsSession::clearKeyPasswordCache(); }

    bool isClosed() override;
    wxString connect() override;
    void close() override;
    wxString getPeerCertificateInfo() override;
    void releaseSSL() override;
    int getLastSSLError() override { return tls ? tls->lastError() : 0; }
    int32_t recv(uint8_t* buffer, uint32_t n) override;
    int32_t recvSome(uint8_t* buffer, uint32_t n) override;
    int32_t recvSSL(uint8_t* buffer, uint32_t n) override;
    int32_t send(const uint8_t* buffer, uint32_t n) override;
    int32_t sendSSL(const uint8_t* buffer, uint32_t n) override;
    int getPeerName(sockaddr* address, socklen_t* length) override;
    bool canSendParts() const override { return !isSecure(); }
    bool canReadAhead() const override { return !isSecure(); }
    bool hasRoomToSend() override;
    int32_t sendParts(const iovec* parts, int count) override;

    // The client certificate path for this hub out of a "/General/SSLClientCert"
    // setting: the entry "host:port|path" for this transport's host and port,
    // else the first entry without "|", else "".
    wxString selectAppropriateSSLClientCert(const wxString& setting) {
        return TlsSession::selectClientCert(setting, getHost(), getPort());
    }

protected:
    void closeSocket() override;

private:
    // One wait for the socket; a wakeable wait ends (Woken) once close() ran.
    WaitResult waitForSocket(int fd, short events, int timeoutMs, bool wakeable);
    // A plain transport's connect is over: its wakeable waits are too.
    void dropCloseWake();

    wxString connectPlain();
    // recv with the given flags, retried a while when the system is short of buffers.
    int32_t receive(uint8_t* buffer, uint32_t n, int flags);
    // Connects a TCP socket to the first address of host:port that accepts
    // within 7 s; the socket is left non-blocking.  Returns 0 and the socket,
    // or a negative net error code (-0x52 look-up, -0x42 socket, -0x44
    // connect) with, for a failed look-up, the resolver's text.
    int connectTcp(const wxString& hostText, const wxString& portText, bool plain, UniqueFd* fdOut,
                   wxString* lookupError);
    bool connectWithTimeout(int fd, const sockaddr* address, socklen_t length, int timeoutMs);

    wxString connectSSL();
    void setupPassedInSecureSocket();

    std::atomic<int> socketFd{-1};
    // The TLS session of a secure transport; none for a plain one.
    std::unique_ptr<TlsSession> tls;
    int recvFlags;
    std::atomic<bool> stopping{false};

    Mutex closeMutex;  // close() runs once at a time
    // Signalled by close().  Made by the first wakeable wait, not with the
    // transport: a plain connection needs it only while it connects (it is
    // dropped then) and the offers a refresh makes never wait at all, so a
    // plain hub holds one descriptor, its socket.
    std::unique_ptr<WakeFd> closeWake QV_GUARDED_BY(closeMutex);
    bool closed QV_GUARDED_BY(closeMutex) = false;
};
