#include "hub/PlainSocket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <wx/log.h>

#include "core/sys/FdWait.h"

int32_t PlainSocket::receive(uint8_t* buffer, uint32_t n, int flags) {
    ssize_t r = 0;
    for (int attempt = 1; attempt <= 16; ++attempt) {
        r = ::recv(socketFd.load(), buffer, n, flags);
        if (r >= 0 || errno != ENOBUFS || attempt == 16) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(333));
        wxLogError("tcp recv unable to allocate buffer, you are running out of resources!");
    }
    return static_cast<int32_t>(r);
}

int32_t PlainSocket::read(uint8_t* buffer, uint32_t n) { return receive(buffer, n, MSG_WAITALL); }

int32_t PlainSocket::readSome(uint8_t* buffer, uint32_t n) { return receive(buffer, n, 0); }

int32_t PlainSocket::write(const uint8_t* buffer, uint32_t n) {
    return static_cast<int32_t>(::send(socketFd.load(), buffer, n, MSG_NOSIGNAL));
}

int32_t PlainSocket::writeParts(const iovec* parts, int count) {
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(parts);
    message.msg_iovlen = static_cast<size_t>(count);
    return static_cast<int32_t>(::sendmsg(socketFd.load(), &message, MSG_NOSIGNAL));
}

bool PlainSocket::hasRoomToSend() {
    // Room means a good part of the send buffer free, as poll reports it.
    const int fd = socketFd.load();
    if (fd < 0 || stopping.load()) return false;
    short revents = 0;
    return waitFd(fd, POLLOUT, -1, 0, &revents) == WaitResult::Ready &&
           (revents & (POLLOUT | POLLERR | POLLHUP)) == POLLOUT;
}

void PlainSocket::shutdown() {
    const int fd = socketFd.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}
