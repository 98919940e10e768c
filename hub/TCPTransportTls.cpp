// TCPTransport: the TLS half (mbed TLS).  Certificates and key, the key
// password, connecting out, the handshake over a socket handed in, the read,
// write and close-notify loops on the session, the peer certificate text and
// the release of the TLS objects.
#include "hub/TCPTransport.h"

#include <functional>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

#include <mbedtls/error.h>
#include <wx/log.h>

#include "core/Application.h"
#include "core/Settings.h"
#include "hub/KeyPasswordPrompt.h"

namespace {

// mbedtls_net_send with MSG_NOSIGNAL: a hub that has gone away ends the
// write with an error, never with a SIGPIPE for the whole process.
int sendWithoutSignal(void* context, const unsigned char* buffer, size_t length) {
    // The context is the session's netContext, as given to mbedtls_ssl_set_bio in
    // configureSession.
    const int fd = static_cast<mbedtls_net_context*>(context)->fd;
    if (fd < 0) return MBEDTLS_ERR_NET_INVALID_CONTEXT;
    const ssize_t r = ::send(fd, buffer, length, MSG_NOSIGNAL);
    if (r >= 0) return static_cast<int>(r);
    // A full send buffer or an interrupted call is no failure: WANT_WRITE makes the calling loop
    // wait for room and repeat the library call.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return MBEDTLS_ERR_SSL_WANT_WRITE;
    // Kept apart from other send errors because sslTransfer turns this code back into errno
    // ECONNRESET for its caller.
    if (errno == EPIPE || errno == ECONNRESET) return MBEDTLS_ERR_NET_CONN_RESET;
    return MBEDTLS_ERR_NET_SEND_FAILED;
}

constexpr int TlsConnectTimeoutMs = 7000;
// Longest silence a handshake waits through before it gives up.
constexpr int HandshakeSilenceMs = 5000;
// A waiting read wakes at this interval to look at the stop request, even
// though close() wakes it at once.
constexpr int ReadWaitMs = 5000;
// Longest time close() spends getting the close-notify out.
constexpr int CloseNotifyMs = 1000;

// Borrowed, not owned: a prompt must outlive every connect that may have loaded the pointer, even
// after another one is installed.
std::atomic<KeyPasswordPrompt*> keyPasswordPrompt{nullptr};

// Certificate path -> the password that last opened its key.
struct KeyPasswordCache {
    // Held for a look-up, a store or a clear, but not while the user is being asked, so one open
    // prompt does not hold up the other hubs.
    std::mutex mutex;
    std::map<wxString, wxString> passwords;
};
// Built on first use, which C++ makes thread-safe for a local static, and shared by all transports
// of the process.
KeyPasswordCache& keyPasswordCache() {
    static KeyPasswordCache cache;
    return cache;
}

// The messages print "-0x" and then this magnitude, so -9984 shows as -0x2700. Positive values
// occur too, as the certificate parser returns a count of certificates it could not read.
unsigned absCode(int code) { return code < 0 ? static_cast<unsigned>(-code) : static_cast<unsigned>(code); }

// A host written as a numeric IPv4 or IPv6 address (not a DNS name).
bool isNumericHost(const wxString& host) {
    std::string h(host.utf8_str());
    // inet_pton does not take a zone suffix, so "fe80::1%eth0" is tested as "fe80::1".
    const size_t zone = h.find('%');
    if (zone != std::string::npos) h.erase(zone);
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

// The writes go through a volatile pointer because a plain memset of a buffer that is not read
// again may be optimised away.
void wipe(void* p, size_t n) {
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n--) *v++ = 0;
}

}  // namespace

void TCPTransport::setKeyPasswordPrompt(KeyPasswordPrompt* prompt) { keyPasswordPrompt = prompt; }

// Keys already loaded into a session are not affected; the next loadClientKey starts without a
// password.
void TCPTransport::clearKeyPasswordCache() {
    KeyPasswordCache& cache = keyPasswordCache();
    std::lock_guard<std::mutex> guard(cache.mutex);
    cache.passwords.clear();
}

wxString TCPTransport::sslErrorText(int code) const {
    char buf[255] = {};
    mbedtls_strerror(code, buf, sizeof buf);
    return wxString::FromUTF8(buf);
}

// With "hub1:100|/a.pem,/b.pem", host hub1 on port 100 gets /a.pem and any other hub gets /b.pem.
// Case is ignored because key and setting are both compared in upper case, but the path is cut
// from the original setting and keeps its case.
wxString TCPTransport::selectAppropriateSSLClientCert(const wxString& setting) {
    const wxString key = wxString::Format("%s:%u|", getHost(), static_cast<unsigned>(getPort())).Upper();
    const wxString upper = setting.Upper();
    size_t from = 0;
    while (!key.empty()) {
        size_t at = upper.find(key, from);
        if (at == wxString::npos) break;
        // A match counts only at the start of an entry: the key "B:1|" also occurs inside
        // "AB:1|/x.pem", which belongs to another host.
        if (at == 0 || upper[at - 1] == ',') {
            const size_t start = at + key.length();
            const size_t end = setting.find(',', start);
            wxString path = setting.substr(start, end == wxString::npos ? wxString::npos : end - start);
            wxLogMessage("Using ClientSSLCert at %s", path);
            return path;
        }
        from = at + key.length();
    }
    // No entry for this hub: the first entry for any hub (one without "|").
    // Entries are not trimmed; an empty entry after the last comma does not
    // count.
    size_t start = 0;
    while (start < setting.length() || start == 0) {
        size_t end = setting.find(',', start);
        const wxString entry = setting.substr(start, end == wxString::npos ? wxString::npos : end - start);
        if (entry.find('|') == wxString::npos) {
            wxLogMessage("Using ClientSSLCert at %s", entry);
            return entry;
        }
        if (end == wxString::npos) break;
        start = end + 1;
        if (start >= setting.length()) break;
    }
    return wxString();
}

// The array reference keeps the size known, so sizeof gives 64. An answer of up to 63 bytes fits
// with its terminating zero, which the wipe has already put there; a 64-byte answer leaves the
// buffer empty.
void TCPTransport::promptKeyPassword(char (&buffer)[64]) {
    wipe(buffer, sizeof buffer);
    KeyPasswordPrompt* prompt = keyPasswordPrompt.load();
    if (!prompt) return;
    wxString answer = prompt->askKeyPassword("GET_SSL_PASSWORD");
    const wxScopedCharBuffer bytes = answer.utf8_str();
    if (bytes.length() + 1 <= sizeof buffer) std::memcpy(buffer, bytes.data(), bytes.length());
    // An entry too long for the buffer counts as no password.
}

// Tries the remembered password first, if there is one, and then asks up to three times, so the
// key file is parsed at most four times. On success the key is in tls->privateKey and
// haveClientCert tells configureSession to use it; on failure *error holds the text for the user.
bool TCPTransport::loadClientKey(const wxString& path, wxString* error) {
    char password[64] = {};
    {
        KeyPasswordCache& cache = keyPasswordCache();
        std::lock_guard<std::mutex> guard(cache.mutex);
        auto it = cache.passwords.find(path);
        if (it != cache.passwords.end()) {
            const wxScopedCharBuffer bytes = it->second.utf8_str();
            if (bytes.length() + 1 <= sizeof password) std::memcpy(password, bytes.data(), bytes.length());
        }
    }
    int prompts = 0;
    for (;;) {
        // The parser needs an empty key context, and an earlier pass may have left something in
        // this one.
        mbedtls_pk_free(&tls->privateKey);
        mbedtls_pk_init(&tls->privateKey);
        // An empty password is passed as null, meaning none was given, which is how an encrypted
        // key comes to report "required" instead of "mismatch".
        int e = mbedtls_pk_parse_keyfile(&tls->privateKey, path.utf8_str(), password[0] ? password : nullptr);
        if (e == 0) {
            if (password[0]) {
                KeyPasswordCache& cache = keyPasswordCache();
                std::lock_guard<std::mutex> guard(cache.mutex);
                // Stored only after the password has opened the key, so a wrong answer is not
                // remembered. A remembered password that no longer fits is replaced by the next
                // one that does.
                cache.passwords[path] = wxString::FromUTF8(password);
            }
            wipe(password, sizeof password);
            haveClientCert = true;
            return true;
        }
        // A wrong or missing password can be cured by asking again. Any other error, such as an
        // unreadable file, ends the loop at once.
        if (e == MBEDTLS_ERR_PK_PASSWORD_MISMATCH) {
            wxLogMessage("Invalid password for Client Certificate %s", path);
            if (prompts == 3) {
                *error = wxString::Format("Error: Password incorrect for client certificate %s", path);
                break;
            }
        } else if (e == MBEDTLS_ERR_PK_PASSWORD_REQUIRED) {
            wxLogMessage("Password is required for Client Certificate %s", path);
            if (prompts == 3) {
                *error = wxString::Format("Error, password required for certificate %s, but none provided", path);
                break;
            }
        } else {
            *error = wxString::Format("Error -0x%04x loading client certificate privatekey (%s) connecting to %s:%d, %s",
                                      absCode(e), path, getHost(), getPort(), sslErrorText(e));
            break;
        }
        promptKeyPassword(password);
        ++prompts;
    }
    // Clears the local copy on the failing path; the success path does the same before it returns.
    // The copy in the cache stays until clearKeyPasswordCache().
    wipe(password, sizeof password);
    return false;
}

// Loads the files the session needs into tls. The client certificate is optional and skipped when
// the setting is empty, but the CA file is required, since configureSession demands a verified hub
// certificate.
bool TCPTransport::initSSL(wxString* error) {
    const TlsSettings settings = settingsOf<TlsSettings>(application);
    const wxString& setting = settings.clientCert;
    if (!setting.empty()) {
        const wxString path = selectAppropriateSSLClientCert(setting);
        if (path.empty()) {
            *error = wxString::Format("Invalid SSLClientCert path %s", setting);
            return false;
        }
        int e = mbedtls_x509_crt_parse_file(&tls->clientCertChain, path.utf8_str());
        // A positive result is refused as well: it means that some certificates in the file could
        // not be parsed, even if others were.
        if (e != 0) {
            *error = wxString::Format("Error -0x%04x loading client certificate when connecting to %s:%d, %s",
                                      absCode(e), getHost(), getPort(), sslErrorText(e));
            return false;
        }
        if (!loadClientKey(path, error)) return false;
    }
    const wxString& caFile = settings.caFile;
    if (caFile.empty()) {
        *error = wxString::Format("You must specify the SSLCAFile in the settings when connecting to %s:%d. In the "
                                  "client right click USB Hubs->Advanced Settings->Certificate Authority File",
                                  getHost(), getPort());
        return false;
    }
    int e = mbedtls_x509_crt_parse_file(&tls->caChain, caFile.utf8_str());
    if (e != 0) {
        *error = wxString::Format("Error -0x%04x loading CA certificate when connecting to %s:%d, %s. Double-check "
                                  "the setting USB Hubs->Advanced Settings->Certificate Authority File",
                                  absCode(e), getHost(), getPort(), sslErrorText(e));
        return false;
    }
    return true;
}

// Must succeed before the handshake, which draws its random numbers from this generator. The null
// pointer and 0 mean that no personalisation data is mixed in.
int TCPTransport::seedRandomGenerator() {
    return mbedtls_ctr_drbg_seed(&tls->randomGenerator.ctrDrbg, mbedtls_entropy_func, &tls->randomGenerator.entropy,
                                 nullptr, 0);
}

// Returns 0, or the failing code; *step tells which text applies.
int TCPTransport::configureSession(bool* defaultsFailed) {
    *defaultsFailed = false;
    // Has to run before the other settings, because it fills the whole configuration and would
    // overwrite them.
    int e = mbedtls_ssl_config_defaults(&tls->sslConfig, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                        MBEDTLS_SSL_PRESET_DEFAULT);
    if (e != 0) {
        *defaultsFailed = true;
        return e;
    }
    // Version 3.3 is the protocol's own number for TLS 1.2, so a hub offering only something older
    // is refused.
    mbedtls_ssl_conf_min_version(&tls->sslConfig, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
    // Makes the handshake itself fail when the hub's certificate does not verify, so no data is
    // exchanged with such a hub.
    mbedtls_ssl_conf_authmode(&tls->sslConfig, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_rng(&tls->sslConfig, mbedtls_ctr_drbg_random, &tls->randomGenerator.ctrDrbg);
    mbedtls_ssl_conf_ca_chain(&tls->sslConfig, &tls->caChain, nullptr);
    mbedtls_ssl_conf_read_timeout(&tls->sslConfig, ReadWaitMs);
    if (haveClientCert && (e = mbedtls_ssl_conf_own_cert(&tls->sslConfig, &tls->clientCertChain, &tls->privateKey)) != 0) return e;
    // The context keeps a pointer to the configuration, so sslConfig must stay in place until the
    // context has been freed.
    if ((e = mbedtls_ssl_setup(&tls->sslContext, &tls->sslConfig)) != 0) return e;
    // A hub named by a DNS name must present a certificate for that name;
    // one named by its address is checked against the CA only.
    if (!isNumericHost(getHost()) && (e = mbedtls_ssl_set_hostname(&tls->sslContext, getHost().utf8_str())) != 0)
        return e;
    // The last slot, a receive with its own timeout, stays null. The socket is non-blocking, so a
    // receive with no data gives WANT_READ and the waiting is left to waitForSocket.
    mbedtls_ssl_set_bio(&tls->sslContext, &tls->netContext, sendWithoutSignal, mbedtls_net_recv, nullptr);
    return 0;
}

// Repeats the library call until it finishes, waiting between calls for whichever direction it
// asks for. The silence limit starts anew with each wait, so a slow hub that keeps answering can
// take longer than 5 s in all.
int TCPTransport::handshake() {
    for (;;) {
        int r;
        {
            std::lock_guard<std::mutex> guard(sessionMutex);
            r = mbedtls_ssl_handshake(&tls->sslContext);
        }
        if (r == 0) {
            // From here on sslTransfer, sendCloseNotify and getPeerCertificateInfo will use the
            // session; until then they turn away.
            sessionReady = true;
            return 0;
        }
        Wait w;
        if (r == MBEDTLS_ERR_SSL_WANT_READ)
            w = waitForSocket(tlsFd.load(), POLLIN, HandshakeSilenceMs, true);
        else if (r == MBEDTLS_ERR_SSL_WANT_WRITE)
            w = waitForSocket(tlsFd.load(), POLLOUT, HandshakeSilenceMs, true);
        else {
            if (r == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED) logVerifyFailure();
            return r;
        }
        // The outcomes of a wait become library codes, so callers can format them like any other
        // handshake error. Being woken by close() is reported as the end of the connection.
        if (w == Wait::TimedOut) return MBEDTLS_ERR_SSL_TIMEOUT;
        if (w == Wait::Woken) return MBEDTLS_ERR_SSL_CONN_EOF;
        if (w == Wait::Failed) return MBEDTLS_ERR_NET_RECV_FAILED;
    }
}

void TCPTransport::logVerifyFailure() {
    const uint32_t flags = mbedtls_ssl_get_verify_result(&tls->sslContext);
    char info[512] = {};
    // The library writes one reason per line; they are joined with spaces so that the log gets a
    // single line.
    mbedtls_x509_crt_verify_info(info, sizeof info, "", flags);
    for (char* p = info; *p; ++p)
        if (*p == '\n') *p = ' ';
    wxLogMessage("Certificate of %s:%d not accepted: %s", getHost(), getPort(), wxString::FromUTF8(info).Trim());
}

int TCPTransport::net_connect_timeout(mbedtls_net_context* context, const wxString& hostText,
                                      const wxString& portText, int timeoutMs) {
    (void)timeoutMs;  // connectTcp waits the same 7 s for every address
    int fd = -1;
    int r = connectTcp(hostText, portText, false, &fd, nullptr);
    if (r != 0) return r;
    // From here the context owns the socket. This holds for the failing return below too, where
    // releaseSSL() later closes it.
    context->fd = fd;
    // Published before stopping is tested, so that either close() finds the socket or this thread
    // sees the stop request.
    tlsFd = fd;
    if (stopping.load()) {
        // close() ran while we connected and may not have seen the socket.
        ::shutdown(fd, SHUT_RDWR);
        return MBEDTLS_ERR_NET_CONNECT_FAILED;
    }
    return 0;
}

// Returns an empty text on success. Files and key password come first, so a bad setting is
// reported before the hub is contacted and the hub is not kept waiting while the user types. A
// failure leaves the TLS objects as they are, for releaseSSL() to free.
wxString TCPTransport::connectSSL() {
    wxString error;
    if (!initSSL(&error)) return error;
    int e = seedRandomGenerator();
    if (e != 0)
        return wxString::Format("Error -0x%04x calling ssl entropy seed when connect to %s:%d, %s", absCode(e),
                                getHost(), getPort(), sslErrorText(e));
    const wxString portText = wxString::Format("%d", getPort() & 0xFFFF);
    e = net_connect_timeout(&tls->netContext, getHost(), portText, TlsConnectTimeoutMs);
    if (e != 0)
        return wxString::Format("Error -0x%04x calling ssl net connect to %s:%d, %s", absCode(e), getHost(),
                                getPort(), sslErrorText(e));
    // Non-blocking: every wait is a poll outside the session lock.
    e = mbedtls_net_set_nonblock(&tls->netContext);
    if (e != 0)
        return wxString::Format("Error -0x%04x setting ssl blocking when connect to %s:%d, %s", absCode(e),
                                getHost(), getPort(), sslErrorText(e));
    bool defaultsFailed = false;
    e = configureSession(&defaultsFailed);
    if (e != 0 && defaultsFailed)
        return wxString::Format("Error -0x%04x setting ssl config defaults when connecting to %s:%d, %s",
                                absCode(e), getHost(), getPort(), sslErrorText(e));
    if (e != 0)
        return wxString::Format("Error -0x%04x calling ssl setup when connecting to %s:%d, %s", absCode(e),
                                getHost(), getPort(), sslErrorText(e));
    e = handshake();
    if (e != 0)
        return wxString::Format("Error -0x%04x during SSL handshake when connecting to %s:%d, %s", absCode(e),
                                getHost(), getPort(), sslErrorText(e));
    return wxString();
}

// Takes the same steps as connectSSL, but over a socket that is already open, and logs failures
// because the constructor cannot return them. After a failure sessionReady is still false, so
// later reads and writes end with an error.
void TCPTransport::setupPassedInSecureSocket() {
    wxString error;
    if (!initSSL(&error)) {
        wxLogMessage("%s", error);
        return;
    }
    int e = seedRandomGenerator();
    if (e != 0) {
        wxLogMessage("Reverse SSL Error -0x%04x calling ssl entropy seed when connect to %s:%d, %s", absCode(e),
                     getHost(), getPort(), sslErrorText(e));
        return;
    }
    // The context and socketFd now hold the same number; releaseSSL() compares the two to leave
    // the closing to closeSocket().
    tls->netContext.fd = socketFd.load();
    tlsFd = socketFd.load();
    e = mbedtls_net_set_nonblock(&tls->netContext);
    if (e != 0) {
        wxLogMessage("Reverse SSL Error -0x%04x setting ssl blocking when connect to %s:%d, %s", absCode(e),
                     getHost(), getPort(), sslErrorText(e));
        return;
    }
    bool defaultsFailed = false;
    e = configureSession(&defaultsFailed);
    if (e != 0) {
        if (defaultsFailed)
            wxLogMessage("Reverse SSL Error -0x%04x setting ssl config defaults when connecting to %s:%d, %s",
                         absCode(e), getHost(), getPort(), sslErrorText(e));
        else
            wxLogMessage("Reverse SSL Error -0x%04x calling ssl setup when connecting to %s:%d, %s", absCode(e),
                         getHost(), getPort(), sslErrorText(e));
        return;
    }
    e = handshake();
    if (e != 0)
        wxLogMessage("Reverse SSL Error -0x%04x during SSL handshake when connecting to %s:%d, %s", absCode(e),
                     getHost(), getPort(), sslErrorText(e));
}

// One TLS read or write: the library call runs under the session lock, the
// wait for the socket outside it, so the other direction is never held up.
int32_t TCPTransport::sslTransfer(const std::function<int()>& call, int waitMs, bool retryOnTimeout,
                                  int failCode) {
    // A wait that times out or is woken just starts another pass. After close() that pass finds
    // stopping set and returns 0, which a reader sees as end of stream.
    for (;;) {
        int r;
        int err;
        {
            std::lock_guard<std::mutex> guard(sessionMutex);
            if (stopping.load()) return 0;
            if (!sessionReady.load()) {
                // No handshake has succeeded, or the session was released: fail with ENOTCONN
                // without touching the context.
                r = MBEDTLS_ERR_SSL_BAD_INPUT_DATA;
                err = ENOTCONN;
            } else {
                // Cleared so that an old value is not reported, and saved right after the call,
                // before unlocking or waiting can change it.
                errno = 0;
                // After WANT_WRITE the library expects the same buffer and length again, which
                // holds because the call captures both and they do not change between passes.
                r = call();
                err = errno;
            }
        }
        if (r >= 0) return r;
        Wait w = Wait::Ready;
        // The direction follows what the library asks for, not what the caller wanted: a read may
        // have to send first, and a write may have to receive.
        if (r == MBEDTLS_ERR_SSL_WANT_READ)
            w = waitForSocket(tlsFd.load(), POLLIN, waitMs, true);
        else if (r == MBEDTLS_ERR_SSL_WANT_WRITE)
            w = waitForSocket(tlsFd.load(), POLLOUT, waitMs, true);
        else if (!(retryOnTimeout && r == MBEDTLS_ERR_SSL_TIMEOUT)) {
            lastSSLError = r;
            // The library reports a reset by its own code, so errno is set here for callers that
            // look there.
            errno = r == MBEDTLS_ERR_NET_CONN_RESET ? ECONNRESET : err;
            return r;
        }
        if (w == Wait::Failed) {
            lastSSLError = failCode;
            return failCode;
        }
    }
}

// Can return fewer than n bytes, since one call gives at most the rest of the current record. The
// 5 s wait is no limit on the read: a quiet hub only causes another pass.
int32_t TCPTransport::recvSSL(uint8_t* buffer, uint32_t n) {
    return sslTransfer([&] { return mbedtls_ssl_read(&tls->sslContext, buffer, n); }, ReadWaitMs, true,
                       MBEDTLS_ERR_NET_RECV_FAILED);
}

// The wait of -1 sets no time limit, so a hub that stops reading holds the writer until close().
// Fewer than n bytes may be taken, and the caller has to send the rest.
int32_t TCPTransport::sendSSL(const uint8_t* buffer, uint32_t n) {
    return sslTransfer([&] { return mbedtls_ssl_write(&tls->sslContext, buffer, n); }, -1, false,
                       MBEDTLS_ERR_NET_SEND_FAILED);
}

void TCPTransport::sendCloseNotify() {
    if (!sessionReady.load()) return;
    using Clock = std::chrono::steady_clock;
    // Fixed once for all passes: if the first wait uses 300 ms, the next gets about 700 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(CloseNotifyMs);
    for (;;) {
        int r;
        {
            // Soon available even with a reader active, because the transfer and handshake loops
            // give up the lock before they wait.
            std::lock_guard<std::mutex> guard(sessionMutex);
            r = mbedtls_ssl_close_notify(&tls->sslContext);
        }
        // Success and hard errors both end here, as the connection is about to be shut down
        // anyway.
        if (r != MBEDTLS_ERR_SSL_WANT_WRITE && r != MBEDTLS_ERR_SSL_WANT_READ) return;
        const int left =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0) return;
        // Not wakeable, because close() has already set the stop flag and a wakeable wait would
        // end at once.
        if (waitForSocket(tlsFd.load(), r == MBEDTLS_ERR_SSL_WANT_WRITE ? POLLOUT : POLLIN, left, false) !=
            Wait::Ready)
            return;
    }
}

wxString TCPTransport::getPeerCertificateInfo() {
    if (!isSecure() || !sessionReady.load()) return wxString();
    char buf[1024] = {};
    int r;
    {
        // The certificate belongs to the session, so its text is made before the lock is given up.
        std::lock_guard<std::mutex> guard(sessionMutex);
        const mbedtls_x509_crt* peer = mbedtls_ssl_get_peer_cert(&tls->sslContext);
        if (!peer) return wxString();
        r = mbedtls_x509_crt_info(buf, sizeof buf, "", peer);
    }
    // A text that does not fit into the 1024 bytes gives a negative code, which is shown in place
    // of the details.
    if (r < 0) return wxString::Format("Error %d getting peer certificate details", r);
    for (char* p = buf; *p; ++p)
        if (*p == '\t' || *p == '\n' || *p == '\r') *p = ' ';
    return wxString::FromUTF8(buf);
}

// A second call, or one on a plain transport, does nothing.
void TCPTransport::releaseSSL() {
    if (!isSecure() || !sslInitialised) return;
    std::lock_guard<std::mutex> guard(sessionMutex);
    // Cleared under the lock that sslTransfer holds when it tests the flag, so no later transfer
    // enters the freed context.
    sessionReady = false;
    mbedtls_ssl_free(&tls->sslContext);
    // A socket handed in is closed once, by closeSocket().
    if (tls->netContext.fd == socketFd.load()) tls->netContext.fd = -1;
    // Closes the socket of an outgoing connection; with the number set to -1 it closes nothing.
    mbedtls_net_free(&tls->netContext);
    tlsFd = -1;
    // The configuration points to the key, the certificates and the generator, so it goes after
    // the context that uses it and before the objects it refers to.
    mbedtls_ssl_config_free(&tls->sslConfig);
    mbedtls_pk_free(&tls->privateKey);
    mbedtls_x509_crt_free(&tls->clientCertChain);
    mbedtls_x509_crt_free(&tls->caChain);
    mbedtls_ctr_drbg_free(&tls->randomGenerator.ctrDrbg);
    mbedtls_entropy_free(&tls->randomGenerator.entropy);
    sslInitialised = false;
}
