#include "hub/ClosingWorkers.h"

#include <system_error>
#include <utility>

ClosingWorkers& ClosingWorkers::instance() {
    static ClosingWorkers workers;
    return workers;
}

ClosingWorkers::~ClosingWorkers() {
    std::vector<Thread> ending;
    {
        MutexLock lock(mutex_);
        stopping_ = true;
        ending.swap(workers_);
    }
    wake_.notify_all();
    for (Thread& t : ending) t.join();
}

void ClosingWorkers::run(std::function<void()> job) {
    MutexLock lock(mutex_);
    jobs_.push_back(std::move(job));
    // A worker more while the queue is longer than the workers waiting for it.
    if (idle_ < jobs_.size() && workers_.size() < MaxWorkers) {
        try {
            workers_.emplace_back(threadkind::HubShutdown, &ClosingWorkers::workerRoutine, this);
        } catch (const std::system_error&) {
            if (workers_.empty()) {
                jobs_.pop_back();
                throw;
            }
        }
    }
    wake_.notify_one();
}

size_t ClosingWorkers::workerCount() {
    MutexLock lock(mutex_);
    return workers_.size();
}

void ClosingWorkers::workerRoutine() {
    UniqueLock lock(mutex_);
    for (;;) {
        if (jobs_.empty()) {
            if (stopping_) return;
            ++idle_;
            wake_.wait(lock.native(), [this]() QV_REQUIRES(mutex_) { return !jobs_.empty() || stopping_; });
            --idle_;
            continue;
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
}
