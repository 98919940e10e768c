#include "control/IPCClient.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "control/ChannelIo.h"
#include "core/sys/UniqueFd.h"

using channelio::isTrustedServerNode;

namespace {

// Atomic, so the mode can be set on one thread while another sends a request. Pipes are used until
// it is set.
std::atomic<bool> gUseSocket{false};

constexpr size_t kChunk = 512;
constexpr int kAnswerWaitMs = 4000;
// Empty reads in a row (each after a wait that said there was more) that
// end the answer.
constexpr int kMaxEmptyReads = 5;
// The socket answer ends when the server closes; a server silent this long
// is given up.
constexpr int kSocketAnswerIdleMs = 15000;
// How long a requesting side waits its turn on the pipe pair.  Every holder
// gives up after its own bounded waits, so the queue moves; this bound only
// keeps a request from waiting behind a long queue without end.
constexpr int kExchangeLockLimitMs = 30000;
constexpr int kExchangeLockPauseMs = 5;

// The format must take the number first and the text second. The code comes in as a parameter, so
// later calls that change errno do not alter the message.
wxString systemError(const char* format, int err) {
    return wxString::Format(format, static_cast<unsigned long>(err), errnoString(err));
}

wxString untrustedNode(const std::string& path) {
    return wxString::Format("IPC server node %s is not a node of the expected user; request not sent", path);
}

// Repeats the check on the open descriptor, because the node at the path can be replaced between
// lstat and open. A failed fstat counts as a refusal.
bool fdIsTrusted(int fd, mode_t type) {
    struct stat st;
    return fstat(fd, &st) == 0 && isTrustedServerNode(st, type);
}

enum class ExchangeLock { Held, NoServer, Untrusted, TimedOut, Failed };

// The pipe pair carries one exchange at a time and cannot tell answers
// apart, so every requesting side holds this lock from writing its request
// until it has read its whole answer.  The server made the file beside its
// pipes; a side that cannot open it cannot use the pipes either.
ExchangeLock lockExchange(const IPCPaths& paths, UniqueFd* held, int* err) {
    // Not held up by a node that is no file (a pipe planted there).
    UniqueFd fd(open(paths.requestLockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return ExchangeLock::NoServer;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !isTrustedServerNode(st, S_IFREG)) return ExchangeLock::Untrusted;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExchangeLockLimitMs);
    while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            *err = errno;
            return ExchangeLock::Failed;
        }
        if (std::chrono::steady_clock::now() >= deadline) return ExchangeLock::TimedOut;
        poll(nullptr, 0, kExchangeLockPauseMs);
    }
    // A server that stopped meanwhile removed the file: nobody answers.
    struct stat now;
    if (lstat(paths.requestLockPath.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
        return ExchangeLock::NoServer;
    *held = std::move(fd);
    return ExchangeLock::Held;
}

// The server closes the answer pipe after the end mark.  The turn is kept
// until it has: a next asker that opened its end while this answer's writer
// was still open would see that writer's close as the end of its own
// answer.  A server that does not close is not waited for beyond the usual
// bound; the answer is complete either way.
void awaitServerClose(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
    char scrap[kChunk];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return;
        const ssize_t n = read(fd, scrap, sizeof scrap);
        if (n == 0) return;   // closed
        if (n > 0) continue;  // nothing belongs after the mark: dropped
        if (errno == EINTR) continue;
        if (errno != EAGAIN || waitFd(fd, POLLIN, -1, static_cast<int>(left)) != WaitResult::Ready) return;
    }
}

}  // namespace

void setIpcClientMode(bool useSocket) { gUseSocket = useSocket; }

bool ipcRequest(const IPCPaths& paths, const wxString& request, wxString& answer, wxString& error) {
    return gUseSocket ? ipcRequestSocket(paths, request, answer, error)
                      : ipcRequestFifo(paths, request, answer, error);
}

bool ipcRequest(const wxString& request, wxString& answer, wxString& error) {
    return ipcRequest(IPCPaths::standard(), request, answer, error);
}

bool ipcRequestFifo(const IPCPaths& paths, const wxString& request, wxString& answer, wxString& error) {
    struct stat st;
    if (lstat(paths.ipcPath.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            error = "An existing client is not running. Start the client first so it can be connected to";
        } else {
            error = systemError("IPC stat failed, error %lu (%s)", errno);
        }
        return false;
    }
    if (!isTrustedServerNode(st, S_IFIFO)) {
        error = untrustedNode(paths.ipcPath);
        return false;
    }
    if (lstat(paths.responsePath.c_str(), &st) != 0) {
        error = systemError("IPC client, server response open failed, error %lu (%s)", errno);
        return false;
    }
    if (!isTrustedServerNode(st, S_IFIFO)) {
        error = untrustedNode(paths.responsePath);
        return false;
    }

    // Held until this function returns, after the answer was read.
    UniqueFd exchange;
    int lockError = 0;
    switch (lockExchange(paths, &exchange, &lockError)) {
    case ExchangeLock::Held:
        break;
    case ExchangeLock::NoServer:
        error = "No response from IPC server";
        return false;
    case ExchangeLock::Untrusted:
        error = untrustedNode(paths.requestLockPath);
        return false;
    case ExchangeLock::TimedOut:
        error = "IPC client timeout waiting for server...";
        return false;
    case ExchangeLock::Failed:
        error = systemError("IPC client, request lock failed, error %lu (%s)", lockError);
        return false;
    }

    {
        UniqueFd out(open(paths.ipcPath.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        if (out.get() < 0) {
            error = "No response from IPC server";
            return false;
        }
        if (!fdIsTrusted(out.get(), S_IFIFO)) {
            error = untrustedNode(paths.ipcPath);
            return false;
        }
        const wxScopedCharBuffer utf8 = request.utf8_str();
        // A request the pipe cannot take whole is not begun: a part of it
        // would reach the server as a request of its own, and its answer the
        // next client.
        const int capacity = fcntl(out.get(), F_GETPIPE_SZ);
        if (capacity > 0 && utf8.length() > static_cast<size_t>(capacity)) {
            error = systemError("IPC client fwrite request failed, error %lu (%s)", EMSGSIZE);
            return false;
        }
        const ssize_t n = channelio::writeNoSignal(out.get(), utf8.data(), utf8.length());
        if (n < 0 || static_cast<size_t>(n) != utf8.length()) {
            error = systemError("IPC client fwrite request failed, error %lu (%s)", n < 0 ? errno : EAGAIN);
            return false;
        }
    }  // closing the request pipe ends the server's line

    UniqueFd in(open(paths.responsePath.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0) {
        error = systemError("IPC client, server response open failed, error %lu (%s)", errno);
        return false;
    }
    if (!fdIsTrusted(in.get(), S_IFIFO)) {
        error = untrustedNode(paths.responsePath);
        return false;
    }

    short revents = 0;
    switch (waitFd(in.get(), POLLIN, -1, kAnswerWaitMs, &revents)) {
    case WaitResult::TimedOut:
        error = "IPC client timeout waiting for server...";
        return false;
    case WaitResult::Ready:
        if (revents & POLLIN) break;
        error = "IPC client unknown error";
        return false;
    default:
        error = "IPC client unknown error";
        return false;
    }

    std::string bytes;
    int emptyReads = 0;
    char buffer[kChunk];
    for (;;) {
        const ssize_t n = read(in.get(), buffer, sizeof buffer);
        if (n > 0) {
            emptyReads = 0;  // a long answer may find the pipe empty many times
            bytes.append(buffer, static_cast<size_t>(n));
            if (bytes.back() == '\x01') {
                bytes.pop_back();
                // An answer whose client left before reading it can still sit
                // in the pipe; the server answers in turn, so the last one
                // that arrived is this request's.
                const size_t stale = bytes.rfind('\x01');
                if (stale != std::string::npos) bytes.erase(0, stale + 1);
                answer = wxString::FromUTF8(bytes.data(), bytes.size());
                awaitServerClose(in.get());
                return true;
            }
            continue;
        }
        if (n == 0) {
            error = "Error, IPC pipe was broken before finishing read";
            return false;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN && ++emptyReads <= kMaxEmptyReads) {
            // The server is still writing: wait for the next bytes.
            if (waitFd(in.get(), POLLIN, -1, kAnswerWaitMs) == WaitResult::Ready) continue;
            errno = EAGAIN;
        }
        error = systemError("IPC read failed, error %lu (%s)", errno);
        return false;
    }
}

bool ipcRequestSocket(const IPCPaths& paths, const wxString& request, wxString& answer, wxString& error) {
    UniqueFd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.get() < 0) {
        error = systemError("IPC client AF_UNIX socket error %lu (%s)", errno);
        return false;
    }

    // The folder and the socket must be the server's before anything is sent.
    struct stat dirSt, st;
    // The folder is checked as well because its owner can replace the socket inside it. The second
    // lstat runs only if the first succeeded, so errno belongs to the one that failed.
    if (lstat(paths.socketDir.c_str(), &dirSt) != 0 || lstat(paths.socketPath.c_str(), &st) != 0) {
        error = systemError("IPC client AF_UNIX connect error %lu (%s)", errno);
        return false;
    }
    if (!isTrustedServerNode(dirSt, S_IFDIR)) {
        error = untrustedNode(paths.socketDir);
        return false;
    }
    if (!isTrustedServerNode(st, S_IFSOCK)) {
        error = untrustedNode(paths.socketPath);
        return false;
    }

    struct sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The path needs room for its closing zero byte, which the copy below includes. With the 108
    // bytes Linux gives sun_path, 107 characters fit and 108 are refused.
    if (paths.socketPath.size() >= sizeof address.sun_path) {
        error = systemError("IPC client AF_UNIX connect error %lu (%s)", ENAMETOOLONG);
        return false;
    }
    std::memcpy(address.sun_path, paths.socketPath.c_str(), paths.socketPath.size() + 1);
    if (connect(s.get(), reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        error = systemError("IPC client AF_UNIX connect error %lu (%s)", errno);
        return false;
    }

    const wxScopedCharBuffer utf8 = request.utf8_str();
    // The socket is in blocking mode, so send waits for room here. MSG_NOSIGNAL turns a closed
    // peer into an error return instead of a signal.
    const ssize_t n = send(s.get(), utf8.data(), utf8.length(), MSG_NOSIGNAL);
    if (n < 0 || static_cast<size_t>(n) != utf8.length()) {
        error = systemError("IPC AF_UNIX client write error %lu (%s)", n < 0 ? errno : EAGAIN);
        return false;
    }
    // A stream has no message borders, so this byte tells the server where the request ends while
    // the connection stays open for the answer.
    const char delimiter = 0x04;
    if (send(s.get(), &delimiter, 1, MSG_NOSIGNAL) != 1) {
        error = systemError("IPC AF_UNIX client writing delim error %lu (%s)", errno);
        return false;
    }

    std::string bytes;
    char buffer[kChunk];
    for (;;) {
        // The limit starts anew with each wait, so a long answer may take more than 15 seconds in
        // total as long as bytes keep coming.
        const WaitResult w = waitFd(s.get(), POLLIN, -1, kSocketAnswerIdleMs);
        if (w == WaitResult::TimedOut) {
            error = "IPC client timeout waiting for server...";
            return false;
        }
        if (w != WaitResult::Ready) break;
        const ssize_t r = recv(s.get(), buffer, sizeof buffer, 0);
        if (r > 0) {
            bytes.append(buffer, static_cast<size_t>(r));
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        break;  // the server closed (or an error ended the reading)
    }
    // Decoding waits until all bytes are there, because a multi-byte character can be split
    // between two chunks.
    answer = wxString::FromUTF8(bytes.data(), bytes.size());
    return true;
}
