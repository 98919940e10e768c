#include "hub/PingScheduler.h"

PingScheduler& PingScheduler::instance() {
    static PingScheduler scheduler;
    return scheduler;
}

PingScheduler::~PingScheduler() {
    {
        // Set under the mutex so that run() cannot miss it between testing stopping_ and going to
        // sleep.
        MutexLock lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PingScheduler::add(const void* owner, Clock::time_point due, Tick tick) {
    UniqueLock lock(mutex_);
    auto old = entries_.find(owner);
    if (old != entries_.end()) order_.erase({old->second.due, owner});
    entries_[owner] = Entry{due, std::move(tick)};
    order_.insert({due, owner});
    if (!threadRunning_) {
        // The thread of an earlier, emptied schedule has ended or is ending.
        if (thread_.joinable()) {
            Thread ended = std::move(thread_);
            lock.unlock();
            ended.join();
            lock.lock();
        }
        if (!threadRunning_) {
            thread_ = Thread(threadkind::PingTimer, &PingScheduler::run, this);
            threadRunning_ = true;
        }
    }
    wake_.notify_all();
}

void PingScheduler::remove(const void* owner) {
    UniqueLock lock(mutex_);
    // A tick must not call remove() for its own owner: it would wait for itself. It leaves by
    // returning nothing.
    tickDone_.wait(lock.native(), [&]() QV_REQUIRES(mutex_) { return running_ != owner; });
    auto it = entries_.find(owner);
    if (it == entries_.end()) return;
    order_.erase({it->second.due, owner});
    entries_.erase(it);
    wake_.notify_all();
}

size_t PingScheduler::size() {
    MutexLock lock(mutex_);
    return entries_.size();
}

void PingScheduler::run() {
    UniqueLock lock(mutex_);
    while (!stopping_ && !order_.empty()) {
        const auto first = *order_.begin();
        if (Clock::now() < first.first) {
            // The loop then reads the front again, since an earlier entry may have been added
            // during the wait.
            wake_.wait_until(lock.native(), first.first);
            continue;
        }
        order_.erase(order_.begin());
        const void* owner = first.second;
        // Copied so that it can run unlocked, even if add() replaces the entry meanwhile.
        Tick tick = entries_[owner].tick;
        running_ = owner;
        lock.unlock();
        const std::optional<Clock::time_point> next = tick(Clock::now());
        lock.lock();
        running_ = nullptr;
        auto it = entries_.find(owner);
        if (it != entries_.end()) {
            if (next) {
                it->second.due = *next;
                order_.insert({*next, owner});
            } else {
                entries_.erase(it);
            }
        }
        tickDone_.notify_all();
    }
    // Cleared under the same lock that saw the schedule empty, so add() knows whether it must
    // start a thread.
    threadRunning_ = false;
}
