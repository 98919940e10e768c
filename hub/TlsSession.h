// One TLS session of a hub transport, this client always the TLS client:
// the client certificate, its key and key password, the CA, the set-up over
// a socket connected out or handed in by a listener, the read, write and
// close-notify loops, the peer certificate text.  The library (mbed TLS)
// stays behind this header; TCPTransport owns one session when it is
// secure and does the plain socket work itself.
//
// Threads: the set-up runs on the thread that connects (a connection's
// connect thread, or a listener's handshake worker); afterwards the receive
// and send threads read and write while close() sends the close-notify.
// Every library call on the session is made under the session's own lock,
// one at a time; the waits for input or output room run outside it through
// the owner's wait, which the owner's close() ends at once.  TLS 1.2 is the
// minimum; a hub named by a DNS name must present a certificate for that
// name.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <wx/string.h>

#include "core/sys/FdWait.h"
#include "core/sys/Mutex.h"
#include "core/sys/UniqueFd.h"

class Application;
class KeyPasswordPrompt;

class TlsSession {
public:
    // The owner's wait for its socket; a wakeable one ends (Woken) once the
    // owner is closing.
    using SocketWait = std::function<WaitResult(int fd, short events, int timeoutMs, bool wakeable)>;
    // Connects a TCP socket out: 0 and the socket, or a negative library
    // network error code.
    using Connector = std::function<int(UniqueFd* fd)>;

    // `stopping` is the owner's stop request, read before every library call.
    TlsSession(Application* application, const wxString& host, int port, SocketWait wait,
               const std::atomic<bool>& stopping);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Installs the prompt that answers key-password requests (not owned;
    // nullptr = answer "" at once).  Process-wide.
    static void setKeyPasswordPrompt(KeyPasswordPrompt* prompt);
    // Forgets every remembered key password (tests).
    static void clearKeyPasswordCache();

    // The one set-up of both kinds of transport: certificates and key,
    // random generator, then the socket (connected out through `connectOut`,
    // or `handedInFd` when it is null), configuration and handshake.  "" or
    // the error text; the library's failures carry `prefix` in front.
    wxString setUp(const Connector& connectOut, int handedInFd, const wxString& prefix);

    // One read or write on the session: the bytes moved, 0 when the owner is
    // stopping, or a negative library code (errno set as the socket left it).
    int32_t read(uint8_t* buffer, uint32_t n);
    int32_t write(const uint8_t* buffer, uint32_t n);
    // Sends the close-notify, waiting at most a second for room.
    void sendCloseNotify();
    // The peer's certificate in one line; "" before the handshake.
    wxString peerCertificateInfo();
    // Frees every library object; a socket handed in is left open for its
    // owner to close.  The session cannot be used again.
    void release(int handedInFd);

    // The descriptor the session runs on; -1 when none.
    int fd() const { return sessionFd.load(); }
    int lastError() const { return lastSSLError.load(); }

    // The client certificate path for the hub at host:port out of a
    // "/General/SSLClientCert" setting: the entry "host:port|path" for it,
    // else the first entry without "|", else "".
    static wxString selectClientCert(const wxString& setting, const wxString& host, int port);

private:
    struct Library;  // the mbed TLS objects

    bool initSSL(wxString* error);
    bool loadClientKey(const wxString& path, wxString* error);
    int configureSession(bool* defaultsFailed);
    int handshake();
    // Connects out through the connector and puts the socket under the
    // session; 0 or a negative library code.
    int net_connect_timeout(const Connector& connectOut);
    int32_t transfer(const std::function<int()>& call, int waitMs, bool retryOnTimeout, int failCode);
    void logVerifyFailure();
    wxString errorText(int code) const;

    Application* const application;
    const wxString host;
    const int port;
    const SocketWait wait;
    const std::atomic<bool>& stopping;

    // One library call on the session at a time.  The objects are touched
    // without it only during the set-up, before any other thread uses them.
    Mutex sessionMutex;
    std::unique_ptr<Library> library;
    bool initialised = false;        // the library objects are initialised
    bool haveClientCert = false;     // a client certificate and key were loaded
    std::atomic<bool> ready{false};  // the handshake succeeded
    std::atomic<int> sessionFd{-1};
    std::atomic<int> lastSSLError{0};
};
