/*
 * Keeps a two-way mapping between a device on a hub connection and a one-byte slot number, with
 * one mutex-guarded array as the only state.
 */
#include "usb/LocalAddressTable.h"

#include <wx/log.h>

#include "usb/DeviceKey.h"

unsigned LocalAddressTable::compress(uint32_t address, uint16_t connectionId) {
    const uint64_t key = deviceKey(connectionId, address);
    MutexLock lock(mutex_);
    unsigned firstFree = 0;
    // The scan runs past a free slot because the key may sit higher: with 4 freed and the key in
    // 5, stopping at 4 would give one device two addresses.
    for (unsigned i = First; i <= Last; ++i) {
        if (slots_[i] == key) return i;
        if (slots_[i] == 0 && firstFree == 0) firstFree = i;
    }
    if (firstFree == 0) {
        wxLogError("%s", "Internal error, out of addresses!");
        return 0;
    }
    slots_[firstFree] = key;
    return firstFree;
}

uint16_t LocalAddressTable::expand(uint32_t& value) {
    const unsigned slot = value & 0xFF;
    uint64_t key = 0;
    {
        MutexLock lock(mutex_);
        // A low byte of 255 is outside the array, so its key stays 0.
        if (slot < slots_.size()) key = slots_[slot];
    }
    value = keyAddress(key);
    return keyConnectionId(key);
}

void LocalAddressTable::releaseConnection(uint16_t connectionId) {
    MutexLock lock(mutex_);
    for (unsigned i = First; i <= Last; ++i) {
        if (slots_[i] != 0 && keyConnectionId(slots_[i]) == connectionId) slots_[i] = 0;
    }
}
