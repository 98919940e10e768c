// Hooks that outlive their time limit: the use goes on at once, and one
// watching thread serves every late hook, however many there are, until
// the last of them ends.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/device/HookRunner.h"
#include "tests/support/EventPump.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace {

size_t threadCount() {
    size_t count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(tasks);
    }
    return count;
}

}  // namespace

TEST(HookRunner, LateHooksShareOneWatchingThread) {
    qvtest::TempDir dir;
    qvtest::PumpedEventHandler mainThread;
    qvtest::LogCapture log;
    HookRunner runner(&mainThread, std::chrono::milliseconds(50));
    const std::string stop = dir.file("stop");
    // A sanitizer's runtime starts a thread of its own with the process's
    // first thread: start one first, so that only the hooks' threads are
    // counted from here on.
    std::thread([] {}).join();
    const size_t before = threadCount();
    constexpr int kHooks = 6;
    int continued = 0;
    for (int i = 0; i < kHooks; ++i)
        runner.run(wxString::Format("/Events/late%d", i),
                   wxString::FromUTF8(("while [ ! -e '" + stop + "' ]; do sleep 0.05; done").c_str()),
                   [&] { ++continued; });
    ASSERT_TRUE(mainThread.pumpUntil([&] { return continued == kHooks; })) << continued;
    // Every hook runs on; their own threads have handed them over to the
    // one watcher.
    EXPECT_TRUE(qvtest::waitFor([&] { return threadCount() == before + 1; })) << threadCount() - before;
    EXPECT_FALSE(log.anyContains("Executed"));

    qvtest::writeFile(stop, "");
    ASSERT_TRUE(mainThread.pumpUntil([&] {
        size_t executed = 0;
        for (const auto& r : log.atLevel(wxLOG_Message))
            if (r.text.StartsWith("Executed /Events/late") && r.text.EndsWith(" returned 0")) ++executed;
        return executed == kHooks;
    })) << log.all();
    EXPECT_TRUE(qvtest::waitFor([&] { return threadCount() == before; })) << threadCount() - before;
    EXPECT_EQ(continued, kHooks);  // no continuation ran twice
}
