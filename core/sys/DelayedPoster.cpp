#include "core/sys/DelayedPoster.h"

DelayedPoster::~DelayedPoster() {
    {
        MutexLock lock(mutex_);
        stopping_ = true;
        due_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void DelayedPoster::after(std::chrono::milliseconds delay, std::function<void()> action) {
    {
        MutexLock lock(mutex_);
        if (stopping_) return;
        due_.emplace(std::chrono::steady_clock::now() + delay, std::move(action));
        if (!thread_.joinable()) thread_ = Thread(threadkind::DelayedPost, &DelayedPoster::threadRoutine, this);
    }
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
        // A copy: the entry may be gone (cleared by the destructor) while
        // the wait still reads its time.
        const std::chrono::steady_clock::time_point when = first->first;
        if (std::chrono::steady_clock::now() < when) {
            wake_.wait_until(lock.native(), when);
            continue;
        }
        std::function<void()> action = std::move(first->second);
        due_.erase(first);
        lock.unlock();
        action();
        lock.lock();
    }
}
