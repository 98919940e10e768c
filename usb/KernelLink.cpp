/*
 * Accepts USB/IP connections on an abstract unix socket and gives each one a worker that runs the
 * supplied serve callback. connectEnd makes the opposite end: it binds a fresh name and connects
 * to the listener, so the accepted connection carries that name as peerName. When serve returns,
 * runWorker closes the descriptor under sendMutex and only then calls ended. Reads belong to the
 * connection's worker, while sendWhole needs sendMutex held. start comes before connectEnd, and
 * stop ends the listener before it cuts and joins the workers.
 */
#include "usb/KernelLink.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <system_error>

#include <wx/log.h>

#include "core/sys/ErrnoText.h"

namespace {

constexpr int ListenBacklog = 5;
constexpr int SendTimeoutSeconds = 10;

// The listener's address: the name with its first byte replaced by NUL (the
// abstract namespace), length = family field + name bytes.
socklen_t listenerAddress(const std::string& name, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // The length counts no terminating NUL, since each byte of an abstract name is significant.
    // "usbip_local" gives 11 name bytes after the family field, the first overwritten with NUL; a
    // name longer than sun_path is cut.
    const size_t n = std::min(name.size(), sizeof address->sun_path);
    std::memcpy(address->sun_path, name.data(), n);
    address->sun_path[0] = '\0';
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n);
}

// The abstract name in an address of `length` bytes ("" for none).
std::string abstractName(const sockaddr_un& address, socklen_t length) {
    // The name keeps its leading NUL, so it is built from pointer and length; read as a C string
    // it would come out empty.
    const size_t header = offsetof(sockaddr_un, sun_path);
    if (length <= header) return std::string();
    return std::string(address.sun_path, std::min<size_t>(length - header, sizeof address.sun_path));
}

// Binds fd to a fresh abstract name that the system picks (autobind) and
// returns it; "" when it cannot be had.
std::string bindToFreshName(int fd) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Passing the length of the family field alone is what makes Linux choose the name;
    // getsockname then reads it back.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(sa_family_t)) != 0) return std::string();
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::string();
    return abstractName(address, length);
}

}  // namespace

bool KernelLink::start() {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        wxLogError("Creating socket for unix domain server, error %lu (%s)", errnoNumber(), errnoText());
        return false;
    }
    sockaddr_un address;
    const socklen_t length = listenerAddress(listenerName_, &address);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
        wxLogError("bind unix domain socket server, error %lu (%s)", errnoNumber(), errnoText());
        return false;
    }
    if (::listen(fd.get(), ListenBacklog) != 0) {
        wxLogError("listen unix domain socket server, error %lu (%s)", errnoNumber(), errnoText());
        return false;
    }
    listenSocket_ = std::move(fd);
    stopping_ = false;
    listener_ = Thread(threadkind::KernelListener, &KernelLink::listen, this);
    return true;
}

void KernelLink::stop() {
    if (listener_.joinable()) {
        // shutdown() wakes the blocked accept; the descriptor is closed after
        // the thread has ended, so its number cannot be reused under it.
        stopping_ = true;
        ::shutdown(listenSocket_.get(), SHUT_RDWR);
        listener_.join();
    }
    listenSocket_.reset();
    // The kernel closes each device's connection on detach; a connection it
    // kept (a detach that failed) is shut down here, so no worker waits for
    // ever.
    workers_.forEach([this](std::shared_ptr<KernelConnection>& connection) {
        // The test and the shutdown share the mutex that runWorker closes under, so the number
        // cannot be reused between them. shutdown only wakes the worker's blocked receive; the
        // worker still closes the descriptor itself.
        MutexLock lock(sendMutex);
        if (!connection->closed()) ::shutdown(connection->fd.get(), SHUT_RDWR);
    });
    workers_.joinAll();
}

void KernelLink::listen() {
    for (;;) {
        sockaddr_un peerAddress{};
        socklen_t peerAddressLength = sizeof peerAddress;
        UniqueFd fd(::accept4(listenSocket_.get(), reinterpret_cast<sockaddr*>(&peerAddress), &peerAddressLength,
                              SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (stopping_.load()) return;
            wxLogError("accept unix domain socket server failed, error %lu (%s)", errnoNumber(), errnoText());
            return;
        }
        // Only this process hands sockets to the kernel; any other peer of
        // the abstract name is turned away.
        ucred peer{};
        socklen_t peerLength = sizeof peer;
        // connectEnd runs in this process, so its pid is the one recorded at connect. A refused
        // socket closes when fd leaves scope.
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 || peer.pid != ::getpid()) {
            wxLogWarning("USB/IP listener: refused a connection from process %ld", static_cast<long>(peer.pid));
            continue;
        }
        // A write that the other end does not drain fails after 10 seconds instead of keeping
        // sendMutex, which the writers of other connections need as well.
        timeval timeout{SendTimeoutSeconds, 0};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        try {
            // If no thread can be had, only this connection is lost: the exception is caught here
            // and the listener goes on accepting.
            workers_.start(
                std::make_shared<KernelConnection>(std::move(fd), abstractName(peerAddress, peerAddressLength)),
                [this](std::shared_ptr<KernelConnection>& connection) { runWorker(connection); });
        } catch (const std::system_error& e) {
            wxLogError("USB/IP listener: no thread for a kernel connection, it is closed (%s)", e.what());
        }
    }
}

void KernelLink::runWorker(const std::shared_ptr<KernelConnection>& connection) {
    serve_(connection);
    {
        // The close waits for a reply in progress. ended_ runs after the mutex is released and can
        // still read peerName, which outlives the descriptor.
        MutexLock lock(sendMutex);
        connection->fd.reset();
    }
    ended_(*connection);
}

UniqueFd KernelLink::connectEnd(std::string* name) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        wxLogError("socket create failed, error %lu (%s)", errnoNumber(), errnoText());
        return fd;
    }
    *name = bindToFreshName(fd.get());
    sockaddr_un listener;
    const socklen_t length = listenerAddress(listenerName_, &listener);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&listener), length) != 0) {
        wxLogError("connect failed, error %lu (%s)", errnoNumber(), errnoText());
        fd.reset();
    }
    return fd;
}

ssize_t KernelLink::readFully(int fd, void* buffer, size_t n) {
    uint8_t* p = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    errno = 0;
    while (got < n) {
        // MSG_WAITALL can still return early, for instance after a signal, so the loop asks for
        // the rest. Of 48 wanted bytes, 20 followed by the end of the stream give 20 with errno 0.
        ssize_t r = ::recv(fd, p + got, n - got, MSG_WAITALL);
        if (r < 0) {
            if (errno == EINTR) continue;
            return got == 0 ? -1 : static_cast<ssize_t>(got);
        }
        if (r == 0) {
            errno = 0;
            break;
        }
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

ssize_t KernelLink::readBuffered(KernelConnection& connection, void* buffer, size_t n) {
    KernelConnection::ReadAhead& ahead = connection.readAhead;
    uint8_t* p = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    errno = 0;
    while (got < n) {
        // Bytes from begin up to end are received but not yet handed out. If 148 bytes arrive at
        // once, a read of 48 leaves begin at 48 and end at 148, and a following read of 100 needs
        // no system call.
        if (ahead.begin < ahead.end) {
            const size_t take = std::min(n - got, ahead.end - ahead.begin);
            std::memcpy(p + got, ahead.bytes.data() + ahead.begin, take);
            ahead.begin += take;
            got += take;
            continue;
        }
        ahead.begin = ahead.end = 0;
        if (n - got >= KernelConnection::ReadAhead::Size) {
            // Nothing to gain from the read-ahead: straight into the buffer.
            const ssize_t r = readFully(connection.fd.get(), p + got, n - got);
            if (r < 0) return got == 0 ? -1 : static_cast<ssize_t>(got);
            got += static_cast<size_t>(r);
            break;  // the whole rest, or the end of the stream (errno says which)
        }
        // Without MSG_WAITALL this returns as soon as something is there; waiting for a full 2048
        // bytes could block on requests the kernel has not sent.
        const ssize_t r = ::recv(connection.fd.get(), ahead.bytes.data(), ahead.bytes.size(), 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return got == 0 ? -1 : static_cast<ssize_t>(got);
        }
        if (r == 0) {
            errno = 0;
            break;
        }
        ahead.end = static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

bool KernelLink::readExact(KernelConnection& connection, void* buffer, size_t n, const char* failText,
                           const char* partialText) {
    // Dropped bytes are still consumed, so the next read starts at the next item of the stream.
    std::vector<uint8_t> dropped;
    if (!buffer) {
        dropped.resize(n);
        buffer = dropped.data();
    }
    const ssize_t r = readBuffered(connection, buffer, n);
    if (r == static_cast<ssize_t>(n)) return true;
    if (r < 0)
        wxLogError(failText, errnoNumber(), errnoText());
    else
        wxLogError(partialText, errnoNumber(), errnoText());
    return false;
}

bool KernelLink::sendWhole(KernelConnection& connection, std::vector<iovec> iov, const char* failText,
                           const char* partialText) {
    if (connection.closed()) return false;
    size_t index = 0;
    while (index < iov.size()) {
        msghdr msg{};
        msg.msg_iov = &iov[index];
        // Linux refuses more than IOV_MAX parts in one call; a longer list goes out over several
        // rounds.
        msg.msg_iovlen = std::min<size_t>(iov.size() - index, IOV_MAX);
        errno = 0;
        ssize_t r = ::sendmsg(connection.fd.get(), &msg, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR) continue;
            wxLogError(failText, errnoNumber(), errnoText());
            return false;
        }
        if (r == 0) {
            if (errno != 0) wxLogError(partialText, errnoNumber(), errnoText());
            return false;
        }
        size_t sent = static_cast<size_t>(r);
        // Steps over the parts sent in full, empty ones included. With parts of 48 and 100 bytes
        // and 60 sent, the first is done and the second goes on at byte 12 with 88 left.
        while (index < iov.size() && sent >= iov[index].iov_len) {
            sent -= iov[index].iov_len;
            ++index;
        }
        if (index < iov.size()) {
            iov[index].iov_base = static_cast<uint8_t*>(iov[index].iov_base) + sent;
            iov[index].iov_len -= sent;
        }
    }
    return true;
}
