#include "core/sys/FdWait.h"

#include <poll.h>

#include <cerrno>
#include <chrono>

namespace {

// Milliseconds left until deadline, never negative; -1 stays "no limit".
int remainingMs(int timeoutMs, std::chrono::steady_clock::time_point deadline) {
    if (timeoutMs < 0) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

WaitResult waitFd(int fd, short events, int wakeFd, int timeoutMs, short* revents) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    struct pollfd fds[2];
    fds[0] = {fd, events, 0};
    fds[1] = {wakeFd, POLLIN, 0};
    const nfds_t count = wakeFd >= 0 ? 2 : 1;
    for (;;) {
        const int r = ::poll(fds, count, remainingMs(timeoutMs, deadline));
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    struct pollfd p = {wakeFd, POLLIN, 0};
    for (;;) {
        // poll() with no descriptor (-1 is ignored) is a plain sleep.
        const int r = ::poll(&p, 1, remainingMs(timeoutMs, deadline));
        if (r < 0 && errno == EINTR) continue;
        return !(r > 0 && (p.revents & POLLIN));
    }
}
