// A listening socket on a free port of 127.0.0.1 that hands out the sockets
// it accepts (to build transports around, as the reverse listeners do).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace qvtest {

class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 1) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address_.sin_family = AF_INET;
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof address_;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_) == 0 && ::listen(fd_, backlog) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &len) == 0)
            port_ = ntohs(address_.sin_port);
    }
    ~LoopbackListener() { close(fd_); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // 0 when the listener could not be set up.
    uint16_t port() const { return port_; }
    const sockaddr_in& address() const { return address_; }
    int accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    sockaddr_in address_{};
};

// A listener on 127.0.0.1 whose accept queue is full, so that a further
// connect is never answered (its SYN is dropped).
class UnansweringListener {
public:
    UnansweringListener() : listener_(0) {
        for (int i = 0; i < 3; ++i) {
            int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<const sockaddr*>(&listener_.address()), sizeof(sockaddr_in));
            fillers_.push_back(c);
        }
    }
    ~UnansweringListener() {
        for (int c : fillers_) close(c);
    }
    int port() const { return listener_.port(); }

private:
    LoopbackListener listener_;
    std::vector<int> fillers_;
};

}  // namespace qvtest
