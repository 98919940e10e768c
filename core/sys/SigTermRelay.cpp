#include "core/sys/SigTermRelay.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <wx/log.h>

namespace {

// The relay's pipe and whether its watcher runs, for the handler.
std::atomic<int> gSignalPipe{-1};
std::atomic<bool> gWatching{false};

constexpr char kTerm = 'T';
constexpr char kQuit = 'Q';

void writeByte(int fd, char byte) {
    ssize_t n;
    do {
        n = ::write(fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
}

}  // namespace

SigTermRelay::SigTermRelay() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        wxLogError("SIGTERM relay: no pipe, error %d", errno);
        return;
    }
    readEnd_.reset(ends[0]);
    writeEnd_.reset(ends[1]);
    // The handler must never block, even with a full pipe.
    ::fcntl(writeEnd_.get(), F_SETFL, O_NONBLOCK);
    gSignalPipe = writeEnd_.get();

    struct sigaction action {};
    action.sa_handler = &SigTermRelay::handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}

SigTermRelay::~SigTermRelay() {
    // The relay goes with the application object, while the exit is still
    // under way: a SIGTERM from now on must not end it by the default
    // action.  It is ignored (the exit is what it asks for anyway).
    struct sigaction action {};
    action.sa_handler = gWatching.load() ? SIG_IGN : SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    gWatching = false;
    gSignalPipe = -1;

    if (watcher_.joinable()) {
        writeByte(writeEnd_.get(), kQuit);
        watcher_.join();
    }
}

void SigTermRelay::startWatching(std::function<void()> onSignal) {
    if (watcher_.joinable() || !readEnd_) return;
    onSignal_ = std::move(onSignal);
    watcher_ = Thread(threadkind::SigTermWatch, &SigTermRelay::watchThreadRoutine, this);
    gWatching = true;
}

// Signal context: only async-signal-safe calls.
void SigTermRelay::handleSignal(int signalNumber) {
    const int savedErrno = errno;
    const int fd = gSignalPipe.load();
    if (fd < 0 || !gWatching.load()) {
        // Nobody would act on it yet: behave as if there were no handler.
        ::signal(signalNumber, SIG_DFL);
        ::raise(signalNumber);
    } else {
        const char byte = kTerm;
        (void)!::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

void SigTermRelay::watchThreadRoutine() {
    // SIGTERM is taken by whichever thread; this one must never be where it
    // lands halfway through a read, so it simply retries.
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(readEnd_.get(), &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || byte == kQuit) return;
        if (byte == kTerm && onSignal_) onSignal_();
    }
}
