// One timer thread for the pings of every hub connection.
//
// Each connection keeps its own interval and time-out; the scheduler only
// calls its tick when it is due, on the scheduler's thread, one tick at a
// time.  A tick returns the time of the connection's next tick, or nothing
// to leave the schedule (a time-out, a stopping connection).  The thread
// starts with the first entry and ends when the schedule is empty, so a
// process without hub connections has none.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include "core/sys/Mutex.h"
#include "core/sys/Thread.h"
#include <optional>
#include <set>
#include <utility>

class PingScheduler {
public:
    using Clock = std::chrono::steady_clock;
    using Tick = std::function<std::optional<Clock::time_point>(Clock::time_point now)>;

    // The process's scheduler.
    static PingScheduler& instance();

    PingScheduler() = default;
    ~PingScheduler();
    PingScheduler(const PingScheduler&) = delete;
    PingScheduler& operator=(const PingScheduler&) = delete;

    // Schedules `tick` for `owner` at `due`.  Throws std::system_error when
    // the thread cannot be started.
    void add(const void* owner, Clock::time_point due, Tick tick);
    // Takes the owner off the schedule; when its tick is running, waits for
    // it to end.  After the return the tick never runs again.
    void remove(const void* owner);
    size_t size();

private:
    struct Entry {
        Clock::time_point due;
        Tick tick;
    };
    void run();

    Mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable tickDone_;
    std::map<const void*, Entry> entries_ QV_GUARDED_BY(mutex_);
    std::set<std::pair<Clock::time_point, const void*>> order_ QV_GUARDED_BY(mutex_);
    const void* running_ QV_GUARDED_BY(mutex_) = nullptr;
    bool threadRunning_ QV_GUARDED_BY(mutex_) = false;
    bool stopping_ QV_GUARDED_BY(mutex_) = false;
    Thread thread_;  // started and handed over under mutex_, joined outside it
};
