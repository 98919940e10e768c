#include <gtest/gtest.h>

#include "core/events/ThreadEvents.h"

TEST(ThreadEventId, NamesKnownIds) {
    EXPECT_STREQ(threadEventIdName(58), "UseDevice");
    EXPECT_TRUE(isKnownThreadEventId(104));
    EXPECT_FALSE(isKnownThreadEventId(9));
}
