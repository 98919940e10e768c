// The lock that decides whether another instance runs: an exclusive flock
// on a file beside the control channel, held for the life of the instance.
// The kernel drops it when the process ends, so a crashed instance never
// blocks the next start.
#pragma once

#include <string>

#include "core/sys/UniqueFd.h"

class SingleInstanceLock {
public:
    explicit SingleInstanceLock(std::string path);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // True when this object now holds the lock (or held it already); false
    // when another holder has it or the file cannot be used (logged).
    bool acquire();
    void release();
    bool held() const { return fd_.valid(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    UniqueFd fd_;
};
