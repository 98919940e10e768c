/*
 * Carries one TLS client session over a socket with Mbed TLS. setUp() loads the certificates and
 * key, seeds the random generator, connects or takes a socket handed in, configures the session
 * and runs the handshake; ready then opens read() and write(). Handshake, reads and writes call
 * the library under sessionMutex on a non-blocking socket and wait outside it through the owner's
 * wait function, so one thread can read while another writes. release() frees the library's
 * objects once. The password cache and the prompt are shared by all sessions of the process.
 */
#include "hub/TlsSession.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <wx/log.h>

#include "core/Application.h"
#include "core/config/Settings.h"
#include "hub/TlsSupport.h"
#include "hub/KeyPasswordPrompt.h"

namespace {

// Longest silence a handshake waits through before it gives up.
constexpr int HandshakeSilenceMs = 5000;
// A waiting read wakes at this interval to look at the stop request, even
// though close() wakes it at once.
constexpr int ReadWaitMs = 5000;
// Longest time close() spends getting the close-notify out.
constexpr int CloseNotifyMs = 1000;

// Atomic because sessions on several threads may read it while it is being replaced. The prompt is
// not owned and has to outlive any question put to it.
std::atomic<KeyPasswordPrompt*> keyPasswordPrompt{nullptr};

// Certificate path -> the password that last opened its key.
struct KeyPasswordCache {
    Mutex mutex;
    std::map<wxString, wxString> passwords QV_GUARDED_BY(mutex);
};
KeyPasswordCache& keyPasswordCache() {
    static KeyPasswordCache cache;
    return cache;
}

// The messages write the sign themselves, as -0x%04x, and need the magnitude: -80 becomes 80 and
// prints as -0x0050.
unsigned absCode(int code) { return code < 0 ? static_cast<unsigned>(-code) : static_cast<unsigned>(code); }

// A host written as a numeric IPv4 or IPv6 address (not a DNS name).
bool isNumericHost(const wxString& host) {
    std::string h(host.utf8_str());
    const size_t zone = h.find('%');
    // inet_pton() takes no zone suffix, so a scoped IPv6 address is cut off at its '%' first.
    if (zone != std::string::npos) h.erase(zone);
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

}  // namespace

// The library's objects, made only for a secure transport: together they
// take some 40 KiB (most of it the entropy pool), which a plain transport,
// and every transport a lookup offers again at a refresh, never needs.
struct TlsSession::Library {
    mbedtls_net_context netContext;
    mbedtls_ssl_context sslContext;
    // The session keeps a pointer to this configuration, which points on to the key, the chains
    // and the generator, so these objects must stay at their addresses while the session lives.
    mbedtls_ssl_config sslConfig;
    mbedtls_pk_context privateKey;
    mbedtls_x509_crt clientCertChain;
    mbedtls_x509_crt caChain;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context ctrDrbg;
};

TlsSession::TlsSession(Application* application_, const wxString& host_, int port_, SocketWait wait_,
                       const std::atomic<bool>& stopping_)
    : application(application_),
      host(host_.Clone()),
      port(port_),
      wait(std::move(wait_)),
      stopping(stopping_),
      library(std::make_unique<Library>()) {
    // Every object is initialised before any step of setUp() can fail, so release() can free them
    // all however far it got.
    mbedtls_net_init(&library->netContext);
    mbedtls_ssl_init(&library->sslContext);
    mbedtls_ssl_config_init(&library->sslConfig);
    mbedtls_pk_init(&library->privateKey);
    mbedtls_x509_crt_init(&library->clientCertChain);
    mbedtls_x509_crt_init(&library->caChain);
    mbedtls_entropy_init(&library->entropy);
    mbedtls_ctr_drbg_init(&library->ctrDrbg);
    initialised = true;
}

// Closes a socket the session connected itself. For one handed in, the owner has to call release()
// with its number beforehand, which turns this call into a no-op.
TlsSession::~TlsSession() { release(-1); }

void TlsSession::setKeyPasswordPrompt(KeyPasswordPrompt* prompt) { keyPasswordPrompt = prompt; }

void TlsSession::clearKeyPasswordCache() {
    KeyPasswordCache& cache = keyPasswordCache();
    MutexLock guard(cache.mutex);
    cache.passwords.clear();
}

wxString TlsSession::errorText(int code) const { return wxString::FromUTF8(tlsErrorText(code)); }

// Looks for the entry written for this hub, then falls back to the first one for any hub. With
// "hubA:9000|a.pem,b.pem", host huba and port 9000, the key "HUBA:9000|" is found at 0, so the
// path starts at 10, ends before the comma at 15 and is "a.pem". Another host matches nothing,
// skips the first entry because of its "|" and gets "b.pem".
wxString TlsSession::selectClientCert(const wxString& setting, const wxString& host, int port) {
    const wxString key = wxString::Format("%s:%u|", host, static_cast<unsigned>(port)).Upper();
    const wxString upper = setting.Upper();
    size_t from = 0;
    while (!key.empty()) {
        size_t at = upper.find(key, from);
        if (at == wxString::npos) break;
        // A match counts only at the start of an entry. In "myhub:9000|x" the key "HUB:9000|" is
        // found at 2, after a Y, and is passed over.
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
    // The start == 0 test admits one pass for an empty setting, which yields "". An empty first
    // entry is taken as well: ",b.pem" gives "".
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

namespace {

// Leaves the answer in buffer, or an empty string when there is no prompt, no answer or one of
// more than 63 bytes. The array reference keeps sizeof at 64.
void promptKeyPassword(char (&buffer)[64]) {
    mbedtls_platform_zeroize(buffer, sizeof buffer);
    KeyPasswordPrompt* prompt = keyPasswordPrompt.load();
    if (!prompt) return;
    wxString answer = prompt->askKeyPassword("GET_SSL_PASSWORD");
    const wxScopedCharBuffer bytes = answer.utf8_str();
    if (bytes.length() + 1 <= sizeof buffer) std::memcpy(buffer, bytes.data(), bytes.length());
    // An entry too long for the buffer counts as no password.
}

}  // namespace

// Parses the key with the remembered password, or with none, and asks again after each password
// error, up to three times, which makes at most four parses. Any other error ends the loop at
// once. The cache lock is not held while parsing or asking, so an open question does not block
// other sessions' use of the cache.
bool TlsSession::loadClientKey(const wxString& path, wxString* error) {
    char password[64] = {};
    {
        KeyPasswordCache& cache = keyPasswordCache();
        MutexLock guard(cache.mutex);
        auto it = cache.passwords.find(path);
        if (it != cache.passwords.end()) {
            const wxScopedCharBuffer bytes = it->second.utf8_str();
            if (bytes.length() + 1 <= sizeof password) std::memcpy(password, bytes.data(), bytes.length());
        }
    }
    int prompts = 0;
    for (;;) {
        mbedtls_pk_free(&library->privateKey);
        mbedtls_pk_init(&library->privateKey);
        // An empty password is passed as nullptr; an enciphered key then gives PASSWORD_REQUIRED
        // and not PASSWORD_MISMATCH.
        int e = mbedtls_pk_parse_keyfile(&library->privateKey, path.utf8_str(), password[0] ? password : nullptr);
        if (e == 0) {
            if (password[0]) {
                KeyPasswordCache& cache = keyPasswordCache();
                MutexLock guard(cache.mutex);
                cache.passwords[path] = wxString::FromUTF8(password);
            }
            mbedtls_platform_zeroize(password, sizeof password);
            haveClientCert = true;
            return true;
        }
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
            *error =
                wxString::Format("Error -0x%04x loading client certificate privatekey (%s) connecting to %s:%d, %s",
                                 absCode(e), path, host, port, errorText(e));
            break;
        }
        promptKeyPassword(password);
        ++prompts;
    }
    mbedtls_platform_zeroize(password, sizeof password);
    return false;
}

// Loads the optional client certificate with its key, then the required CA file. setUp() calls it
// before connecting, so a wrong setting is reported without a connection being made.
bool TlsSession::initSSL(wxString* error) {
    const TlsSettings settings = settingsOf<TlsSettings>(application);
    const wxString& setting = settings.clientCert;
    if (!setting.empty()) {
        const wxString path = selectClientCert(setting, host, port);
        if (path.empty()) {
            *error = wxString::Format("Invalid SSLClientCert path %s", setting);
            return false;
        }
        int e = mbedtls_x509_crt_parse_file(&library->clientCertChain, path.utf8_str());
        // A positive result means that some certificates in the file could not be parsed. It
        // counts as a failure here and for the CA file below.
        if (e != 0) {
            *error = wxString::Format("Error -0x%04x loading client certificate when connecting to %s:%d, %s",
                                      absCode(e), host, port, errorText(e));
            return false;
        }
        // The key is read from the same file as the certificate, so that file has to hold both.
        if (!loadClientKey(path, error)) return false;
    }
    const wxString& caFile = settings.caFile;
    if (caFile.empty()) {
        *error = wxString::Format(
            "You must specify the SSLCAFile in the settings when connecting to %s:%d. In the "
            "client right click USB Hubs->Advanced Settings->Certificate Authority File",
            host, port);
        return false;
    }
    int e = mbedtls_x509_crt_parse_file(&library->caChain, caFile.utf8_str());
    if (e != 0) {
        *error = wxString::Format(
            "Error -0x%04x loading CA certificate when connecting to %s:%d, %s. Double-check "
            "the setting USB Hubs->Advanced Settings->Certificate Authority File",
            absCode(e), host, port, errorText(e));
        return false;
    }
    return true;
}

// Returns 0, or the failing code; *defaultsFailed tells which text applies.
int TlsSession::configureSession(bool* defaultsFailed) {
    *defaultsFailed = false;
    int e = mbedtls_ssl_config_defaults(&library->sslConfig, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                        MBEDTLS_SSL_PRESET_DEFAULT);
    if (e != 0) {
        *defaultsFailed = true;
        return e;
    }
    // Major 3, minor 3 is the protocol's own number for TLS 1.2, so older versions are refused.
    mbedtls_ssl_conf_min_version(&library->sslConfig, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
    mbedtls_ssl_conf_authmode(&library->sslConfig, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_rng(&library->sslConfig, mbedtls_ctr_drbg_random, &library->ctrDrbg);
    mbedtls_ssl_conf_ca_chain(&library->sslConfig, &library->caChain, nullptr);
    mbedtls_ssl_conf_read_timeout(&library->sslConfig, ReadWaitMs);
    if (haveClientCert &&
        (e = mbedtls_ssl_conf_own_cert(&library->sslConfig, &library->clientCertChain, &library->privateKey)) != 0)
        return e;
    // Comes after the configuration is complete, since the library does not allow it to change
    // while a session uses it.
    if ((e = mbedtls_ssl_setup(&library->sslContext, &library->sslConfig)) != 0) return e;
    // A hub named by a DNS name must present a certificate for that name;
    // one named by its address is checked against the CA only.
    if (!isNumericHost(host) && (e = mbedtls_ssl_set_hostname(&library->sslContext, host.utf8_str())) != 0) return e;
    // No timed receive function is given: when the socket has nothing to read, the library returns
    // WANT_READ and the caller does the waiting.
    mbedtls_ssl_set_bio(&library->sslContext, &library->netContext, tlsSendWithoutSignal, mbedtls_net_recv, nullptr);
    return 0;
}

// Repeats the library's handshake until it is done or fails. Each wait gets a fresh 5000 ms, so
// the limit is on silence and not on the whole handshake: a peer that sends something every 4 s
// keeps it going.
int TlsSession::handshake() {
    for (;;) {
        int r;
        {
            MutexLock guard(sessionMutex);
            r = mbedtls_ssl_handshake(&library->sslContext);
        }
        if (r == 0) {
            ready = true;
            return 0;
        }
        WaitResult w;
        if (r == MBEDTLS_ERR_SSL_WANT_READ) w = wait(sessionFd.load(), POLLIN, HandshakeSilenceMs, true);
        else if (r == MBEDTLS_ERR_SSL_WANT_WRITE) w = wait(sessionFd.load(), POLLOUT, HandshakeSilenceMs, true);
        else {
            if (r == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED) logVerifyFailure();
            return r;
        }
        // Wait results become library codes, so that setUp() reports them like the library's own
        // failures; a close() shows as the end of the connection.
        if (w == WaitResult::TimedOut) return MBEDTLS_ERR_SSL_TIMEOUT;
        if (w == WaitResult::Woken) return MBEDTLS_ERR_SSL_CONN_EOF;
        if (w == WaitResult::Failed) return MBEDTLS_ERR_NET_RECV_FAILED;
    }
}

void TlsSession::logVerifyFailure() {
    const uint32_t flags = mbedtls_ssl_get_verify_result(&library->sslContext);
    char info[512] = {};
    mbedtls_x509_crt_verify_info(info, sizeof info, "", flags);
    for (char* p = info; *p; ++p)
        if (*p == '\n') *p = ' ';
    wxLogMessage("Certificate of %s:%d not accepted: %s", host, port, wxString::FromUTF8(info).Trim());
}

int TlsSession::net_connect_timeout(const Connector& connectOut) {
    // The connector waits the same 7 s for every address.
    UniqueFd connected;
    const int r = connectOut(&connected);
    if (r != 0) return r;
    const int fd = connected.release();  // closed with the context by release()
    library->netContext.fd = fd;
    // Stored before stopping is tested. In the opposite order, a close() between the two steps
    // could miss the socket and go unnoticed here as well.
    sessionFd = fd;
    if (stopping.load()) {
        // The owner's close() ran while we connected and may not have seen
        // the socket.
        ::shutdown(fd, SHUT_RDWR);
        return MBEDTLS_ERR_NET_CONNECT_FAILED;
    }
    return 0;
}

// The order matters: settings and random generator come before the socket, and the whole
// configuration before the handshake, which draws on the generator. An empty result means success;
// after a failure the objects are left for release() to free.
wxString TlsSession::setUp(const Connector& connectOut, int handedInFd, const wxString& prefix) {
    // A failing library step: its code, what was being done, the hub.
    auto failed = [&](const char* step, int code) {
        return prefix +
               wxString::Format("Error -0x%04x %s %s:%d, %s", absCode(code), step, host, port, errorText(code));
    };
    wxString error;
    if (!initSSL(&error)) return error;
    int e = mbedtls_ctr_drbg_seed(&library->ctrDrbg, mbedtls_entropy_func, &library->entropy, nullptr, 0);
    if (e != 0) return failed("calling ssl entropy seed when connect to", e);
    if (connectOut) {
        e = net_connect_timeout(connectOut);
        if (e != 0) return failed("calling ssl net connect to", e);
    } else {
        library->netContext.fd = handedInFd;
        sessionFd = handedInFd;
    }
    // Non-blocking: every wait is a poll outside the session lock.
    e = mbedtls_net_set_nonblock(&library->netContext);
    if (e != 0) return failed("setting ssl blocking when connect to", e);
    bool defaultsFailed = false;
    e = configureSession(&defaultsFailed);
    if (e != 0)
        return failed(
            defaultsFailed ? "setting ssl config defaults when connecting to" : "calling ssl setup when connecting to",
            e);
    e = handshake();
    if (e != 0) return failed("during SSL handshake when connecting to", e);
    return wxString();
}

// One TLS read or write: the library call runs under the session lock, the
// wait for the socket outside it, so the other direction is never held up.
int32_t TlsSession::transfer(const std::function<int()>& call, int waitMs, bool retryOnTimeout, int failCode) {
    for (;;) {
        int r;
        int err;
        {
            MutexLock guard(sessionMutex);
            // Tested under the lock before each call. A wait ended by close() leads back here, and
            // the caller gets 0, as at the end of a stream.
            if (stopping.load()) return 0;
            if (!ready.load()) {
                r = MBEDTLS_ERR_SSL_BAD_INPUT_DATA;
                err = ENOTCONN;
            } else {
                // Cleared so that an old value is not reported, and saved below before the
                // unlocking can change it.
                errno = 0;
                r = call();
                err = errno;
            }
        }
        if (r >= 0) return r;
        WaitResult w = WaitResult::Ready;
        if (r == MBEDTLS_ERR_SSL_WANT_READ) w = wait(sessionFd.load(), POLLIN, waitMs, true);
        else if (r == MBEDTLS_ERR_SSL_WANT_WRITE) w = wait(sessionFd.load(), POLLOUT, waitMs, true);
        else if (!(retryOnTimeout && r == MBEDTLS_ERR_SSL_TIMEOUT)) {
            lastSSLError = r;
            errno = r == MBEDTLS_ERR_NET_CONN_RESET ? ECONNRESET : err;
            return r;
        }
        // TimedOut and Woken lead to another pass, which repeats the call or ends on stopping.
        // Writes rely on the repeat, as Mbed TLS wants an unfinished write called again with the
        // same arguments.
        if (w == WaitResult::Failed) {
            lastSSLError = failCode;
            return failCode;
        }
    }
}

int32_t TlsSession::read(uint8_t* buffer, uint32_t n) {
    return transfer([&] { return mbedtls_ssl_read(&library->sslContext, buffer, n); }, ReadWaitMs, true,
                    MBEDTLS_ERR_NET_RECV_FAILED);
}

int32_t TlsSession::write(const uint8_t* buffer, uint32_t n) {
    // The count returned can be below n, since one call sends at most one TLS record; the caller
    // has to send the rest.
    return transfer([&] { return mbedtls_ssl_write(&library->sslContext, buffer, n); }, -1, false,
                    MBEDTLS_ERR_NET_SEND_FAILED);
}

void TlsSession::sendCloseNotify() {
    if (!ready.load()) return;
    using Clock = std::chrono::steady_clock;
    // One deadline covers all rounds: after a wait of 700 ms the next may take about 300 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(CloseNotifyMs);
    for (;;) {
        int r;
        {
            MutexLock guard(sessionMutex);
            r = mbedtls_ssl_close_notify(&library->sslContext);
        }
        if (r != MBEDTLS_ERR_SSL_WANT_WRITE && r != MBEDTLS_ERR_SSL_WANT_READ) return;
        const int left =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0) return;
        // Not wakeable: once stopping is set, a wakeable wait returns at once, and the message
        // would be given up whenever the socket had no room.
        if (wait(sessionFd.load(), r == MBEDTLS_ERR_SSL_WANT_WRITE ? POLLOUT : POLLIN, left, false) !=
            WaitResult::Ready)
            return;
    }
}

wxString TlsSession::peerCertificateInfo() {
    if (!ready.load()) return wxString();
    char buf[1024] = {};
    int r;
    {
        MutexLock guard(sessionMutex);
        // The certificate belongs to the session, so its text is made before the lock is released.
        const mbedtls_x509_crt* peer = mbedtls_ssl_get_peer_cert(&library->sslContext);
        if (!peer) return wxString();
        r = mbedtls_x509_crt_info(buf, sizeof buf, "", peer);
    }
    if (r < 0) return wxString::Format("Error %d getting peer certificate details", r);
    for (char* p = buf; *p; ++p)
        if (*p == '\t' || *p == '\n' || *p == '\r') *p = ' ';
    return wxString::FromUTF8(buf);
}

void TlsSession::release(int handedInFd) {
    if (!initialised) return;
    MutexLock guard(sessionMutex);
    ready = false;
    // Freed ahead of the configuration, key and chains it refers to; likewise the generator goes
    // before the entropy source it draws from.
    mbedtls_ssl_free(&library->sslContext);
    // A socket handed in is closed once, by its owner.
    if (handedInFd >= 0 && library->netContext.fd == handedInFd) library->netContext.fd = -1;
    mbedtls_net_free(&library->netContext);
    sessionFd = -1;
    mbedtls_ssl_config_free(&library->sslConfig);
    mbedtls_pk_free(&library->privateKey);
    mbedtls_x509_crt_free(&library->clientCertChain);
    mbedtls_x509_crt_free(&library->caChain);
    mbedtls_ctr_drbg_free(&library->ctrDrbg);
    mbedtls_entropy_free(&library->entropy);
    initialised = false;
}
