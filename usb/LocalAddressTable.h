// One-byte local addresses (4 to 254) for remote devices.  The local address
// is the device id under which the kernel knows the device; a slot holds the
// key (connection id << 32) | remote address of its owner, 0 when free.
// Any thread; its lock is innermost.
#pragma once

#include <array>
#include <cstdint>

#include "core/sys/Mutex.h"

class LocalAddressTable {
public:
    static constexpr unsigned First = 4;
    static constexpr unsigned Last = 254;

    // The device's local address, given out on first use (the lowest free
    // slot); 0 with an error logged when all are taken.
    unsigned compress(uint32_t address, uint16_t connectionId);
    // The low byte of `value` names a slot: on return `value` is its remote
    // address and the result its connection id (both 0 for a free slot).
    uint16_t expand(uint32_t& value);
    // Frees every address of that connection.
    void releaseConnection(uint16_t connectionId);

private:
    Mutex mutex_;
    std::array<uint64_t, 255> slots_ QV_GUARDED_BY(mutex_){};
};
