/*
 * Checks who owns a file node and writes to pipes and sockets without a broken pipe ending the
 * process. writeAll sends through either send or writeNoSignal, and hands over to waitFd whenever
 * the descriptor takes nothing more. Failures come back through errno, so its value is kept across
 * the cleanup calls.
 */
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

bool isOwnNode(const struct stat& st, mode_t type) {
    return (st.st_mode & S_IFMT) == type && st.st_uid == geteuid();
}

bool isTrustedServerNode(const struct stat& st, mode_t type) {
    return (st.st_mode & S_IFMT) == type && (st.st_uid == geteuid() || st.st_uid == 0);
}

ssize_t writeNoSignal(int fd, const void* data, size_t length) {
    sigset_t pipeOnly, previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    const ssize_t n = write(fd, data, length);
    // The signal calls below can change errno, for example sigtimedwait when nothing is pending,
    // so the write's value is saved here and put back at the end.
    const int err = errno;
    if (n < 0 && err == EPIPE) {
        // Take the signal this write raised before the mask is restored,
        // unless one was pending already.
        sigset_t pending;
        sigpending(&pending);
        // If the caller already blocked SIGPIPE, the signal is left pending for it.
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
        // The limit applies to each wait, not to the whole transfer, so a slow reader that keeps
        // taking bytes is not cut off. If 60 of 100 bytes went out, the next round starts at
        // offset 60 with 40 left.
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
