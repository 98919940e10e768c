// TCPTransport: construction, the plain socket, connecting and closing.  The
// TLS half is in TCPTransportTls.cpp.
#include "hub/TCPTransport.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <wx/log.h>

#include "core/Application.h"

namespace {

constexpr int ConnectTimeoutMs = 7000;

bool setBlocking(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

// A host text of 17 characters with ':' at 2, 5, 8, 11 and 14 names a hub by
// its MAC address.
bool isMacAddressText(const wxString& host) {
    if (host.length() != 17) return false;
    for (size_t i : {2, 5, 8, 11, 14})
        if (host[i] != ':') return false;
    return true;
}

}  // namespace

TCPTransport::TCPTransport(int socketDescriptor, Application* app, const wxString& hostText, int portNumber,
                           bool isSecureTransport)
    : Transport(app, hostText, portNumber, isSecureTransport), recvFlags(MSG_WAITALL) {
    socketFd = socketDescriptor;
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (isSecure()) {
        tls = std::make_unique<TlsObjects>();
        mbedtls_net_init(&tls->netContext);
        mbedtls_ssl_init(&tls->sslContext);
        mbedtls_ssl_config_init(&tls->sslConfig);
        mbedtls_pk_init(&tls->privateKey);
        mbedtls_x509_crt_init(&tls->clientCertChain);
        mbedtls_x509_crt_init(&tls->caChain);
        mbedtls_entropy_init(&tls->randomGenerator.entropy);
        mbedtls_ctr_drbg_init(&tls->randomGenerator.ctrDrbg);
        sslInitialised = true;
        if (socketDescriptor != -1) setupPassedInSecureSocket();
    }
}

TCPTransport::~TCPTransport() {
    release();
    if (wakeFd >= 0) ::close(wakeFd);
}

bool TCPTransport::isClosed() { return socketFd.load() == -1; }

wxString TCPTransport::connect() { return isSecure() ? connectSSL() : connectPlain(); }

TCPTransport::Wait TCPTransport::waitForSocket(int fd, short events, int timeoutMs, bool wakeable) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (wakeable && stopping.load()) return Wait::Woken;
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const nfds_t count = (wakeable && wakeFd >= 0) ? 2 : 1;
        int left = timeoutMs < 0 ? -1
                                 : static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        deadline - Clock::now())
                                                        .count());
        if (timeoutMs >= 0 && left < 0) left = 0;
        int r = ::poll(fds, count, left);
        if (r < 0) {
            if (errno == EINTR) continue;
            return Wait::Failed;
        }
        if (count == 2 && (fds[1].revents & POLLIN)) return Wait::Woken;
        if (fds[0].revents) return Wait::Ready;
        if (r == 0) return Wait::TimedOut;
    }
}

bool TCPTransport::connectWithTimeout(int fd, const sockaddr* address, socklen_t length, int timeoutMs) {
    if (!setBlocking(fd, false)) return false;
    if (::connect(fd, address, length) != 0) {
        if (errno != EINPROGRESS) return false;
        if (waitForSocket(fd, POLLOUT, timeoutMs, true) != Wait::Ready) return false;
        int pending = 0;
        socklen_t len = sizeof pending;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0 || pending != 0) return false;
    }
    return true;
}

int TCPTransport::connectTcp(const wxString& hostText, const wxString& portText, bool plain, int* fdOut,
                             wxString* lookupError) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    if (plain) hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    int g = getaddrinfo(hostText.utf8_str(), portText.utf8_str(), &hints, &list);
    if (g != 0) {
        if (lookupError) *lookupError = wxString::FromUTF8(gai_strerror(g));
        return MBEDTLS_ERR_NET_UNKNOWN_HOST;
    }
    int result = MBEDTLS_ERR_NET_UNKNOWN_HOST;
    // Every address is tried in turn, whatever made the one before it fail.
    for (addrinfo* a = list; a && !stopping.load(); a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            result = MBEDTLS_ERR_NET_SOCKET_FAILED;
            continue;
        }
        int one = 1;
        if (plain && setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
            ::close(fd);
            result = MBEDTLS_ERR_NET_SOCKET_FAILED;
            continue;
        }
        if (connectWithTimeout(fd, a->ai_addr, a->ai_addrlen, ConnectTimeoutMs)) {
            *fdOut = fd;
            result = 0;
            break;
        }
        ::close(fd);
        result = MBEDTLS_ERR_NET_CONNECT_FAILED;
    }
    freeaddrinfo(list);
    if (result == MBEDTLS_ERR_NET_UNKNOWN_HOST && stopping.load()) result = MBEDTLS_ERR_NET_CONNECT_FAILED;
    return result;
}

wxString TCPTransport::connectPlain() {
    const wxString portText = wxString::Format("%d", getPort());
    if (isMacAddressText(getHost())) {
        wxLogMessage("Looking up server by MAC not yet supported on this platform");
        return wxString::Format("Error '%s' getaddrinfo failed for %s:%s", "MAC error", getHost(), portText);
    }
    int fd = -1;
    wxString lookupError;
    int r = connectTcp(getHost(), portText, true, &fd, &lookupError);
    if (r == MBEDTLS_ERR_NET_UNKNOWN_HOST && !lookupError.empty())
        return wxString::Format("Error '%s' getaddrinfo failed for %s:%s", lookupError, getHost(), portText);
    if (r != 0 || !setBlocking(fd, true)) {
        if (fd >= 0) ::close(fd);
        return wxString::Format("Could not connect to %s:%d", getHost(), getPort());
    }
    socketFd = fd;
    if (stopping.load()) {
        // close() ran while we connected and may not have seen the socket.
        ::shutdown(fd, SHUT_RDWR);
        return wxString::Format("Could not connect to %s:%d", getHost(), getPort());
    }
    return wxString();
}

int32_t TCPTransport::recv(uint8_t* buffer, uint32_t n) {
    ssize_t r = 0;
    for (int attempt = 1; attempt <= 16; ++attempt) {
        r = ::recv(socketFd.load(), buffer, n, recvFlags);
        if (r >= 0 || errno != ENOBUFS || attempt == 16) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(333));
        wxLogError("tcp recv unable to allocate buffer, you are running out of resources!");
    }
    return static_cast<int32_t>(r);
}

int32_t TCPTransport::send(const uint8_t* buffer, uint32_t n) {
    return static_cast<int32_t>(::send(socketFd.load(), buffer, n, MSG_NOSIGNAL));
}

bool TCPTransport::hasRoomToSend() {
    // A TLS write may need to wait for the peer; only a plain socket that
    // reports room (a good part of its send buffer free) qualifies.
    const int fd = socketFd.load();
    if (isSecure() || fd < 0 || stopping.load()) return false;
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLOUT | POLLERR | POLLHUP)) == POLLOUT;
}

int32_t TCPTransport::sendParts(const iovec* parts, int count) {
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(parts);
    message.msg_iovlen = static_cast<size_t>(count);
    return static_cast<int32_t>(::sendmsg(socketFd.load(), &message, MSG_NOSIGNAL));
}

int TCPTransport::getPeerName(sockaddr* address, socklen_t* length) {
    const int fd = isSecure() ? tlsFd.load() : socketFd.load();
    if (fd < 0) return -1;
    return getpeername(fd, address, length) == 0 ? 0 : -1;
}

void TCPTransport::close() {
    std::lock_guard<std::mutex> guard(closeMutex);
    stopping = true;
    if (wakeFd >= 0) {
        uint64_t one = 1;
        ssize_t ignored = ::write(wakeFd, &one, sizeof one);
        (void)ignored;
    }
    if (closed) return;
    closed = true;
    if (isSecure()) sendCloseNotify();
    // The descriptors stay open until release(), after the threads that use
    // them have been joined, so that a number is never reused under them.
    const int plainFd = socketFd.load();
    const int secureFd = tlsFd.load();
    if (plainFd >= 0) ::shutdown(plainFd, SHUT_RDWR);
    if (secureFd >= 0 && secureFd != plainFd) ::shutdown(secureFd, SHUT_RDWR);
}

void TCPTransport::closeSocket() {
    const int fd = socketFd.exchange(-1);
    if (fd >= 0) ::close(fd);
}
