#include "hub/TCPTransport.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <cerrno>

#include <mbedtls/net_sockets.h>
#include <wx/log.h>

#include "core/Application.h"
#include "hub/PlainSocket.h"

namespace {

// Counted per address: a name with three addresses that do not answer takes 3 x 7000 ms = 21 s to
// fail.
constexpr int ConnectTimeoutMs = 7000;

// Reads the flags first so that only O_NONBLOCK changes and the other status flags survive.
bool setBlocking(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

// A host text of 17 characters with ':' at 2, 5, 8, 11 and 14 names a hub by
// its MAC address.
bool isMacAddressText(const wxString& host) {
    // Only the shape is tested: six pairs and five colons make 12 + 5 = 17 characters, and the
    // digits are not looked at.
    if (host.length() != 17) return false;
    for (size_t i : {2, 5, 8, 11, 14})
        if (host[i] != ':') return false;
    return true;
}

}  // namespace

TCPTransport::TCPTransport(int socketDescriptor, Application* app, const wxString& hostText, int portNumber,
                           bool isSecureTransport)
    : Transport(app, hostText, portNumber, isSecureTransport) {
    socketFd = socketDescriptor;
    if (!isSecure()) {
        setSocket(std::make_unique<PlainSocket>(socketFd, stopping));
        return;
    }
    auto wait = [this](int fd, short events, int timeoutMs, bool wakeable) {
        return waitForSocket(fd, events, timeoutMs, wakeable);
    };
    auto socket =
        std::make_unique<TlsSocket>(std::make_unique<TlsSession>(app, hostText, portNumber, wait, stopping), socketFd);
    tls = socket.get();
    setSocket(std::move(socket));
    if (socketDescriptor != -1) setupPassedInSecureSocket();
}

TCPTransport::~TCPTransport() {
    release();
    setSocket(nullptr);  // while the descriptor slot and stop flag it refers to live
}

bool TCPTransport::isClosed() { return socketFd.load() == -1; }

wxString TCPTransport::connect() { return isSecure() ? connectSSL() : connectPlain(); }

WaitResult TCPTransport::waitForSocket(int fd, short events, int timeoutMs, bool wakeable) {
    if (!wakeable) return waitFd(fd, events, -1, timeoutMs);
    int wakeFd = -1;
    {
        // Made and looked at under close()'s lock: a close either came
        // before (stopping is seen here) or finds the descriptor to signal.
        MutexLock guard(closeMutex);
        if (stopping.load()) return WaitResult::Woken;
        if (!closeWake) closeWake = std::make_unique<WakeFd>();
        wakeFd = closeWake->fd();
    }
    return waitFd(fd, events, wakeFd, timeoutMs);
}

void TCPTransport::dropCloseWake() {
    MutexLock guard(closeMutex);
    closeWake.reset();
}

bool TCPTransport::connectWithTimeout(int fd, const sockaddr* address, socklen_t length, int timeoutMs) {
    if (!setBlocking(fd, false)) return false;
    if (::connect(fd, address, length) != 0) {
        if (errno != EINPROGRESS) return false;
        if (waitForSocket(fd, POLLOUT, timeoutMs, true) != WaitResult::Ready) return false;
        // Writable only says that the attempt has ended. SO_ERROR tells how: a refused connection
        // can also poll as ready, with ECONNREFUSED pending.
        int pending = 0;
        socklen_t len = sizeof pending;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0 || pending != 0) return false;
    }
    return true;
}

int TCPTransport::connectTcp(const wxString& hostText, const wxString& portText, bool plain, UniqueFd* fdOut,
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
        // Owned by this pass of the loop, so a failed attempt closes its socket before the next
        // address is tried.
        UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (!fd) {
            result = MBEDTLS_ERR_NET_SOCKET_FAILED;
            continue;
        }
        int one = 1;
        if (plain && setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
            result = MBEDTLS_ERR_NET_SOCKET_FAILED;
            continue;
        }
        if (connectWithTimeout(fd.get(), a->ai_addr, a->ai_addrlen, ConnectTimeoutMs)) {
            *fdOut = std::move(fd);
            result = 0;
            break;
        }
        result = MBEDTLS_ERR_NET_CONNECT_FAILED;
    }
    freeaddrinfo(list);
    // The look-up worked but close() stopped the loop before its first attempt, so this counts as
    // a failed connect and not as an unknown host.
    if (result == MBEDTLS_ERR_NET_UNKNOWN_HOST && stopping.load()) result = MBEDTLS_ERR_NET_CONNECT_FAILED;
    return result;
}

wxString TCPTransport::connectPlain() {
    const wxString portText = wxString::Format("%d", getPort());
    if (isMacAddressText(getHost())) {
        wxLogMessage("Looking up server by MAC not yet supported on this platform");
        return wxString::Format("Error '%s' getaddrinfo failed for %s:%s", "MAC error", getHost(), portText);
    }
    UniqueFd connected;
    wxString lookupError;
    int r = connectTcp(getHost(), portText, true, &connected, &lookupError);
    // Only the connect's own waits are woken by close(); reads and writes
    // are ended by the socket's shutdown.
    dropCloseWake();
    if (r == MBEDTLS_ERR_NET_UNKNOWN_HOST && !lookupError.empty())
        return wxString::Format("Error '%s' getaddrinfo failed for %s:%s", lookupError, getHost(), portText);
    if (r != 0 || !setBlocking(connected.get(), true))
        return wxString::Format("Could not connect to %s:%d", getHost(), getPort());
    const int fd = connected.release();  // closed by closeSocket()
    socketFd = fd;
    if (stopping.load()) {
        // close() ran while we connected and may not have seen the socket.
        ::shutdown(fd, SHUT_RDWR);
        return wxString::Format("Could not connect to %s:%d", getHost(), getPort());
    }
    return wxString();
}

void TCPTransport::close() {
    MutexLock guard(closeMutex);
    stopping = true;
    if (closeWake) closeWake->wake();
    if (closed) return;
    closed = true;
    // The descriptors stay open until release(), after the threads that use
    // them have been joined, so that a number is never reused under them.
    socket().shutdown();
}

void TCPTransport::closeSocket() {
    // The number is taken out of the shared slot first, then closed once.
    UniqueFd closing(socketFd.exchange(-1));
}

// ---------------------------------------------------------------------------
// The TLS session

wxString TCPTransport::connectSSL() {
    const wxString portText = wxString::Format("%d", getPort() & 0xFFFF);
    auto connectOut = [&](UniqueFd* fd) { return connectTcp(getHost(), portText, false, fd, nullptr); };
    return tls->tls().setUp(connectOut, -1, wxString());
}

void TCPTransport::setupPassedInSecureSocket() {
    const wxString error = tls->tls().setUp(nullptr, socketFd.load(), "Reverse SSL ");
    if (!error.empty()) wxLogMessage("%s", error);
}
