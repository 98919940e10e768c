// SIGTERM without work in signal context: the handler only writes one byte
// into a pipe; a watcher thread reads it and runs the callback, which hands
// the request to the main loop.  The handler is installed at construction;
// the watcher starts with startWatching (after a fork into the daemon, since
// threads do not survive a fork).  Until then a SIGTERM ends the process as
// it would without a handler; after the relay has gone it is ignored.
#pragma once

#include <functional>

#include "core/sys/Thread.h"
#include "core/sys/UniqueFd.h"

class SigTermRelay {
public:
    SigTermRelay();
    // Wakes and joins the watcher.  Once it was watching, SIGTERM is then
    // ignored: the relay goes while the exit is still running, and a further
    // SIGTERM must not cut that short.  A relay that never watched puts the
    // default action back.
    ~SigTermRelay();
    SigTermRelay(const SigTermRelay&) = delete;
    SigTermRelay& operator=(const SigTermRelay&) = delete;

    // Starts the watcher; onSignal runs on it once per SIGTERM received.
    void startWatching(std::function<void()> onSignal);

private:
    static void handleSignal(int signalNumber);
    void watchThreadRoutine();

    UniqueFd readEnd_, writeEnd_;
    std::function<void()> onSignal_;
    Thread watcher_;
};
