/*
 * Moves hub messages from producers to one consumer under a turn that lets a single thread handle
 * an entry at a time. put and takeTurn append at the back, blockingTake removes the front, and
 * queued entries wait until the holder gives the turn back.
 */
#include "usb/DriverTxQueue.h"

#include "hub/MessageHeader.h"

DriverTxQueue::~DriverTxQueue() {
    MutexLock lock(mutex_);
    for (DriverTxEntry& e : entries_) freeHubMessage(e.message);
}

void DriverTxQueue::put(uint8_t* message, uint16_t connectionId) {
    MutexLock lock(mutex_);
    entries_.push_back(DriverTxEntry{message, connectionId});
    condition_.notify_one();
}

bool DriverTxQueue::takeTurn(uint8_t* message, uint16_t connectionId) {
    MutexLock lock(mutex_);
    if (handling_ || ended_ || !entries_.empty()) {
        entries_.push_back(DriverTxEntry{message, connectionId});
        condition_.notify_one();
        return false;
    }
    handling_ = true;
    return true;
}

void DriverTxQueue::releaseTurn() {
    MutexLock lock(mutex_);
    handling_ = false;
    // The consumer's wait also needs the turn free, so a wake-up sent during this turn may already
    // be spent.
    if (!entries_.empty()) condition_.notify_one();
}

DriverTxEntry DriverTxQueue::blockingTake() {
    UniqueLock lock(mutex_);
    // A turn held by a producer leaves consumerHandling_ false and stays untouched.
    if (consumerHandling_) handling_ = consumerHandling_ = false;
    condition_.wait(lock.native(), [this]() QV_REQUIRES(mutex_) { return !entries_.empty() && !handling_; });
    DriverTxEntry e = entries_.front();
    entries_.pop_front();
    handling_ = consumerHandling_ = true;
    return e;
}

void DriverTxQueue::markEnded() {
    MutexLock lock(mutex_);
    ended_ = true;
    if (consumerHandling_) handling_ = consumerHandling_ = false;
}

size_t DriverTxQueue::size() {
    MutexLock lock(mutex_);
    return entries_.size();
}
