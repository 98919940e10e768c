// SIGTERM through the relay, each case in a child process of its own (the
// signal's disposition is process-wide): before the watcher starts the
// signal ends the process as it would without a handler; while it runs the
// signal reaches the callback; once the relay is gone (the exit is under
// way) a further SIGTERM changes nothing and the exit ends normally.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include "core/sys/SigTermRelay.h"

namespace {

// Runs body in a child process and returns its wait status.
int inChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

bool waitFor(const std::atomic<int>& value, int expected) {
    for (int i = 0; i < 1000 && value.load() != expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return value.load() == expected;
}

}  // namespace

TEST(SigTermRelay, BeforeWatchingTheSignalEndsTheProcess) {
    const int status = inChild([] {
        SigTermRelay relay;
        raise(SIGTERM);
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(SigTermRelay, WhileWatchingEachSignalReachesTheCallback) {
    const int status = inChild([] {
        std::atomic<int> seen{0};
        SigTermRelay relay;
        relay.startWatching([&] { seen.fetch_add(1); });
        raise(SIGTERM);
        if (!waitFor(seen, 1)) return 2;
        raise(SIGTERM);
        return waitFor(seen, 2) ? 0 : 3;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SigTermRelay, ASignalDuringTheExitChangesNothing) {
    const int status = inChild([] {
        {
            SigTermRelay relay;
            relay.startWatching([] {});
        }
        // The relay is gone and the exit goes on: more SIGTERMs arrive.
        for (int i = 0; i < 3; ++i) raise(SIGTERM);
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
