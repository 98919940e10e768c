#include "core/DelayedPoster.h"

DelayedPoster::~DelayedPoster() {
    {
        MutexLock lock(mutex_);
        stopping_ = true;
        due_.clear();
    }
    wake_.notify_all();
    // Waits for an action that is already running.
    if (thread_.joinable()) thread_.join();
}

void DelayedPoster::after(std::chrono::milliseconds delay, std::function<void()> action) {
    {
        MutexLock lock(mutex_);
        if (stopping_) return;
        due_.emplace(std::chrono::steady_clock::now() + delay, std::move(action));
        if (!thread_.joinable()) thread_ = std::thread(&DelayedPoster::threadRoutine, this);
    }
    // The new action may be due before the one the thread sleeps for.
    wake_.notify_all();
}

size_t DelayedPoster::waitingCount() {
    MutexLock lock(mutex_);
    return due_.size();
}

void DelayedPoster::threadRoutine() {
    UniqueLock lock(mutex_);
    while (!stopping_) {
        if (due_.empty()) {
            wake_.wait(lock.native());
            continue;
        }
        const auto first = due_.begin();
        if (std::chrono::steady_clock::now() < first->first) {
            // A copy: the wait reads its deadline again once it wakes, when
            // the entry may have been taken away (the destructor clears them).
            const auto due = first->first;
            wake_.wait_until(lock.native(), due);
            continue;
        }
        std::function<void()> action = std::move(first->second);
        due_.erase(first);
        lock.unlock();
        action();
        lock.lock();
    }
}
