// A descriptor that another thread makes readable to break a wait: one
// eventfd, non-blocking, closed with its owner.  wake() may be called from
// any thread and any number of times; clear() makes it quiet again.
#pragma once

#include "core/sys/UniqueFd.h"

class WakeFd {
public:
    WakeFd();
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;

    // The descriptor to wait on (readable once woken); -1 when the system
    // gave none, and then every wait simply runs to its time limit.
    int fd() const { return fd_.get(); }
    bool valid() const { return fd_.valid(); }
    void wake();
    void clear();

private:
    UniqueFd fd_;
};
