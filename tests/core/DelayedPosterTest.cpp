// The delayed actions' waiting thread.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/DelayedPoster.h"
#include "tests/support/TestSupport.h"

TEST(DelayedPoster, RunsDueActionsAndDropsTheRestWhenDestroyedWhileWaiting) {
    std::atomic<int> ran{0};
    for (int round = 0; round < 20; ++round) {
        DelayedPoster poster;
        poster.after(std::chrono::milliseconds(0), [&] { ++ran; });
        poster.after(std::chrono::hours(1), [&] { ran += 100; });
        // The thread has run the first action and now waits for the later
        // one; the destructor drops it while the wait looks at its time.
        ASSERT_TRUE(qvtest::waitFor([&] { return poster.waitingCount() == 1 && ran == round + 1; }));
    }
    EXPECT_EQ(ran, 20);
}
