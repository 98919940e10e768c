// Threads started with a kind's stack size: joined and detached, and what
// a start that cannot make a thread reports.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <system_error>

#include <gtest/gtest.h>

#include "core/sys/Thread.h"
#include "core/sys/WorkerGroup.h"

namespace {

constexpr ThreadKind kSmall{"small test", 96 * 1024};
constexpr ThreadKind kLarge{"large test", 3 * 1024 * 1024};
// No system has room for this stack: every start of it fails.
constexpr ThreadKind kUnstartable{"unstartable test", SIZE_MAX};

// The size of the calling thread's stack as the thread library reports it.
size_t ownStackBytes() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

TEST(Thread, StackOfTheKindsSizeScaledForTheBuild) {
    const size_t small = threadStackBytes(kSmall);
    const size_t large = threadStackBytes(kLarge);
    EXPECT_GE(small, kSmall.stackBytes);
    EXPECT_EQ(small % size_t(sysconf(_SC_PAGESIZE)), 0u);

    size_t joinedSmall = 0, joinedLarge = 0;
    Thread a(kSmall, [&] { joinedSmall = ownStackBytes(); });
    Thread b(kLarge, [&] { joinedLarge = ownStackBytes(); });
    a.join();
    b.join();
    std::promise<size_t> detachedStack;
    startDetached(kSmall, [&] { detachedStack.set_value(ownStackBytes()); });
    const size_t detachedSmall = detachedStack.get_future().get();

    // At least the kind's size.  A sanitizer's runtime may enlarge a small
    // stack for its own data, so the small kind's is checked against the
    // large one's rather than for an exact figure.
    EXPECT_GE(joinedSmall, small);
    EXPECT_GE(detachedSmall, small);
    EXPECT_GE(joinedLarge, large);
    EXPECT_LT(joinedSmall, large);
    EXPECT_LT(detachedSmall, large);
}

TEST(Thread, JoinedThreadRunsWithItsArgumentsAndJoinsOnce) {
    Thread none;
    EXPECT_FALSE(none.joinable());
    EXPECT_THROW(none.join(), std::system_error);
    EXPECT_THROW(none.detach(), std::system_error);

    // Arguments are moved into the thread, as std::thread does.
    int result = 0;
    auto owned = std::make_unique<int>(41);
    Thread t(
        kSmall, [&result](std::unique_ptr<int> p, int add) { result = *p + add; }, std::move(owned), 1);
    EXPECT_TRUE(t.joinable());
    Thread moved = std::move(t);
    EXPECT_FALSE(t.joinable());
    ASSERT_TRUE(moved.joinable());
    moved.join();
    EXPECT_FALSE(moved.joinable());
    EXPECT_EQ(result, 42);
    EXPECT_THROW(moved.join(), std::system_error);
}

TEST(Thread, ThreadCannotJoinItself) {
    Thread t;
    std::promise<void> assigned;
    std::promise<bool> refused;
    t = Thread(kSmall, [&] {
        assigned.get_future().wait();
        try {
            t.join();
            refused.set_value(false);
        } catch (const std::system_error& e) {
            refused.set_value(e.code() == std::errc::resource_deadlock_would_occur);
        }
    });
    assigned.set_value();
    EXPECT_TRUE(refused.get_future().get());
    t.join();
}

struct MemberRoutine {
    void run(int v) { seen = v; }
    std::atomic<int> seen{0};
};

TEST(Thread, DetachedThreadRunsAndDropsItsFunction) {
    auto token = std::make_shared<int>(7);
    std::promise<int> ran;
    startDetached(kSmall, [token, &ran] { ran.set_value(*token); });
    EXPECT_EQ(ran.get_future().get(), 7);
    // The function (and the copy of token it holds) goes with the thread.
    for (int i = 0; i < 2000 && token.use_count() != 1; ++i) usleep(1000);
    EXPECT_EQ(token.use_count(), 1);

    // A member function with its object, the way the client starts most.
    MemberRoutine m;
    Thread member(kSmall, &MemberRoutine::run, &m, 5);
    member.detach();
    EXPECT_FALSE(member.joinable());
    for (int i = 0; i < 2000 && m.seen != 5; ++i) usleep(1000);
    EXPECT_EQ(m.seen, 5);
}

TEST(Thread, StartThatCannotMakeAThreadThrowsAndFreesTheFunction) {
    auto token = std::make_shared<int>(1);
    try {
        Thread t(kUnstartable, [token] {});
        ADD_FAILURE() << "a thread with a stack beyond the address space started";
        t.join();
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("unstartable test"), std::string::npos) << e.what();
    }
    EXPECT_THROW(startDetached(kUnstartable, [token] {}), std::system_error);
    EXPECT_EQ(token.use_count(), 1);
}

TEST(Thread, WorkerGroupDropsTheStateOfAWorkerThatCannotStart) {
    WorkerGroup<std::shared_ptr<int>> group{kUnstartable};
    auto state = std::make_shared<int>(3);
    bool ran = false;
    EXPECT_THROW(group.start(state, [&](std::shared_ptr<int>&) { ran = true; }), std::system_error);
    EXPECT_EQ(group.size(), 0u);
    EXPECT_EQ(state.use_count(), 1);
    group.joinAll();
    EXPECT_FALSE(ran);

    WorkerGroup<int> working{kSmall};
    std::promise<size_t> stack;
    working.start(1, [&](int&) { stack.set_value(ownStackBytes()); });
    EXPECT_GE(stack.get_future().get(), threadStackBytes(kSmall));
    working.joinAll();
}

}  // namespace
