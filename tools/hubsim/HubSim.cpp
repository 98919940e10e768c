/*
 * Plays the hub's end of one connection at a time, with or without TLS, so that a client can be
 * exercised against scripted and deliberately awkward traffic. A session starts from an accepted
 * or an outgoing socket and gets a reader thread, which decodes frames and either hands them to a
 * responder or queues them for the waiting calls. Sends come from the caller's thread or from the
 * reader's automatic replies and meet in one write routine. lifeMutex_ serialises starting and
 * ending sessions, sendMutex_ keeps frames whole, sessionMutex_ guards single TLS calls and mutex_
 * guards the queue and texts. Ending a session wakes and joins the reader before closing the
 * socket.
 */
#include "tools/hubsim/HubSim.h"

#include <pthread.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <ctime>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include "core/sys/ErrnoText.h"
#include "core/sys/FdWait.h"

namespace hubsim {

namespace {

// The limit applies to one wait, not to a whole write: each accepted byte starts it afresh, so a
// slow client that keeps reading does not fail a long send.
constexpr int WriteStallMs = 30000;  // a write that cannot progress for this long fails

// Adds the flag to those already set. Session sockets must not block because TLS reads and writes
// run with sessionMutex_ held; a blocking read there would shut out the sender.
bool setNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The session's send: as mbedtls_net_send but with MSG_NOSIGNAL, so that a
// client that went away fails the write instead of raising SIGPIPE.
int sendNoSignal(void* context, const unsigned char* buffer, size_t length) {
    const int fd = static_cast<mbedtls_net_context*>(context)->fd;
    // endSession sets the descriptor to -1, so a late call gets an error instead of writing to a
    // number that may since belong to another file.
    if (fd < 0) return MBEDTLS_ERR_NET_INVALID_CONTEXT;
    const ssize_t r = ::send(fd, buffer, length, MSG_NOSIGNAL);
    if (r >= 0) return static_cast<int>(r);
    // An interrupted send is reported like a full buffer; the caller then waits for the socket and
    // repeats the call.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return MBEDTLS_ERR_SSL_WANT_WRITE;
    if (errno == EPIPE || errno == ECONNRESET) return MBEDTLS_ERR_NET_CONN_RESET;
    return MBEDTLS_ERR_NET_SEND_FAILED;
}

std::string mbedText(int code) {
    char text[200] = {};
    mbedtls_strerror(code, text, sizeof text);
    return text;
}
}  // namespace

// Holds the long-lived configuration and the per-session ssl context. The configuration keeps
// pointers to the certificate, key and generator beside it, so the object must stay at one address
// while in use; it therefore lives behind a unique_ptr.
struct HubSim::Tls {
    mbedtls_ssl_config config;
    mbedtls_x509_crt cert;
    mbedtls_x509_crt ca;
    mbedtls_pk_context key;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_ssl_context ssl;
    mbedtls_net_context net;
    // True from a successful mbedtls_ssl_setup until endSession; writeAll and closeGracefully
    // check it before they touch ssl.
    bool sessionSetUp = false;

    // Initialises every context before anything can fail, so that the destructor may free them
    // after a set-up that stopped half way.
    Tls() {
        mbedtls_ssl_config_init(&config);
        mbedtls_x509_crt_init(&cert);
        mbedtls_x509_crt_init(&ca);
        mbedtls_pk_init(&key);
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
        mbedtls_ssl_init(&ssl);
        mbedtls_net_init(&net);
    }
    // Frees ssl before the configuration it points to, and the generator before its entropy
    // source. net is left out on purpose: it merely borrows the number of the socket that fd_
    // owns, and mbedtls_net_free would close that descriptor a second time.
    ~Tls() {
        mbedtls_ssl_free(&ssl);
        mbedtls_ssl_config_free(&config);
        mbedtls_x509_crt_free(&cert);
        mbedtls_x509_crt_free(&ca);
        mbedtls_pk_free(&key);
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
    }
};

HubSim::HubSim() = default;

HubSim::~HubSim() { stop(); }

void HubSim::setError(const std::string& e) {
    MutexLock l(mutex_);
    lastError_ = e;
}

std::string HubSim::lastError() const {
    MutexLock l(mutex_);
    return lastError_;
}

std::string HubSim::clientCertificateSubject() const {
    MutexLock l(mutex_);
    return clientSubject_;
}

// Sets the hello that the reader sends when a client hello arrives; nullopt turns this off. The
// setting outlives a session, since startSession does not reset it.
void HubSim::setAutoHello(const std::optional<ServerHelloSpec>& hello) {
    MutexLock l(mutex_);
    autoHello_ = hello;
}

// While paused, the reader leaves incoming bytes in the socket, so a client that goes on sending
// fills the buffers and finds its own writes stalling. The flag carries over to the next session.
void HubSim::pauseReading(bool paused) { paused_ = paused; }

// Builds the whole set-up in a local object and installs it at the end, so a failure leaves tls_
// as it was. Call it before the session starts: startSession looks at tls_ to decide whether to
// shake hands. The role is server even for connections this side opens with connectTo.
bool HubSim::enableTls(const TlsOptions& o) {
    auto t = std::make_unique<Tls>();
    int e;
    // The chain stops at the first failure with its code in e. The certificate parser returns a
    // positive count when some certificates of a file could not be read; the test against 0 treats
    // that as a failure too.
    if ((e = mbedtls_ctr_drbg_seed(&t->drbg, mbedtls_entropy_func, &t->entropy, nullptr, 0)) != 0 ||
        (e = mbedtls_x509_crt_parse_file(&t->cert, o.certFile.c_str())) != 0 ||
        (e = mbedtls_pk_parse_keyfile(&t->key, o.keyFile.c_str(), nullptr)) != 0 ||
        (!o.caFile.empty() && (e = mbedtls_x509_crt_parse_file(&t->ca, o.caFile.c_str())) != 0) ||
        (e = mbedtls_ssl_config_defaults(&t->config, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                         MBEDTLS_SSL_PRESET_DEFAULT)) != 0) {
        setError("TLS set-up failed: " + mbedText(e));
        return false;
    }
    mbedtls_ssl_conf_rng(&t->config, mbedtls_ctr_drbg_random, &t->drbg);
    if ((e = mbedtls_ssl_conf_own_cert(&t->config, &t->cert, &t->key)) != 0) {
        setError("TLS own certificate: " + mbedText(e));
        return false;
    }
    if (!o.caFile.empty()) mbedtls_ssl_conf_ca_chain(&t->config, &t->ca, nullptr);
    // With a required certificate, a client without a valid one fails the handshake. With just a
    // CA file, a certificate is asked for but a missing or unverifiable one is let through. With
    // neither, none is requested and the client subject stays empty.
    mbedtls_ssl_conf_authmode(&t->config, o.requireClientCert ? MBEDTLS_SSL_VERIFY_REQUIRED
                                                              : (o.caFile.empty() ? MBEDTLS_SSL_VERIFY_NONE
                                                                                  : MBEDTLS_SSL_VERIFY_OPTIONAL));
    tls_ = std::move(t);
    return true;
}

// Returns the bound port, or 0 on failure with the reason in lastError. Port 0 lets the system
// choose a free port, which getsockname then reads back. The address must be numeric, so no name
// lookup takes place.
uint16_t HubSim::listen(uint16_t port, const std::string& address) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* list = nullptr;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &list) != 0 || !list) {
        setError("listen failed: " + address + " is not a numeric address");
        return 0;
    }
    UniqueFd fd(::socket(list->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        setError("listen failed: " + errnoString());
        freeaddrinfo(list);
        return 0;
    }
    int one = 1;
    // Lets the same port be bound again while connections of an earlier run are still in
    // TIME_WAIT.
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    const bool ok = bind(fd.get(), list->ai_addr, list->ai_addrlen) == 0 && ::listen(fd.get(), 8) == 0 &&
                    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len) == 0;
    freeaddrinfo(list);
    if (!ok) {
        setError("listen failed: " + errnoString());
        return 0;
    }
    listenFd_ = std::move(fd);
    // The two address families keep the port in different structures, so the family actually bound
    // decides which one to read; the port is in network byte order.
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return port_;
}

void HubSim::wake() { wake_.wake(); }

void HubSim::clearWake() { wake_.clear(); }

// 1 ready, 0 timed out, -1 woken or failed.
int HubSim::pollFor(int fd, short events, int timeoutMs) {
    switch (waitFd(fd, events, wake_.fd(), timeoutMs)) {
    case WaitResult::Ready:
        return 1;
    case WaitResult::TimedOut:
        return 0;
    case WaitResult::Woken:
    case WaitResult::Failed:
        break;
    }
    return -1;
}

// Replaces a running session, if there is one, with the next client. lifeMutex_ is held for the
// whole wait, so closing calls from other threads wait until this one returns.
bool HubSim::acceptClient(std::chrono::milliseconds bound) {
    MutexLock life(lifeMutex_);
    if (!listenFd_) {
        setError("not listening");
        return false;
    }
    if (fd_.valid()) endSession(false);
    // Must follow endSession, which leaves the wake signal set; otherwise the wait below would
    // return -1 at once.
    clearWake();
    if (pollFor(listenFd_.get(), POLLIN, int(bound.count())) != 1) {
        setError("no client connected in time");
        return false;
    }
    UniqueFd fd(::accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) {
        setError("accept failed: " + errnoString());
        return false;
    }
    // The handshake gets the full bound again, so with TLS the call can last about twice the
    // bound.
    return startSession(std::move(fd), bound);
}

bool HubSim::connectTo(const std::string& host, uint16_t port, std::chrono::milliseconds bound) {
    return connectFrom("", host, port, bound);
}

// Tries the resolved addresses in turn until one connects. The bound applies to each address: with
// two that do not answer and a bound of 1000 ms, the call takes about 2000 ms. An empty
// localAddress leaves the source address to the system.
bool HubSim::connectFrom(const std::string& localAddress, const std::string& host, uint16_t port,
                         std::chrono::milliseconds bound) {
    MutexLock life(lifeMutex_);
    if (fd_.valid()) endSession(false);
    clearWake();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) {
        setError("cannot resolve " + host);
        return false;
    }
    UniqueFd fd;
    for (addrinfo* a = list; a; a = a->ai_next) {
        fd.reset(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (!fd) continue;
        if (!localAddress.empty()) {
            addrinfo localHints{};
            localHints.ai_family = a->ai_family;
            localHints.ai_flags = AI_NUMERICHOST;
            addrinfo* local = nullptr;
            // This bound hides the time limit of the same name inside this block; the wait further
            // down uses the limit again.
            const bool bound = getaddrinfo(localAddress.c_str(), nullptr, &localHints, &local) == 0 &&
                               ::bind(fd.get(), local->ai_addr, local->ai_addrlen) == 0;
            if (local) freeaddrinfo(local);
            if (!bound) {
                fd.reset();
                continue;
            }
        }
        if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0) break;
        if (errno == EINPROGRESS && pollFor(fd.get(), POLLOUT, int(bound.count())) == 1) {
            // A writable socket means that the connection attempt has finished, not that it
            // succeeded; SO_ERROR holds the outcome.
            int err = 0;
            socklen_t len = sizeof err;
            if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) break;
        }
        fd.reset();
    }
    freeaddrinfo(list);
    if (!fd) {
        setError("cannot connect to " + host + ":" + std::to_string(port));
        return false;
    }
    return startSession(std::move(fd), bound);
}

// Takes over a connected socket; the caller holds lifeMutex_ and has ended the previous session.
// The state is reset before the reader starts, so frames and end reasons of the last session
// cannot show up in this one.
bool HubSim::startSession(UniqueFd fd, std::chrono::milliseconds bound) {
    int one = 1;
    // Without this the system may gather small writes into one segment, which would undo the
    // one-byte writes of sendSplit.
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setNonBlocking(fd.get());
    fd_ = std::move(fd);
    {
        MutexLock l(mutex_);
        queue_.clear();
        streamEnded_ = false;
        streamEndReason_.clear();
        clientSubject_.clear();
    }
    receivedTotal_ = 0;
    // endSession left this set; a new reader would stop immediately if it stayed so.
    stopReader_ = false;
    if (tls_) {
        // mbedtls_ssl_setup needs a freshly initialised context, and an earlier set-up that failed
        // may have left something in this one.
        mbedtls_ssl_free(&tls_->ssl);
        mbedtls_ssl_init(&tls_->ssl);
        tls_->net.fd = fd_.get();
        int e = mbedtls_ssl_setup(&tls_->ssl, &tls_->config);
        if (e != 0) {
            setError("TLS session set-up: " + mbedText(e));
            // No reader runs yet; endSession copes with that and resets the connection, so the
            // client sees the failure at once.
            endSession(true);
            return false;
        }
        mbedtls_ssl_set_bio(&tls_->ssl, &tls_->net, sendNoSignal, mbedtls_net_recv, nullptr);
        tls_->sessionSetUp = true;
        if (!handshake(bound)) {
            endSession(true);
            return false;
        }
    }
    connected_ = true;
    reader_ = std::thread([this] { readerLoop(); });
    pthread_setname_np(reader_.native_handle(), "hubsim");
    return true;
}

// Drives the non-blocking handshake on the caller's thread, before the reader exists. The deadline
// is fixed at entry, so many small steps cannot stretch the total time.
bool HubSim::handshake(std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        int r = mbedtls_ssl_handshake(&tls_->ssl);
        if (r == 0) break;
        if (r != MBEDTLS_ERR_SSL_WANT_READ && r != MBEDTLS_ERR_SSL_WANT_WRITE) {
            setError("TLS handshake failed: " + mbedText(r));
            return false;
        }
        // The cast drops fractions: with 0.6 ms left the count is 0 and the handshake counts as
        // timed out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 ||
            pollFor(fd_.get(), r == MBEDTLS_ERR_SSL_WANT_READ ? POLLIN : POLLOUT, int(left.count())) != 1) {
            setError("TLS handshake timed out");
            return false;
        }
    }
    if (const mbedtls_x509_crt* peer = mbedtls_ssl_get_peer_cert(&tls_->ssl)) {
        char dn[512] = {};
        if (mbedtls_x509_dn_gets(dn, sizeof dn, &peer->subject) > 0) {
            MutexLock l(mutex_);
            clientSubject_ = dn;
        }
    }
    return true;
}

// Needs lifeMutex_ held, and must not run on the reader thread, which it joins. It also works when
// no reader was started.
void HubSim::endSession(bool reset) {
    // Set before the wake, so that a reader roused by the signal finds the flag and leaves its
    // loop.
    stopReader_ = true;
    wake();
    // Joined before sendMutex_ is taken: the reader may be sending an automatic reply and need
    // that mutex to finish, so the reverse order could deadlock. The wake signal also cuts short a
    // sender's wait.
    if (reader_.joinable()) reader_.join();
    connected_ = false;
    MutexLock w(sendMutex_);
    if (fd_) {
        if (reset) {
            // Lingering for zero seconds turns the close into a reset that discards unsent data.
            // It has to be set before the descriptor is closed.
            linger l{1, 0};
            setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        fd_.reset();
    }
    if (tls_ && tls_->sessionSetUp) {
        MutexLock s(sessionMutex_);
        mbedtls_ssl_free(&tls_->ssl);
        mbedtls_ssl_init(&tls_->ssl);
        tls_->net.fd = -1;
        tls_->sessionSetUp = false;
    }
    // Has no effect on the reason if the reader has already recorded one, such as the client
    // closing first.
    endStream("closed by the simulator");
}

// Ends just the sending direction. The socket and the reader stay, so frames the client still
// sends are received until it closes as well.
void HubSim::closeGracefully() {
    MutexLock life(lifeMutex_);
    if (!fd_.valid()) return;
    {
        // Waits for a send in progress, so the close notice cannot land in the middle of a frame.
        MutexLock w(sendMutex_);
        if (tls_ && tls_->sessionSetUp) {
            // At most 100 tries with waits of up to 100 ms, about 10 seconds, for a client that
            // does not read.
            for (int i = 0; i < 100; ++i) {
                int r;
                {
                    MutexLock s(sessionMutex_);
                    r = mbedtls_ssl_close_notify(&tls_->ssl);
                }
                if (r != MBEDTLS_ERR_SSL_WANT_WRITE && r != MBEDTLS_ERR_SSL_WANT_READ) break;
                if (pollFor(fd_.get(), POLLOUT, 100) < 0) break;
            }
        }
        ::shutdown(fd_.get(), SHUT_WR);
    }
}

void HubSim::closeAbruptly() {
    MutexLock life(lifeMutex_);
    if (fd_.valid()) endSession(true);
}

// Ends the session and the listening; listen can be called again afterwards.
void HubSim::stop() {
    MutexLock life(lifeMutex_);
    if (fd_.valid()) endSession(false);
    listenFd_.reset();
}

// Returns the number of bytes read, 0 at the end of the stream, -1 on an error and -2 when the
// session is being ended. It tries to read before it waits, because TLS may hold decrypted bytes
// that polling the socket would not reveal.
int HubSim::readSome(uint8_t* buf, size_t n) {
    for (;;) {
        if (stopReader_) return -2;
        if (paused_) {
            if (!pauseUnlessWoken(wake_.fd(), 50) && stopReader_) return -2;
            continue;
        }
        int r;
        int err = 0;
        if (tls_) {
            // Held for one non-blocking call and released before the wait below, so a sender can
            // use the session while the reader is idle.
            MutexLock s(sessionMutex_);
            r = mbedtls_ssl_read(&tls_->ssl, buf, n);
            if (r == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) r = 0;
            if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) {
                err = EAGAIN;
                r = -1;
            }
        } else {
            r = int(::recv(fd_.get(), buf, n, 0));
            if (r < 0) err = errno;
        }
        if (r >= 0) return r;
        // Other TLS errors leave err at 0 and so become -1 here; a raw library code cannot be
        // mistaken for one of the special results.
        if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) return -1;
        // Wake every 100 ms to look at the pause flag.
        if (pollFor(fd_.get(), POLLIN, 100) < 0) return -2;
    }
}

HubSim::Io HubSim::readExact(uint8_t* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        int r = readSome(buf + got, n - got);
        if (r == 0) return Io::Closed;
        if (r == -2) return Io::Stopped;
        if (r < 0) return Io::Failed;
        got += size_t(r);
    }
    return Io::Ok;
}

// The first reason wins, so a later close by this side does not hide why the stream really ended.
// startSession clears it.
void HubSim::endStream(const std::string& reason) {
    MutexLock l(mutex_);
    if (!streamEnded_) {
        streamEnded_ = true;
        streamEndReason_ = reason;
    }
    cv_.notify_all();
}

// Body of the reader thread: header, body, decode, dispatch, until the stream ends. Every way out
// records a reason through endStream, which releases waitForStreamEnd.
void HubSim::readerLoop() {
    for (;;) {
        uint8_t head[8];
        Io io = readExact(head, sizeof head);
        if (io != Io::Ok) {
            endStream(io == Io::Closed ? "client closed the stream"
                                       : io == Io::Stopped ? "closed by the simulator" : "read error");
            return;
        }
        ReceivedFrame f;
        f.compressedSize = getLE32(head);
        f.uncompressedSize = getLE32(head + 4);
        // Checked before the allocation, as both sizes come from the wire and could ask for almost
        // 4 GiB.
        if (f.compressedSize > MaxFrameSize || f.uncompressedSize > MaxFrameSize) {
            endStream("oversize frame from the client");
            return;
        }
        // A compressed size of 0 marks a body sent as it is. Sizes 0 and 40 read 40 bytes; sizes
        // 25 and 40 read 25, which decodeFrameBody expands.
        std::vector<uint8_t> body(f.compressedSize ? f.compressedSize : f.uncompressedSize);
        io = body.empty() ? Io::Ok : readExact(body.data(), body.size());
        if (io != Io::Ok) {
            endStream(io == Io::Closed ? "client closed inside a frame" : "read error inside a frame");
            return;
        }
        std::string error;
        if (!decodeFrameBody(f.compressedSize, f.uncompressedSize, body, &f.message, &error)) {
            endStream("corrupt frame from the client: " + error);
            return;
        }
        const uint8_t type = f.message.type();
        std::optional<ServerHelloSpec> hello;
        Responder responder;
        {
            MutexLock l(mutex_);
            // Copied so that it runs without mutex_; it may then send, or call setResponder,
            // without deadlock. It must not close the session, since that would make the reader
            // join itself.
            responder = responder_;
        }
        // A frame the responder accepts is counted but not queued, and gets no automatic reply.
        if (responder && responder(f.message)) {
            ++receivedTotal_;
            continue;
        }
        {
            MutexLock l(mutex_);
            queue_.push_back(f);
            hello = autoHello_;
        }
        // Counted after queueing, so whoever sees the new total does not look for a frame that has
        // yet to be added.
        ++receivedTotal_;
        cv_.notify_all();
        // Silence stops the automatic replies alone; frames are still queued for the waiting
        // calls.
        if (!silent_) {
            if (type == TypeServerPing && answerPings_) {
                const int delay = pingReplyDelayMs_.load();
                // Sleeps on the reader thread, so later frames wait too, and so does an endSession
                // that joins it.
                if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                sendMessage(TypeServerPingAck);
            }
            if (type == TypeClientHello && hello) sendServerHello(*hello);
        }
    }
}

// Writes the whole buffer under sendMutex_, so frames from the reader's replies and from callers
// do not mix. The lock order is sendMutex_, then sessionMutex_. False can mean that part of a
// frame has already gone out; an empty buffer gives true.
bool HubSim::writeAll(const uint8_t* buf, size_t n, bool oneBytePerWrite) {
    MutexLock w(sendMutex_);
    if (!fd_.valid()) return false;
    size_t done = 0;
    while (done < n) {
        // After a TLS call that could not finish, the next round passes the same pointer and
        // length, as mbedTLS requires for a repeated write.
        const size_t chunk = oneBytePerWrite ? 1 : n - done;
        int r;
        bool wantRead = false;
        if (tls_) {
            MutexLock s(sessionMutex_);
            if (!tls_->sessionSetUp) return false;
            r = mbedtls_ssl_write(&tls_->ssl, buf + done, chunk);
            if (r == MBEDTLS_ERR_SSL_WANT_READ) wantRead = true;
            if (r == MBEDTLS_ERR_SSL_WANT_WRITE || r == MBEDTLS_ERR_SSL_WANT_READ) r = -EAGAIN;
        } else {
            r = int(::send(fd_.get(), buf + done, chunk, MSG_NOSIGNAL));
            if (r < 0) r = (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? -EAGAIN : -1;
        }
        if (r > 0) {
            done += size_t(r);
            continue;
        }
        if (r != -EAGAIN) return false;
        // TLS may need to read before it can write, so the wait follows the direction it asked
        // for. sessionMutex_ is free by now and the reader can go on.
        if (pollFor(fd_.get(), wantRead ? POLLIN : POLLOUT, WriteStallMs) != 1) return false;
    }
    return true;
}

bool HubSim::sendMessage(uint8_t type, const std::vector<uint8_t>& payload, uint32_t argument,
                         uint64_t requestId) {
    return sendMessage(SimMessage::make(type, payload, argument, requestId));
}

bool HubSim::sendMessage(const SimMessage& message, const FrameOptions& options) {
    auto frame = encodeFrame(message, options);
    return writeAll(frame.data(), frame.size(), false);
}

void HubSim::setPingReplyDelay(std::chrono::milliseconds delay) {
    // Clamped before narrowing to int: -5 becomes 0 and 9000 becomes 5000. The upper limit also
    // bounds how long the sleeping reader can hold up endSession.
    pingReplyDelayMs_ = static_cast<int>(std::min<long long>(std::max<long long>(delay.count(), 0), 5000));
}

bool HubSim::sendServerHello(const ServerHelloSpec& hello) { return sendMessage(buildServerHello(hello)); }

bool HubSim::sendGetTime() { return sendMessage(TypeGetTime); }

// Joins the encoded frames into one buffer, so the client may find several frames in a single
// read.
bool HubSim::sendCoalesced(const std::vector<SimMessage>& messages, const FrameOptions& options) {
    std::vector<uint8_t> all;
    for (const auto& m : messages) {
        auto f = encodeFrame(m, options);
        all.insert(all.end(), f.begin(), f.end());
    }
    return writeAll(all.data(), all.size(), false);
}

// Sends the frame a byte at a time, so the client has to assemble header and body from fragments;
// under TLS each byte is a record of its own.
bool HubSim::sendSplit(const SimMessage& message, const FrameOptions& options) {
    auto frame = encodeFrame(message, options);
    return writeAll(frame.data(), frame.size(), true);
}

// Sends the bytes without framing, which allows broken headers or incomplete frames.
bool HubSim::sendRaw(const std::vector<uint8_t>& bytes, bool oneBytePerWrite) {
    return writeAll(bytes.data(), bytes.size(), oneBytePerWrite);
}

void HubSim::setResponder(Responder responder) {
    MutexLock l(mutex_);
    responder_ = std::move(responder);
}

// Takes the oldest queued frame. The end of the stream does not shorten the wait, but frames
// queued before it can still be fetched.
std::optional<ReceivedFrame> HubSim::waitForFrame(std::chrono::milliseconds bound) {
    UniqueLock l(mutex_);
    if (!cv_.wait_for(l.native(), bound, [&]() QV_REQUIRES(mutex_) { return !queue_.empty(); })) return std::nullopt;
    ReceivedFrame f = std::move(queue_.front());
    queue_.pop_front();
    return f;
}

// Takes the first message of the type and leaves the others in order: from ping, hello, ping a
// wait for hello leaves both pings. The predicate itself removes the match, while mutex_ is held,
// so no other waiter can take the same message.
std::optional<SimMessage> HubSim::waitForMessage(uint8_t type, std::chrono::milliseconds bound) {
    UniqueLock l(mutex_);
    std::optional<SimMessage> found;
    cv_.wait_for(l.native(), bound, [&]() QV_REQUIRES(mutex_) {
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (it->message.type() == type) {
                found = std::move(it->message);
                queue_.erase(it);
                return true;
            }
        }
        return false;
    });
    return found;
}

size_t HubSim::queuedCount() const {
    MutexLock l(mutex_);
    return queue_.size();
}

// Returns at once if the stream has already ended; false means that it was still open when the
// time ran out.
bool HubSim::waitForStreamEnd(std::chrono::milliseconds bound) {
    UniqueLock l(mutex_);
    return cv_.wait_for(l.native(), bound, [&]() QV_REQUIRES(mutex_) { return streamEnded_; });
}

std::string HubSim::streamEndReason() const {
    MutexLock l(mutex_);
    return streamEndReason_;
}

}  // namespace hubsim
