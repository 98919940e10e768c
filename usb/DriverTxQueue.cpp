#include "DriverTxQueue.h"

#include "hub/MessageHeader.h"

DriverTxQueue::~DriverTxQueue() {
    for (DriverTxEntry& e : entries_) freeHubMessage(e.message);
}

void DriverTxQueue::put(uint8_t* message, uint16_t connectionId) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(DriverTxEntry{message, connectionId});
    condition_.notify_one();
}

DriverTxEntry DriverTxQueue::blockingTake() {
    std::unique_lock<std::mutex> lock(mutex_);
    condition_.wait(lock, [this] { return !entries_.empty(); });
    DriverTxEntry e = entries_.front();
    entries_.pop_front();
    return e;
}

size_t DriverTxQueue::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}
