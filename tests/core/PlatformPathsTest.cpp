#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "core/sys/Platform.h"
#include "core/sys/PlatformPaths.h"
#include "tests/support/TestSupport.h"

namespace {

// A kernel that describes itself as told, below a temporary root.
class KernelStub : public Platform {
public:
    KernelStub(const std::string& root, std::string version, bool unameFails)
        : Platform(root), version_(std::move(version)), unameFails_(unameFails) {}
    bool kernelIdentity(KernelIdentity* identity) override {
        // EFAULT is error 14 on Linux, which is where the number and the words "Bad address" in
        // the expected warning come from.
        if (unameFails_) {
            errno = EFAULT;
            return false;
        }
        identity->sysname = "Linux";
        identity->release = "5.10.0";
        identity->version = version_;
        identity->machine = "x86_64";
        return true;
    }

private:
    std::string version_;
    bool unameFails_;
};

TEST(PlatformPaths, LinuxAndroidAndFailingUname) {
    struct Case {
        const char* name;
        const char* version;
        bool dataFolder;
        bool unameFails;
        int android;
        const char* ipcPath;
    };
    // Either sign is enough for Android: the word in the kernel version or the data folder. The
    // last row has the folder too, yet a failing uname decides first and gives the Linux defaults.
    const Case cases[] = {
        {"plain Linux", "#1 SMP Debian 5.10.162-1", false, false, 0, "/tmp/qvclient"},
        {"kernel names Android", "#1 SMP PREEMPT android-mainline", false, false, 1, "/data/data/qvclient_ipc"},
        {"data folder present", "#1 SMP", true, false, 1, "/data/data/qvclient_ipc"},
        {"uname fails", "", true, true, 0, "/tmp/qvclient"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempDir root;
        if (c.dataFolder) {
            ASSERT_EQ(::mkdir(root.file("data").c_str(), 0700), 0);
            // mkdir makes one level at a time, so data has to exist first.
            ASSERT_EQ(::mkdir(root.file("data/data").c_str(), 0700), 0);
        }
        KernelStub stub(root.path(), c.version, c.unameFails);
        setPlatform(&stub);
        // A leftover value, so that the 0 expected below proves the initialization resets it.
        platformPaths().exitCode = 7;
        testing::internal::CaptureStderr();
        initPlatformPaths();
        const std::string warning = testing::internal::GetCapturedStderr();
        // The stub dies at the end of this pass, so it must be uninstalled before then.
        setPlatform(nullptr);

        const PlatformPaths& paths = platformPaths();
        EXPECT_EQ(paths.isAndroid, c.android);
        EXPECT_STREQ(paths.ipcPath, c.ipcPath);
        EXPECT_EQ(std::string(paths.responsePath), std::string(c.ipcPath) + "_response");
        EXPECT_EQ(paths.exitCode, 0);
        if (c.unameFails)
            EXPECT_EQ(warning, "Warning, error 14 (Bad address) calling uname, using platform defaults");
        else
            EXPECT_EQ(warning, "");
    }
}

}  // namespace
