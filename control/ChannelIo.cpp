#include "control/ChannelIo.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace channelio {

std::string errorText(int err) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not be in buffer.
    const char* text = strerror_r(err, buffer, sizeof buffer);
    return text ? std::string(text) : std::string();
}

bool isOwnNode(const struct stat& st, mode_t type) {
    return (st.st_mode & S_IFMT) == type && st.st_uid == geteuid();
}

bool isTrustedServerNode(const struct stat& st, mode_t type) {
    return (st.st_mode & S_IFMT) == type && (st.st_uid == geteuid() || st.st_uid == 0);
}

WaitResult waitFd(int fd, short events, int wakeFd, int timeoutMs, short* revents) {
    struct pollfd fds[2];
    fds[0] = {fd, events, 0};
    fds[1] = {wakeFd, POLLIN, 0};
    const nfds_t count = wakeFd >= 0 ? 2 : 1;
    for (;;) {
        const int r = poll(fds, count, timeoutMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            return WaitResult::Failed;
        }
        if (r == 0) return WaitResult::TimedOut;
        if (count == 2 && (fds[1].revents & POLLIN)) return WaitResult::Woken;
        if (revents) *revents = fds[0].revents;
        if (fds[0].revents & POLLNVAL) {
            errno = EBADF;
            return WaitResult::Failed;
        }
        return WaitResult::Ready;
    }
}

bool pauseUnlessWoken(int wakeFd, int timeoutMs) {
    if (wakeFd < 0) {
        struct timespec ts = {timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
        nanosleep(&ts, nullptr);
        return true;
    }
    struct pollfd p = {wakeFd, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return !(r > 0 && (p.revents & POLLIN));
}

ssize_t writeNoSignal(int fd, const void* data, size_t length) {
    sigset_t pipeOnly, previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    const ssize_t n = write(fd, data, length);
    const int err = errno;
    if (n < 0 && err == EPIPE) {
        // Take the signal this write raised before the mask is restored,
        // unless one was pending already.
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) && !sigismember(&previous, SIGPIPE)) {
            const struct timespec zero = {0, 0};
            sigtimedwait(&pipeOnly, nullptr, &zero);
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = err;
    return n;
}

bool writeAll(int fd, const char* data, size_t length, int wakeFd, int idleLimitMs, bool socket) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = socket ? send(fd, data + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                                 : writeNoSignal(fd, data + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        switch (waitFd(fd, POLLOUT, wakeFd, idleLimitMs)) {
        case WaitResult::Ready:
            break;
        case WaitResult::Woken:
            errno = ECANCELED;
            return false;
        case WaitResult::TimedOut:
            errno = ETIMEDOUT;
            return false;
        case WaitResult::Failed:
            return false;
        }
    }
    return true;
}

}  // namespace channelio
