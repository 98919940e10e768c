#include "control/PosixIPCServer.h"

#include "core/text/Helpers.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <wx/log.h>

#include "control/ChannelIo.h"

using channelio::isOwnNode;

namespace {

// One request line on the pipe pair, and the same bound for a socket request.
constexpr size_t kMaxRequest = 65534;
// How long the pipe thread waits for the client to open its end of the
// answer pipe (longer than the client's own 4 s wait for the answer).
constexpr int kAnswerOpenLimitMs = 5000;
// A client that takes no byte of its answer for this long is given up.
constexpr int kAnswerWriteIdleMs = 5000;
// A socket client that sends nothing for this long is closed.
constexpr int kSocketIdleMs = 60000;
// The longest wait for more of a request line whose first bytes came.
constexpr int kLineWaitSliceMs = 100;
// Leftover bytes after a request line that are thrown away at most.
constexpr size_t kDrainLimit = 1 << 20;

// Checks a node that exists already at a pipe path: a named pipe of this
// user, looked at without following links, then tightened to owner-only.
bool acceptExistingPipe(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !isOwnNode(st, S_IFIFO)) return false;
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    return fd && fstat(fd.get(), &st) == 0 && isOwnNode(st, S_IFIFO) && fchmod(fd.get(), 0600) == 0;
}

enum class CreateResult { Ready, Refused, Failed };

CreateResult createPipe(const std::string& path) {
    if (mkfifo(path.c_str(), 0600) == 0) return CreateResult::Ready;
    if (errno != EEXIST) return CreateResult::Failed;
    if (acceptExistingPipe(path)) return CreateResult::Ready;
    wxLogError("IPC Server refused %s: the node there is not a named pipe of this user", path);
    return CreateResult::Refused;
}

// The file requesting sides lock in turn for their exchange on the pipes:
// a regular file of this user, owner-only, never reached through a link.
// One that is there already (left by a crashed instance) is used again.
bool prepareRequestLock(const std::string& path) {
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat st;
    if (fd && fstat(fd.get(), &st) == 0 && isOwnNode(st, S_IFREG) && fchmod(fd.get(), 0600) == 0) return true;
    wxLogError("IPC Server refused %s: the node there is not a file of this user", path);
    return false;
}

}  // namespace

PosixIPCServer::PosixIPCServer(Application* application_, bool isService_, const IPCPaths& paths,
                               ControlCoreAccess* core_)
    : IPCServer(application_, isService_, core_), paths_(paths) {
    if (!wake_.valid()) wxLogError("IPC Server: no wake-up descriptor, error %lu (%s)", errnoNumber(errno), errnoString(errno));
}

PosixIPCServer::~PosixIPCServer() { stop(); }

bool PosixIPCServer::start() {
    if (started_ || stopped_ || !wake_.valid()) return false;

    switch (createPipe(paths_.ipcPath)) {
    case CreateResult::Ready:
        break;
    case CreateResult::Refused:
        return false;
    case CreateResult::Failed: {
        const int err = errno;
        wxLogError("IPC Server (mknod server pipe %s) failed, error %lu (%s)", paths_.ipcPath, errnoNumber(err),
                   errnoString(err));
        return false;
    }
    }
    switch (createPipe(paths_.responsePath)) {
    case CreateResult::Ready:
        break;
    case CreateResult::Refused:
        unlink(paths_.ipcPath.c_str());
        return false;
    case CreateResult::Failed: {
        const int err = errno;
        wxLogError("IPC Server (mknod server response pipe %s) failed, error %lu (%s)", paths_.responsePath,
                   errnoNumber(err), errnoString(err));
        unlink(paths_.ipcPath.c_str());
        return false;
    }
    }
    if (!prepareRequestLock(paths_.requestLockPath)) {
        unlink(paths_.ipcPath.c_str());
        unlink(paths_.responsePath.c_str());
        return false;
    }

    // The request pipe has its reader before start returns, so a client
    // that asks at once is not told that no server runs.
    requestFd_ = openRequestPipe();
    requestOpenError_ = errno;
    started_ = true;
    connectionThread = Thread(threadkind::ControlPipe, &PosixIPCServer::connectionThreadRoutine, this);
    listenerThread = Thread(threadkind::ControlListener, &PosixIPCServer::afLocalConnectionThreadRoutine, this);
    return true;
}

void PosixIPCServer::stop() {
    if (stopped_) return;
    stopped_ = true;

    // Answers every request still waiting for the main thread, so no
    // transport thread stays inside processRequest.
    IPCServer::stop();

    // Every wait of the transport threads also watches the wake descriptor.
    wake_.wake();
    {
        MutexLock lock(listenMutex_);
        if (listenSocket_) shutdown(listenSocket_.get(), SHUT_RDWR);
    }
    if (listenerThread.joinable()) listenerThread.join();

    // The listener is gone, so no client is added any more.
    {
        MutexLock lock(clientsMutex_);
        clients_.forEach([](Client& c) {
            if (c.fd) shutdown(c.fd.get(), SHUT_RDWR);
        });
    }
    clients_.joinAll();

    if (connectionThread.joinable()) connectionThread.join();
}

// ---------------------------------------------------------------------------
// Pipe pair

UniqueFd PosixIPCServer::openRequestPipe() {
    // Opened without waiting for a writer; poll then waits for one (and for
    // the wake descriptor).
    UniqueFd fd(open(paths_.ipcPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fd;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !isOwnNode(st, S_IFIFO)) {
        fd.reset();
        errno = EPERM;
    }
    return fd;
}

// One line: up to and including a newline, or what the writer sent before
// closing, at most kMaxRequest bytes.  False when woken for stop.
// The first bytes are waited for; after them the pipe is read again at once
// and waited on only while it is empty, in short waits, so the read itself
// tells the end: a writer that opened the pipe before this read end was
// opened (a client that wrote during the last exchange) closes without a
// hang-up being signalled on it.
bool PosixIPCServer::readRequestLine(int fd, std::string* line) {
    line->clear();
    char buffer[4096];
    bool wait = true;
    for (;;) {
        if (wait) {
            const WaitResult w = waitFd(fd, POLLIN, wake_.fd(), line->empty() ? -1 : kLineWaitSliceMs);
            if (w == WaitResult::Woken) return false;
            if (w == WaitResult::Failed) return true;  // reported as a failed read
        }
        const size_t room = std::min(sizeof buffer, kMaxRequest - line->size());
        const ssize_t n = read(fd, buffer, room);
        wait = n <= 0;
        if (n > 0) {
            const void* newline = std::memchr(buffer, '\n', static_cast<size_t>(n));
            if (newline) {
                line->append(buffer, static_cast<const char*>(newline) - buffer + 1);
                return true;
            }
            line->append(buffer, static_cast<size_t>(n));
            if (line->size() >= kMaxRequest) return true;
            continue;
        }
        if (n == 0) {
            errno = 0;
            return true;  // the writer closed
        }
        if (errno == EAGAIN || errno == EINTR) continue;
        return true;
    }
}

void PosixIPCServer::sendPipeAnswer(const std::string& answer) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerOpenLimitMs);
    UniqueFd out;
    int err = 0;
    for (;;) {
        out.reset(open(paths_.responsePath.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        if (out) break;
        err = errno;
        if (err != ENXIO && err != EINTR) break;  // ENXIO: the client has not opened its end yet
        if (std::chrono::steady_clock::now() >= deadline) break;
        // An answer that is ready is still delivered during a stop (the
        // answer to "EXIT" is one); the limits above bound the wait.
        pauseUnlessWoken(-1, 20);
    }
    if (!out) {
        wxLogMessage("IPC Server failed to open client pipe, error %lu (%s)", errnoNumber(err), errnoString(err));
        return;
    }
    struct stat st;
    if (fstat(out.get(), &st) != 0 || !isOwnNode(st, S_IFIFO)) {
        wxLogMessage("IPC Server failed to open client pipe, error %lu (%s)", errnoNumber(EPERM), errnoString(EPERM));
        return;
    }
    if (!channelio::writeAll(out.get(), answer.data(), answer.size(), -1, kAnswerWriteIdleMs, false)) {
        const int e = errno;
        if (e != ECANCELED) wxLogMessage("IPC fwrite failed, error %lu (%s)", errnoNumber(e), errnoString(e));
    }
}

void PosixIPCServer::connectionThreadRoutine() {
    UniqueFd fd = std::move(requestFd_);
    if (!fd) {
        const int err = requestOpenError_;
        wxLogError("IPC Server failed to open server pipe, error %lu (%s)", errnoNumber(err), errnoString(err));
    }
    while (fd && !stopping) {
        std::string line;
        if (!readRequestLine(fd.get(), &line) || stopping) break;
        const int lineError = errno;  // before the drain's reads
        // What the client sent after its line is dropped now, before the
        // answer: once the answer is out, the next client may be writing
        // already, and its request stays in the pipe for the next read end.
        char scrap[4096];
        size_t drained = 0;
        ssize_t n;
        while (drained < kDrainLimit && (n = read(fd.get(), scrap, sizeof scrap)) > 0)
            drained += static_cast<size_t>(n);
        if (line.empty()) {
            wxLogMessage("IPC fgets failed, error %lu (%s)", errnoNumber(lineError), errnoString(lineError));
        } else {
            const wxString answer = processRequest(fromUtf8Strict(line.data(), line.size()));
            // A stop answers waiting requests with an empty text: not sent.
            if (stopping && answer.empty()) break;
            const wxScopedCharBuffer utf8 = answer.utf8_str();
            std::string bytes(utf8.data(), utf8.length());
            bytes += '\x01';
            sendPipeAnswer(bytes);
        }

        // The next read end is opened before this one closes, so a client
        // never finds the pipe without a reader between two exchanges.
        UniqueFd next = openRequestPipe();
        const int err = errno;
        fd = std::move(next);
        if (!fd) wxLogError("IPC Server failed to open server pipe, error %lu (%s)", errnoNumber(err), errnoString(err));
    }
    fd.reset();
    unlink(paths_.ipcPath.c_str());
    unlink(paths_.responsePath.c_str());
    unlink(paths_.requestLockPath.c_str());
}

// ---------------------------------------------------------------------------
// Unix socket

bool PosixIPCServer::prepareSocketFolder() {
    const char* dir = paths_.socketDir.c_str();
    if (mkdir(dir, 0700) == 0) return true;
    if (errno != EEXIST) return true;  // shows as a failing bind
    struct stat st;
    bool ok = lstat(dir, &st) == 0 && isOwnNode(st, S_IFDIR);
    if (ok) {
        const UniqueFd fd(open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        ok = fd && fstat(fd.get(), &st) == 0 && isOwnNode(st, S_IFDIR) && fchmod(fd.get(), 0700) == 0;
    }
    if (!ok) wxLogError("IPC Server refused %s: the node there is not a folder of this user", paths_.socketDir);
    return ok;
}

bool PosixIPCServer::removeStaleSocket() {
    struct stat st;
    if (lstat(paths_.socketPath.c_str(), &st) != 0) return true;
    if (isOwnNode(st, S_IFSOCK)) {
        unlink(paths_.socketPath.c_str());
        return true;
    }
    wxLogError("IPC Server refused %s: the node there is not a socket of this user", paths_.socketPath);
    return false;
}

void PosixIPCServer::closeListener(bool removeNodes) {
    {
        MutexLock lock(listenMutex_);
        if (listenSocket_) {
            // Connections still in the backlog are closed one by one, so
            // their clients see the end at once instead of waiting.
            const int s = listenSocket_.get();
            for (UniqueFd c(accept4(s, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)); c;
                 c.reset(accept4(s, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC))) {
            }
            listenSocket_.reset();
        }
    }
    if (removeNodes) {
        unlink(paths_.socketPath.c_str());
        rmdir(paths_.socketDir.c_str());  // only goes when empty
    }
}

void PosixIPCServer::afLocalConnectionThreadRoutine() {
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        const int err = errno;
        wxLogError("IPC Server AF_UNIX socket create failed, error %lu (%s)", errnoNumber(err), errnoString(err));
        return;
    }
    {
        MutexLock lock(listenMutex_);
        listenSocket_.reset(s);
    }
    if (stopping) {
        closeListener(false);
        return;
    }

    if (!prepareSocketFolder()) {
        closeListener(false);
        return;
    }
    if (!removeStaleSocket()) {
        closeListener(false);
        rmdir(paths_.socketDir.c_str());
        return;
    }

    struct sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    int bindResult = -1;
    if (paths_.socketPath.size() < sizeof address.sun_path) {
        std::memcpy(address.sun_path, paths_.socketPath.c_str(), paths_.socketPath.size() + 1);
        bindResult = bind(s, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
    } else {
        errno = ENAMETOOLONG;
    }
    if (bindResult != 0) {
        const int err = errno;
        wxLogError("IPC Server bind AF_LOCAL socket failed, error %lu (%s)", errnoNumber(err), errnoString(err));
        closeListener(false);
        rmdir(paths_.socketDir.c_str());
        return;
    }
    chmod(paths_.socketPath.c_str(), 0600);  // in our own 0700 folder
    fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);  // accept only after poll said so
    if (listen(s, 5) != 0) {
        const int err = errno;
        wxLogError("IPC Server listen AF_LOCAL socket failed, error %lu (%s)", errnoNumber(err), errnoString(err));
        closeListener(true);
        return;
    }

    while (!stopping) {
        clients_.reapFinished();
        const WaitResult w = waitFd(s, POLLIN, wake_.fd(), -1);
        if (w == WaitResult::Woken || stopping) break;
        UniqueFd c(accept4(s, nullptr, nullptr, SOCK_CLOEXEC));
        if (!c) {
            const int err = errno;
            if (stopping) break;
            if (err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED) continue;
            wxLogMessage("IPC Server accept AF_LOCAL socket failed, error %lu (%s)", errnoNumber(err), errnoString(err));
            if (!pauseUnlessWoken(wake_.fd(), 50)) break;  // e.g. out of descriptors
            continue;
        }
        struct ucred peer;
        socklen_t length = sizeof peer;
        if (getsockopt(c.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
            (peer.uid != geteuid() && peer.uid != 0)) {
            wxLogWarning("IPC Server refused a control connection from user %lu (process %ld)",
                         static_cast<unsigned long>(peer.uid), static_cast<long>(peer.pid));
            continue;
        }
        try {
            clients_.start(Client{std::move(c)}, [this](Client& client) { afSocketHandlerThreadRoutine(client); });
        } catch (const std::system_error& e) {
            wxLogError("IPC Server has no thread for a control connection, it is closed (%s)", e.what());
        }
    }
    closeListener(true);
}

void PosixIPCServer::afSocketHandlerThreadRoutine(Client& client) {
    const int fd = client.fd.get();
    std::string request;
    bool complete = false;
    char buffer[512];
    while (!complete) {
        if (waitFd(fd, POLLIN, wake_.fd(), kSocketIdleMs) != WaitResult::Ready) break;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            // The request ends at byte 0x04; nothing after it is used.
            const void* end = std::memchr(buffer, 0x04, static_cast<size_t>(n));
            const size_t take = end ? static_cast<size_t>(static_cast<const char*>(end) - buffer) : static_cast<size_t>(n);
            request.append(buffer, take);
            complete = end != nullptr;
            if (request.size() > kMaxRequest) {
                wxLogWarning("IPC Server dropped a control request longer than %lu bytes",
                             static_cast<unsigned long>(kMaxRequest));
                break;
            }
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        break;  // end of stream or error before 0x04: no answer
    }

    if (complete && request.size() <= kMaxRequest) {
        const wxString answer = processRequest(fromUtf8Strict(request.data(), request.size()));
        const wxScopedCharBuffer utf8 = answer.utf8_str();
        if (!channelio::writeAll(fd, utf8.data(), utf8.length(), wake_.fd(), kAnswerWriteIdleMs, true)) {
            const int err = errno;
            if (err != ECANCELED) {
                wxLogMessage("Failed to write ipc local response, %lu (%s)", errnoNumber(err), errnoString(err));
            }
        }
    }

    MutexLock lock(clientsMutex_);
    client.fd.reset();  // the end of the answer for the client
}
