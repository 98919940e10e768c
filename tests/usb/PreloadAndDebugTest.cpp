// Loading the kernel modules at start and the debug-mode switch, against the
// fake kernel's platform.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "usb/ClientDriverPreload.h"
#include "tests/support/LogCapture.h"
#include "core/payloads/SetDebugLevelPayload.h"
#include "tests/usb/UsbTestRig.h"

namespace {

using qvtest::LogCapture;

// Each test picks the fake kernel's options through install() before it calls the preload code,
// because the options are fixed when the kernel is built. The temporary folder stands in for the
// file system's root, so a file written to dir.path() + "/bad.ko" is loaded as "/bad.ko".
class Preload : public ::testing::Test {
protected:
    void SetUp() override {}
    void install(const fakekernel::Options& o) {
        kernel = std::make_unique<fakekernel::FakeKernel>(dir.path(), o);
        setPlatform(&kernel->platform());
    }
    // Runs before the members are destroyed, so the global platform pointer is cleared while the
    // kernel it points into still exists.
    void TearDown() override { setPlatform(nullptr); }
    // Can be called again in one test to change the modes. They are set with chmod after creation,
    // so the umask cannot alter them.
    void moduleFiles(mode_t folderMode, mode_t fileMode, bool empty = false) {
        const std::string folder = dir.path() + "/system/lib/modules";
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), folderMode);
        for (const char* name : {"usbip-core.ko", "vhci-hcd.ko"}) {
            // The literal is split because a hex escape takes every hex digit after it: "\x7fELF"
            // would read the E as part of the number.
            qvtest::writeFile(folder + "/" + name, empty ? "" : "\x7f" "ELF module");
            ::chmod((folder + "/" + name).c_str(), fileMode);
        }
    }
    qvtest::TempDir dir;
    std::unique_ptr<fakekernel::FakeKernel> kernel;
};

TEST_F(Preload, AListedDriverNeedsNothingElse) {
    install({});
    EXPECT_TRUE(shouldPreloadClientDriver());
    EXPECT_TRUE(preloadClientDriver(nullptr));
    EXPECT_TRUE(kernel->programsRun().empty());
    EXPECT_EQ(getPreloadClientDriverError(), "");
}

TEST_F(Preload, ModprobeRunsDirectly) {
    fakekernel::Options o;
    o.driverListed = false;
    install(o);
    EXPECT_TRUE(preloadClientDriver(nullptr));
    ASSERT_EQ(kernel->programsRun().size(), 1u);
    EXPECT_EQ(kernel->programsRun()[0], (std::vector<std::string>{"modprobe", "vhci-hcd"}));
}

// Files the test creates belong to its effective user, so root ownership can only be had when
// running as root.
TEST_F(Preload, ModuleFilesAreLoadedInOrderOnlyWhenRootOwnsThemSafely) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs files owned by root";
    fakekernel::Options o;
    o.driverListed = false;
    // With modprobe failing to load the driver, the preload falls back to the module files.
    o.modprobeLoads = false;
    install(o);
    // 0775 has the group write bit (020) that 0755 lacks; the files are 0644 both times, so the
    // folder's mode alone decides the outcome.
    moduleFiles(0775, 0644);  // a group-writable folder
    LogCapture log;
    EXPECT_FALSE(preloadClientDriver(nullptr));
    EXPECT_TRUE(kernel->modulesLoaded().empty());
    EXPECT_TRUE(log.anyContains("Refusing to load driver /system/lib/modules/usbip-core.ko"));
    moduleFiles(0755, 0644);
    EXPECT_TRUE(preloadClientDriver(nullptr));
    // The order matters: vhci-hcd uses symbols that usbip-core exports.
    EXPECT_EQ(kernel->modulesLoaded(),
              (std::vector<std::string>{"/system/lib/modules/usbip-core.ko", "/system/lib/modules/vhci-hcd.ko"}));
}

TEST_F(Preload, AnEmptyModuleFileIsReportedAndNotLoaded) {
    install({});
    qvtest::writeFile(dir.path() + "/empty.ko", "");
    LogCapture log;
    EXPECT_FALSE(loadModule("/empty.ko", nullptr));
    EXPECT_TRUE(log.anyContains("Error, zero byte /empty.ko, its probably corrupt"));
    EXPECT_TRUE(log.anyContains("Cannot read '/empty.ko': "));
    EXPECT_TRUE(kernel->modulesLoaded().empty());
}

TEST_F(Preload, AKernelRefusalNamesTheReason) {
    fakekernel::Options o;
    o.loadModuleResult = ENOEXEC;
    install(o);
    qvtest::writeFile(dir.path() + "/bad.ko", "x");
    LogCapture log;
    EXPECT_FALSE(loadModule("/bad.ko", nullptr));
    EXPECT_TRUE(log.anyContains("init_module error inserting '/bad.ko': -1 Invalid module format."));
}

TEST(DebugLevel, MarkersGoToTheSystemLogAndSnoopingFollows) {
    usbtest::Rig rig;
    // The quotes and semicolon would be special to a shell; the stamp must arrive unchanged inside
    // logger's single argument.
    const wxString stamp = "2024-01-02 \"03\"; touch /tmp/x";
    rig.driver.applyDebugLevel(1, stamp);
    EXPECT_EQ(rig.kernel.usbfsSnoop(), "Y\n");
    rig.driver.applyDebugLevel(0, stamp);
    EXPECT_EQ(rig.kernel.usbfsSnoop(), "N\n");
    auto programs = rig.kernel.programsRun();
    ASSERT_EQ(programs.size(), 2u);
    EXPECT_EQ(programs[0], (std::vector<std::string>{"logger", "qvui debug on 2024-01-02 \"03\"; touch /tmp/x, 1"}));
    EXPECT_EQ(programs[1], (std::vector<std::string>{"logger", "qvui debug off 2024-01-02 \"03\"; touch /tmp/x, 0"}));
}

TEST(DebugLevel, TheThreadEventReachesThePlatformLayer) {
    usbtest::Rig rig;
    postThreadEvent(ThreadEventId::SetDriverDebugLevel, SetDebugLevelPayload(1, "T"));
    // The posted event is handled when the rig pumps, so the checks have to follow this call.
    rig.events.pump();
    ASSERT_EQ(rig.kernel.programsRun().size(), 1u);
    EXPECT_EQ(rig.kernel.programsRun()[0][1], "qvui debug on T, 1");
    EXPECT_EQ(rig.kernel.usbfsSnoop(), "Y\n");
}

}  // namespace
