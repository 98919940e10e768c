// A few threads that every hub connection's shutdown runs on.
//
// A connection's shutdown (ending and joining its threads, releasing its
// transport) used to get a thread of its own.  With thousands of hubs
// closing at once (the exit, a lost network) the main thread then spent
// seconds starting threads while as many others ended, all taking the
// process's memory-map lock.  The jobs now queue for a small group of
// workers, started as the queue needs them (up to MaxWorkers) and kept
// until the process ends; the jobs are independent and bounded, so a few
// workers finish thousands in a fraction of a second.
//
// Any thread.  A job must not wait for another job of the group.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <vector>

#include "core/sys/Mutex.h"
#include "core/sys/Thread.h"

class ClosingWorkers {
public:
    static constexpr size_t MaxWorkers = 16;

    // The process's group.
    static ClosingWorkers& instance();

    ClosingWorkers() = default;
    // Runs the jobs still queued, then joins the workers.
    ~ClosingWorkers();
    ClosingWorkers(const ClosingWorkers&) = delete;
    ClosingWorkers& operator=(const ClosingWorkers&) = delete;

    // Queues job for a worker.  Throws std::system_error (and drops the
    // job) when there is no worker and none can be started.
    void run(std::function<void()> job);

    size_t workerCount();

private:
    void workerRoutine();

    Mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_ QV_GUARDED_BY(mutex_);
    std::vector<Thread> workers_ QV_GUARDED_BY(mutex_);
    size_t idle_ QV_GUARDED_BY(mutex_) = 0;
    bool stopping_ QV_GUARDED_BY(mutex_) = false;
};
