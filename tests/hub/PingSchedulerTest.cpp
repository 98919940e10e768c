// The one ping timer of all connections: each owner's ticks come at the
// times its own ticks ask for, a tick that returns nothing leaves the
// schedule, and after remove() an owner's tick never runs again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "hub/PingScheduler.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using Clock = PingScheduler::Clock;

TEST(PingScheduler, EachOwnerKeepsItsOwnIntervalAndLeavesWhenItsTickSaysSo) {
    PingScheduler scheduler;
    struct Owner {
        Clock::duration interval;
        int limit;  // ticks before the owner leaves (a time-out)
        std::atomic<int> ticks{0};
        std::vector<Clock::time_point> times;
    };
    Owner owners[3] = {{20ms, 10, {0}, {}}, {50ms, 4, {0}, {}}, {5ms, 1000000, {0}, {}}};
    const Clock::time_point start = Clock::now();
    for (Owner& o : owners)
        scheduler.add(&o, start, [&o](Clock::time_point now) -> std::optional<Clock::time_point> {
            o.times.push_back(now);
            if (++o.ticks >= o.limit) return std::nullopt;
            return now + o.interval;
        });
    ASSERT_TRUE(qvtest::waitFor([&] { return owners[0].ticks == 10 && owners[1].ticks == 4; }));
    // Left the schedule: no more ticks, whatever happens to the others.
    ASSERT_TRUE(qvtest::waitFor([&] { return scheduler.size() == 1; }));
    scheduler.remove(&owners[2]);
    const int last = owners[2].ticks.load();
    EXPECT_EQ(scheduler.size(), 0u);
    for (Owner& o : owners)
        for (size_t i = 1; i < o.times.size(); ++i) EXPECT_GE(o.times[i] - o.times[i - 1], o.interval);
    EXPECT_EQ(owners[0].ticks.load(), 10);
    EXPECT_EQ(owners[1].ticks.load(), 4);
    // A new owner after the schedule ran empty gets a thread again.
    std::atomic<int> again{0};
    scheduler.add(&again, Clock::now(), [&](Clock::time_point) -> std::optional<Clock::time_point> {
        ++again;
        return std::nullopt;
    });
    EXPECT_TRUE(qvtest::waitFor([&] { return again.load() == 1; }));
    EXPECT_EQ(owners[2].ticks.load(), last);
}

TEST(PingScheduler, RemoveWaitsForATickThatIsRunning) {
    PingScheduler scheduler;
    std::atomic<bool> inTick{false}, release{false}, after{false};
    int owner = 0;
    scheduler.add(&owner, Clock::now(), [&](Clock::time_point now) -> std::optional<Clock::time_point> {
        inTick = true;
        while (!release.load()) std::this_thread::sleep_for(1ms);
        after = true;
        return now + 1ms;
    });
    ASSERT_TRUE(qvtest::waitFor([&] { return inTick.load(); }));
    std::thread remover([&] { scheduler.remove(&owner); });
    std::this_thread::sleep_for(20ms);  // gives remove() the chance to return too early
    EXPECT_FALSE(after.load());
    release = true;
    remover.join();
    EXPECT_TRUE(after.load());
    EXPECT_EQ(scheduler.size(), 0u);
}

}  // namespace
