// Runs short actions (posting a thread event) after a delay, from one
// waiting thread: the delayed uses of auto-use and bind retries and the
// second half of a port power cycle.  The actions only post; the work they
// ask for happens on the main thread.  Stopping drops what has not run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>

#include "core/sys/Mutex.h"
#include "core/sys/Thread.h"

class DelayedPoster {
public:
    DelayedPoster() = default;
    // Stops the thread; actions not yet due never run.
    ~DelayedPoster();
    DelayedPoster(const DelayedPoster&) = delete;
    DelayedPoster& operator=(const DelayedPoster&) = delete;

    // Runs action on the waiting thread once `delay` has passed.  Any thread.
    void after(std::chrono::milliseconds delay, std::function<void()> action);
    // The number of actions still waiting.
    size_t waitingCount();

private:
    void threadRoutine();

    Mutex mutex_;
    std::condition_variable wake_;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due_ QV_GUARDED_BY(mutex_);
    bool stopping_ QV_GUARDED_BY(mutex_) = false;
    Thread thread_ QV_GUARDED_BY(mutex_);
};
