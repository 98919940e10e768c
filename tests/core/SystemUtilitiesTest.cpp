// Owning descriptors, wake-ups, waits and worker groups.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "core/sys/ErrnoText.h"
#include "core/sys/FdWait.h"
#include "core/sys/UniqueFd.h"
#include "core/sys/WakeFd.h"
#include "core/sys/WorkerGroup.h"

namespace {

constexpr ThreadKind kTestWorker{"test worker", 64 * 1024};

// Reading the descriptor flags fails once the number is closed. The answer says something about
// the old descriptor only as long as nothing else has been opened and been given the same number.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// The raw numbers are kept in a and b so that they can still be probed after the owners have let
// go of them.
TEST(UniqueFd, ClosesOnResetMoveAndDestructionButNotOnRelease) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int a = fds[0], b = fds[1];
    {
        UniqueFd first(a);
        UniqueFd second(b);
        UniqueFd moved(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(moved.get(), a);
        moved = std::move(second);  // a is closed here, b now owned by moved
        EXPECT_FALSE(isOpen(a));
        EXPECT_TRUE(isOpen(b));
        const int released = moved.release();
        EXPECT_EQ(released, b);
    }
    // After release nobody owns b, so it outlives the block; the next owner takes it over just to
    // close it.
    EXPECT_TRUE(isOpen(b));
    {
        UniqueFd again(b);
    }
    EXPECT_FALSE(isOpen(b));
}

// The steps build on each other: the wake-up stays pending until clear, and the byte written later
// stays unread in the pipe.
TEST(FdWait, ReportsReadyWokenTimedOutAndClosed) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd reader(fds[0]), writer(fds[1]);
    WakeFd wake;
    ASSERT_TRUE(wake.valid());

    EXPECT_EQ(waitFd(reader.get(), POLLIN, wake.fd(), 20), WaitResult::TimedOut);

    // A wake-up from another thread breaks a wait with no time limit.
    std::thread waker([&] { wake.wake(); });
    // With no time limit and an empty pipe, only the wake-up can end this wait, whether it comes
    // before or during it.
    EXPECT_EQ(waitFd(reader.get(), POLLIN, wake.fd(), -1), WaitResult::Woken);
    waker.join();
    // Waiting does not use up the wake-up, so this pause ends at once instead of taking ten
    // seconds. Only after clear does a pause run its full time and return true.
    EXPECT_FALSE(pauseUnlessWoken(wake.fd(), 10000));
    wake.clear();
    EXPECT_TRUE(pauseUnlessWoken(wake.fd(), 10));

    ASSERT_EQ(::write(writer.get(), "x", 1), 1);
    short revents = 0;
    EXPECT_EQ(waitFd(reader.get(), POLLIN, wake.fd(), 1000, &revents), WaitResult::Ready);
    EXPECT_TRUE(revents & POLLIN);

    // Ownership is given up first so that the destructor does not close the number a second time.
    const int gone = reader.release();
    ::close(gone);
    // Reset so that the EBADF checked below comes from this wait; the -1 passed there stands for
    // no wake descriptor.
    errno = 0;
    EXPECT_EQ(waitFd(gone, POLLIN, -1, 1000), WaitResult::Failed);
    EXPECT_EQ(errno, EBADF);
}

TEST(WorkerGroup, ReapsOnlyFinishedWorkersAndJoinsTheRest) {
    WorkerGroup<int> group{kTestWorker};
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> sum{0};

    group.start(1, [&](int& v) { sum += v; });
    group.start(10, [&](int& v) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return release; });
        sum += v;
    });
    // The first worker finishes on its own; reaping it leaves the waiter.
    for (int i = 0; i < 1000 && sum.load() != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(sum.load(), 1);
    for (int i = 0; i < 1000 && group.size() != 1; ++i) {
        group.reapFinished();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(group.size(), 1u);

    int seen = 0;
    group.forEach([&](int& v) { seen += v; });
    EXPECT_EQ(seen, 10);
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    group.joinAll();
    EXPECT_EQ(group.size(), 0u);
    EXPECT_EQ(sum.load(), 11);
}

TEST(ErrnoText, GivesTheSystemText) {
    // The expected wording is the system's English text, so the result depends on the locale of
    // the run.
    EXPECT_EQ(errnoString(ENOENT), "No such file or directory");
    EXPECT_EQ(errnoText(EACCES), wxString("Permission denied"));
}

}  // namespace
