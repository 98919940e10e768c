// The unbounded first-in first-out queue from the hub side to the driver's
// send thread.  Any number of producers; the entries are handled one at a
// time, in order, by whoever holds the turn: the send thread, or a producer
// that found nothing queued ahead and nobody handling (takeTurn).  The
// queue owns the messages it holds until they are taken; whatever is left
// when it dies is freed undelivered.  Any thread; its lock is innermost.
#pragma once

#include <condition_variable>
#include <deque>

#include "core/sys/Mutex.h"

#include "usb/DriverTxEntry.h"

class DriverTxQueue {
public:
    DriverTxQueue() = default;
    ~DriverTxQueue();
    DriverTxQueue(const DriverTxQueue&) = delete;
    DriverTxQueue& operator=(const DriverTxQueue&) = delete;

    // Appends and wakes the consumer; never waits beyond the queue lock.
    void put(uint8_t* message, uint16_t connectionId);
    // A producer's way to handle an entry itself: true when nothing is
    // queued, nobody holds the turn and the consumer has not ended; the
    // caller then handles the entry and calls releaseTurn.  False: the entry
    // was appended as by put.
    bool takeTurn(uint8_t* message, uint16_t connectionId);
    void releaseTurn();
    // The consumer's take: releases the turn it took with its previous entry,
    // waits until an entry is queued and nobody else holds the turn, removes
    // the front entry and holds the turn while it handles it.
    DriverTxEntry blockingTake();
    // The consumer has ended: no producer takes the turn from now on.
    void markEnded();
    size_t size();

private:
    Mutex mutex_;
    std::condition_variable condition_;
    std::deque<DriverTxEntry> entries_ QV_GUARDED_BY(mutex_);
    bool handling_ QV_GUARDED_BY(mutex_) = false;          // somebody holds the turn
    bool consumerHandling_ QV_GUARDED_BY(mutex_) = false;  // ... and it is the consumer
    bool ended_ QV_GUARDED_BY(mutex_) = false;
};
