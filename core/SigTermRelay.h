// SIGTERM without work in signal context: the handler only writes one byte
// into a pipe; a watcher thread reads it and runs the callback, which hands
// the request to the main loop.  The handler is installed at construction;
// the watcher starts with startWatching (after a fork into the daemon, since
// threads do not survive a fork).  Until then a SIGTERM ends the process as
// it would without a handler.
#pragma once

#include <functional>
#include <thread>

class SigTermRelay {
public:
    SigTermRelay();
    // Puts back the default action, wakes and joins the watcher.
    ~SigTermRelay();
    SigTermRelay(const SigTermRelay&) = delete;
    SigTermRelay& operator=(const SigTermRelay&) = delete;

    // Starts the watcher; onSignal runs on it once per SIGTERM received.
    void startWatching(std::function<void()> onSignal);

private:
    static void handleSignal(int signalNumber);
    void watchThreadRoutine();

    int pipe_[2] = {-1, -1};
    std::function<void()> onSignal_;
    std::thread watcher_;
};
