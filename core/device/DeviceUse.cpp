#include "core/device/DeviceUse.h"

DeviceUse DeviceUses::get(uint32_t address, uint16_t connectionId) const {
    MutexLock lock(mutex_);
    const auto it = uses_.find(Key(connectionId, address));
    return it == uses_.end() ? DeviceUse() : it->second;
}

void DeviceUses::dropConnection(uint16_t connectionId) {
    MutexLock lock(mutex_);
    for (auto it = uses_.lower_bound(Key(connectionId, 0)); it != uses_.end() && it->first.first == connectionId;) {
        DeviceUse kept;
        kept.delayedUseWaiting = it->second.delayedUseWaiting;
        it->second = kept;
        it = kept.empty() ? uses_.erase(it) : std::next(it);
    }
}

size_t DeviceUses::size() const {
    MutexLock lock(mutex_);
    return uses_.size();
}
