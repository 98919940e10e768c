// The transport over a TCP socket, plain or carrying a TLS session (mbed TLS).
//
// Made with no socket (-1) by the finder and the manual list, to be connected
// by connect(); or around a socket a reverse listener accepted, in which case
// a secure transport runs its TLS handshake in the constructor.  This client
// is always the TLS client.
//
// TLS sessions: the socket is non-blocking and every mbed TLS call on the
// session is made under sessionMutex, one call at a time; the waits for
// input or output room are made with poll() outside the lock, together with
// a wake-up descriptor that close() signals.  So the receive thread, the send
// thread and close() never run two library calls on the session at once,
// and close() wakes a blocked read, write, handshake or connect at once.
// TLS 1.2 is the minimum; a hub named by a DNS name must present a
// certificate for that name.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include "core/FdWait.h"
#include "core/Mutex.h"
#include "core/UniqueFd.h"
#include "core/WakeFd.h"
#include "hub/Transport.h"

class KeyPasswordPrompt;

class TCPTransport : public Transport {
public:
    TCPTransport(int socketDescriptor, Application* application, const wxString& host, int port, bool secure);
    ~TCPTransport() override;

    // Nothing to do on this platform; kept for the connection manager.
    static void initializeNetworking() {}
    static void cleanupNetworking() {}

    // Installs the prompt that answers key-password requests (not owned;
    // nullptr = answer "" at once).  Process-wide.
    static void setKeyPasswordPrompt(KeyPasswordPrompt* prompt);
    // Forgets every remembered key password (tests).
    static void clearKeyPasswordCache();

    bool isClosed() override;
    wxString connect() override;
    void close() override;
    wxString getPeerCertificateInfo() override;
    void releaseSSL() override;
    int getLastSSLError() override { return lastSSLError.load(); }
    int32_t recv(uint8_t* buffer, uint32_t n) override;
    int32_t recvSSL(uint8_t* buffer, uint32_t n) override;
    int32_t send(const uint8_t* buffer, uint32_t n) override;
    int32_t sendSSL(const uint8_t* buffer, uint32_t n) override;
    int getPeerName(sockaddr* address, socklen_t* length) override;
    bool canSendParts() const override { return !isSecure(); }
    bool hasRoomToSend() override;
    int32_t sendParts(const iovec* parts, int count) override;

    // The client certificate path for this hub out of a "/General/SSLClientCert"
    // setting: the entry "host:port|path" for this transport's host and port,
    // else the first entry without "|", else "".
    wxString selectAppropriateSSLClientCert(const wxString& setting);

protected:
    void closeSocket() override;

private:
    // One wait for the socket; a wakeable wait ends (Woken) once close() ran.
    WaitResult waitForSocket(int fd, short events, int timeoutMs, bool wakeable);
    int32_t sslTransfer(const std::function<int()>& call, int waitMs, bool retryOnTimeout, int failCode);

    wxString connectPlain();
    // Connects a TCP socket to the first address of host:port that accepts
    // within 7 s; the socket is left non-blocking.  Returns 0 and the socket,
    // or a negative net error code (-0x52 look-up, -0x42 socket, -0x44
    // connect) with, for a failed look-up, the resolver's text.
    int connectTcp(const wxString& hostText, const wxString& portText, bool plain, UniqueFd* fdOut,
                   wxString* lookupError);
    bool connectWithTimeout(int fd, const sockaddr* address, socklen_t length, int timeoutMs);
    int net_connect_timeout(mbedtls_net_context* context, const wxString& hostText, const wxString& portText,
                            int timeoutMs);

    // TLS set-up.
    bool initSSL(wxString* error);
    bool loadClientKey(const wxString& path, wxString* error);
    void promptKeyPassword(char (&buffer)[64]);
    int seedRandomGenerator();
    int configureSession(bool* defaultsFailed);
    int handshake();
    wxString connectSSL();
    void setupPassedInSecureSocket();
    // The one TLS set-up of both kinds of transport: certificates and key,
    // random generator, then the socket (connected out here, or the one
    // handed in), configuration and handshake.  "" or the error text; the
    // library's failures carry `prefix` in front.
    wxString setUpSession(bool connectOut, const wxString& prefix);
    void sendCloseNotify();
    wxString sslErrorText(int code) const;
    void logVerifyFailure();

    std::atomic<int> socketFd{-1};
    // The TLS objects, made only for a secure transport: together they take
    // some 40 KiB (most of it the entropy pool), which a plain transport,
    // and every transport a lookup offers again at a refresh, never needs.
    struct TlsObjects {
        mbedtls_net_context netContext;
        mbedtls_ssl_context sslContext;
        mbedtls_ssl_config sslConfig;
        mbedtls_pk_context privateKey;
        mbedtls_x509_crt clientCertChain;
        mbedtls_x509_crt caChain;
        struct RandomGenerator {
            mbedtls_entropy_context entropy;
            mbedtls_ctr_drbg_context ctrDrbg;
        } randomGenerator;
    };
    std::unique_ptr<TlsObjects> tls;
    std::atomic<int> lastSSLError{0};
    int recvFlags;
    std::atomic<bool> stopping{false};

    bool sslInitialised = false;     // the TLS members were initialised
    bool haveClientCert = false;     // clientCertChain/privateKey were loaded
    std::atomic<bool> sessionReady{false};  // the handshake succeeded
    std::atomic<int> tlsFd{-1};      // the descriptor the session runs on
    Mutex sessionMutex;              // one mbed TLS call on the session at a time
    WakeFd closeWake;                // signalled by close()
    Mutex closeMutex;                // close() runs once at a time
    bool closed QV_GUARDED_BY(closeMutex) = false;
    bool released = false;
};
