// The unbounded first-in first-out queue from the hub side to the driver's
// send thread.  Any number of producers, one consumer.  The queue owns the
// messages it holds until they are taken; whatever is left when it dies is
// freed undelivered.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "DriverTxEntry.h"

class DriverTxQueue {
public:
    DriverTxQueue() = default;
    ~DriverTxQueue();
    DriverTxQueue(const DriverTxQueue&) = delete;
    DriverTxQueue& operator=(const DriverTxQueue&) = delete;

    // Appends and wakes the consumer; never waits beyond the queue lock.
    void put(uint8_t* message, uint16_t connectionId);
    // Waits until the queue is not empty and removes its front entry.
    DriverTxEntry blockingTake();
    size_t size();

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<DriverTxEntry> entries_;
};
