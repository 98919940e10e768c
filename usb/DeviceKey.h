// The key of a remote device across all hubs: (connection id << 32) |
// remote address.  The device sets, the address table and the pending
// requests are keyed by it.
#pragma once

#include <cstdint>

constexpr uint64_t deviceKey(uint16_t connectionId, uint32_t address) {
    return (static_cast<uint64_t>(connectionId) << 32) | address;
}
constexpr uint32_t keyAddress(uint64_t key) { return static_cast<uint32_t>(key); }
constexpr uint16_t keyConnectionId(uint64_t key) { return static_cast<uint16_t>(key >> 32); }
