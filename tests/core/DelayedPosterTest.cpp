// The delayed poster runs its actions once they are due, earliest first, and
// a poster destroyed while its thread waits for a far deadline drops what
// has not run (the wait must not read the dropped entry again).
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "core/sys/DelayedPoster.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

TEST(DelayedPoster, RunsDueActionsAndDropsTheRestWhenDestroyedWhileWaiting) {
    std::atomic<int> ran{0};
    for (int round = 0; round < 20; ++round) {
        DelayedPoster poster;
        poster.after(0ms, [&] { ++ran; });
        poster.after(1h, [&] { ran += 100; });
        // The thread has run the first action and now waits for the later
        // one; the destructor drops it while the wait looks at its time.
        ASSERT_TRUE(qvtest::waitFor([&] { return poster.waitingCount() == 1 && ran == round + 1; }));
    }
    EXPECT_EQ(ran, 20);
}

TEST(DelayedPoster, DueActionsRunEarliestFirst) {
    std::mutex mutex;
    std::vector<int> order;
    DelayedPoster poster;
    auto record = [&](int n) {
        return [&, n] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(n);
        };
    };
    poster.after(60ms, record(2));
    poster.after(10ms, record(1));
    ASSERT_TRUE(qvtest::waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return order.size() == 2;
    }));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(DelayedPoster, DestroyedWhileWaitingDropsWhatHasNotRun) {
    std::atomic<int> ran{0};
    for (int round = 0; round < 20; ++round) {
        DelayedPoster poster;
        poster.after(1h, [&] { ++ran; });
        EXPECT_EQ(poster.waitingCount(), 1u);
    }
    EXPECT_EQ(ran.load(), 0);
}

}  // namespace
