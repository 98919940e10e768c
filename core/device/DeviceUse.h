// What the client core keeps about the use of one device (one address on
// one hub connection) beyond the hub's own record of it: why the next
// automatic use waits, is taken back or is given up.  One entry per device,
// in one table, so that "why did auto-use turn off for this device?" is
// answered by reading that entry.
//
// The table has a mutex of its own: the main thread changes the entries,
// and the delay thread marks a timed use as gone when it fires.  Callers
// copy an entry out (get) or change it in place (update); an entry that
// holds nothing any more leaves the table.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/sys/Mutex.h"

struct DeviceUse {
    using Time = std::chrono::steady_clock::time_point;

    // The hub deferred a bind: the device is used as soon as it is reported
    // free again, rules or none.
    bool bindDeferred = false;
    // The hub ended this client's use on its own: the next automatic use
    // waits a short pause first.
    bool kickedOff = false;
    // The saved password went with the current use request; the hub asking
    // again means it was refused, and it is not sent a second time.
    bool savedPasswordSent = false;
    // A stop was asked for from here: the release it brings is not held
    // against the device.
    bool stopRequested = false;
    // When the hub last accepted a use of the device; none while unused.
    std::optional<Time> boundAt;
    // Releases nobody here asked for that came right after their bind, in a
    // row; a use that lasted starts the count again.
    unsigned quickReleases = 0;
    // Automatic use gave the device up (said once in the log); it lasts
    // until the hub connection closes.
    bool autoUseGivenUp = false;
    // An automatic use waits on the timer: records that arrive meanwhile
    // ask for no second one.
    bool delayedUseWaiting = false;

    // Nothing kept: the entry can go.
    bool empty() const {
        return !bindDeferred && !kickedOff && !savedPasswordSent && !stopRequested && !boundAt && quickReleases == 0 &&
               !autoUseGivenUp && !delayedUseWaiting;
    }
};

class DeviceUses {
public:
    // A copy of the device's entry (an empty one when it has none).
    DeviceUse get(uint32_t address, uint16_t connectionId) const;

    // Runs change on the device's entry under the table's mutex and gives
    // back what it returns.  change must not call back into the table.
    template <class Change>
    auto update(uint32_t address, uint16_t connectionId, Change&& change) {
        MutexLock lock(mutex_);
        const Key key(connectionId, address);
        DeviceUse& use = uses_[key];
        if constexpr (std::is_void_v<std::invoke_result_t<Change, DeviceUse&>>) {
            change(use);
            if (use.empty()) uses_.erase(key);
        } else {
            auto result = change(use);
            if (use.empty()) uses_.erase(key);
            return result;
        }
    }

    // The connection closed: its devices start again from nothing.  A use
    // still waiting on the timer stays known, so that it is not asked for
    // twice when the hub comes back before it fires.
    void dropConnection(uint16_t connectionId);
    // The number of devices with an entry.
    size_t size() const;

private:
    using Key = std::pair<uint16_t, uint32_t>;  // connection id, address

    mutable Mutex mutex_;
    std::map<Key, DeviceUse> uses_ QV_GUARDED_BY(mutex_);
};
