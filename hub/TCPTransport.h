// The transport over a TCP socket, plain or carrying a TLS session: it
// connects, waits and closes, and reads and writes through its stream, a
// PlainSocket or a TlsSocket (hub/TransportSocket.h).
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

#include <sys/socket.h>

#include <atomic>
#include <memory>

#include "core/sys/FdWait.h"
#include "core/sys/Mutex.h"
#include "core/sys/UniqueFd.h"
#include "core/sys/WakeFd.h"
#include "hub/TlsSession.h"
#include "hub/TlsSocket.h"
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
    // Connects a TCP socket to the first address of host:port that accepts
    // within 7 s; the socket is left non-blocking.  Returns 0 and the socket,
    // or a negative net error code (-0x52 look-up, -0x42 socket, -0x44
    // connect) with, for a failed look-up, the resolver's text.
    int connectTcp(const wxString& hostText, const wxString& portText, bool plain, UniqueFd* fdOut,
                   wxString* lookupError);
    bool connectWithTimeout(int fd, const sockaddr* address, socklen_t length, int timeoutMs);

    wxString connectSSL();
    void setupPassedInSecureSocket();

    // Both before the stream, which holds references to them.
    std::atomic<int> socketFd{-1};
    std::atomic<bool> stopping{false};
    // The TLS socket of a secure transport (also the transport's stream);
    // none for a plain one.
    TlsSocket* tls = nullptr;

    Mutex closeMutex;  // close() runs once at a time
    // Signalled by close().  Made by the first wakeable wait, not with the
    // transport: a plain connection needs it only while it connects (it is
    // dropped then) and the offers a refresh makes never wait at all, so a
    // plain hub holds one descriptor, its socket.
    std::unique_ptr<WakeFd> closeWake QV_GUARDED_BY(closeMutex);
    bool closed QV_GUARDED_BY(closeMutex) = false;
};
