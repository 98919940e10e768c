#include "core/DelayedPoster.h"

DelayedPoster::~DelayedPoster() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        due_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void DelayedPoster::after(std::chrono::milliseconds delay, std::function<void()> action) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        due_.emplace(std::chrono::steady_clock::now() + delay, std::move(action));
        if (!thread_.joinable()) thread_ = std::thread(&DelayedPoster::threadRoutine, this);
    }
    wake_.notify_all();
}

size_t DelayedPoster::waitingCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return due_.size();
}

void DelayedPoster::threadRoutine() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (due_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const auto first = due_.begin();
        if (std::chrono::steady_clock::now() < first->first) {
            wake_.wait_until(lock, first->first);
            continue;
        }
        std::function<void()> action = std::move(first->second);
        due_.erase(first);
        lock.unlock();
        action();
        lock.lock();
    }
}
