#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "core/sys/Platform.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(Platform, PathJoinsTheRootAndASystemPath) {
    struct PathCase {
        const char* root;
        const char* systemPath;
        const char* expected;
    };
    // Slashes where the two parts meet collapse into one: "/tmp/root//" and "//sys/x" give
    // "/tmp/root/sys/x". An empty root acts like "/", and a system path that is empty or only "/"
    // gives the root without a trailing slash.
    const PathCase cases[] = {
        {"/", "/sys/devices/platform/vhci_hcd", "/sys/devices/platform/vhci_hcd"},
        {"/", "var/run", "/var/run"},
        {"/", "", "/"},
        {"", "/sys", "/sys"},
        {"/tmp/root", "/sys/devices/platform/vhci_hcd/attach", "/tmp/root/sys/devices/platform/vhci_hcd/attach"},
        {"/tmp/root/", "/sys/x", "/tmp/root/sys/x"},
        {"/tmp/root//", "//sys/x", "/tmp/root/sys/x"},
        {"/tmp/root", "sys/x", "/tmp/root/sys/x"},
        {"/tmp/root", "/", "/tmp/root"},
        {"/tmp/root", "", "/tmp/root"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " + " + c.systemPath);
        EXPECT_EQ(Platform(c.root).path(c.systemPath), c.expected);
    }
}

TEST(Platform, RunProgramGivesTheExitStatus) {
    Platform p;
    struct RunCase {
        std::vector<std::string> argv;
        int status;
    };
    // Bare names are found through PATH. The 255 row is the highest exit status and must stay
    // distinct from the -1 of a failed start. In the last row the shell kills itself, and death by
    // a signal is reported the way shells do it: 128 + 15 = 143 for SIGTERM.
    const RunCase cases[] = {
        {{"true"}, 0},
        {{"false"}, 1},
        {{"/bin/sh", "-c", "exit 3"}, 3},
        {{"sh", "-c", "exit 255"}, 255},
        {{"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.argv.back());
        EXPECT_EQ(p.runProgram(c.argv), c.status);
    }
    // Cleared first, so that the ENOENT below can only come from this call.
    errno = 0;
    EXPECT_EQ(p.runProgram({"qv-no-such-program-here"}), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(p.runProgram({"/nonexistent/dir/prog"}), -1);
    // An empty argument list names no program, so it is refused with EINVAL.
    EXPECT_EQ(p.runProgram({}), -1);
    EXPECT_EQ(errno, EINVAL);
}

// A restart starts the new instance and goes on at once: the program is left
// running, and only a program that cannot start is an error.
TEST(Platform, StartProgramLeavesTheProgramRunning) {
    Platform p;
    qvtest::TempDir dir;
    const std::string gate = dir.path() + "/gate";
    const std::string done = dir.path() + "/done";
    // The program waits for the gate file, which exists only after the call.
    EXPECT_EQ(p.startProgram({"sh", "-c", "while [ ! -e " + gate + " ]; do sleep 0.01; done; touch " + done}), 0);
    struct stat st;
    // The program cannot create this file until the gate exists, so its absence is certain here
    // and does not depend on timing. Had startProgram waited for the program to end, the call
    // would never have returned.
    EXPECT_NE(::stat(done.c_str(), &st), 0);
    EXPECT_EQ(p.runProgram({"touch", gate}), 0);
    // Another process creates the file, so the test has to poll for it.
    EXPECT_TRUE(qvtest::waitFor([&] { return ::stat(done.c_str(), &st) == 0; }));
    errno = 0;
    EXPECT_EQ(p.startProgram({"qv-no-such-program-here"}), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(p.startProgram({}), -1);
}

TEST(Platform, RunProgramPassesArgumentsLiterally) {
    qvtest::TempDir dir;
    // Three of the arguments below are shell commands that would create this file if anything
    // evaluated them.
    const std::string marker = dir.file("touched");
    const std::vector<std::string> args = {
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "; touch " + marker,
        "a b  c",
        "' \" \\ * ? ~ | & > < #",
        "",
        "$HOME",
    };
    // sh only writes its positional parameters, one a line; it never parses
    // them.  Any shell between us and it would run the touches.
    std::vector<std::string> argv = {"/bin/sh", "-c", "for a; do printf '%s\\n' \"$a\"; done > \"$0\"",
                                     dir.file("out")};
    // With sh -c, the first argument after the script becomes $0, here the output file, and the
    // appended ones become the positional parameters that "for a" walks through.
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(platform().runProgram(argv), 0);

    std::string expected;
    // The empty argument must show up as a blank line, so one that got dropped on the way is
    // noticed.
    for (const std::string& a : args) expected += a + "\n";
    EXPECT_EQ(qvtest::readFile(dir.file("out")), expected);
    EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "an argument was run by a shell";
}

TEST(Platform, RunShellRunsTheLineThroughTheShell) {
    qvtest::TempDir dir;
    Platform p;
    EXPECT_EQ(p.runShell("exit 4"), 4);
    // The pipe, the quotes and the redirection work only if a shell reads the line, in contrast to
    // runProgram.
    EXPECT_EQ(p.runShell("echo one two | tr ' ' '-' > '" + dir.file("out") + "'"), 0);
    EXPECT_EQ(qvtest::readFile(dir.file("out")), "one-two\n");
}

TEST(Platform, KernelDescribesItself) {
    Platform p;
    std::string release;
    ASSERT_TRUE(p.kernelRelease(&release));
    EXPECT_FALSE(release.empty());
    KernelIdentity id;
    ASSERT_TRUE(p.kernelIdentity(&id));
    EXPECT_EQ(id.sysname, "Linux");
    // Both calls describe the same running kernel, so the two ways of asking must agree.
    EXPECT_EQ(id.release, release);
    EXPECT_FALSE(id.machine.empty());
}

TEST(Platform, SystemFilesLiveBelowTheRoot) {
    qvtest::TempDir dir;
    Platform p(dir.path());
    ASSERT_EQ(::mkdir(dir.file("sys").c_str(), 0755), 0);
    EXPECT_TRUE(p.isDirectory("/sys"));
    EXPECT_FALSE(p.isDirectory("/nothing"));

    // sysfs attributes exist before anyone writes them: no file is created.
    errno = 0;
    EXPECT_FALSE(p.writeFile("/sys/attach", "1 2 3 4\n"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(p.isWritable("/sys/attach"));

    // Longer than the new text on purpose: a write that did not truncate would leave the old tail
    // behind.
    qvtest::writeFile(dir.file("sys/attach"), "old contents that are longer\n");
    EXPECT_TRUE(p.isWritable("/sys/attach"));
    ASSERT_TRUE(p.writeFile("/sys/attach", "1 2 3 4\n"));
    std::string text;
    ASSERT_TRUE(p.readFile("/sys/attach", &text));
    EXPECT_EQ(text, "1 2 3 4\n");
    // The third argument caps the number of bytes read, so only "1 2" of the line comes back.
    ASSERT_TRUE(p.readFile("/sys/attach", &text, 3));
    EXPECT_EQ(text, "1 2");

    // Large enough that a reader taking a single small block would come up short; the limit of
    // 100010 does not cut it.
    std::string big(100000, 'x');
    qvtest::writeFile(dir.file("sys/status"), big);
    ASSERT_TRUE(p.readFile("/sys/status", &text, big.size() + 10));
    EXPECT_EQ(text, big);
    EXPECT_FALSE(p.readFile("/sys/none", &text));
}

TEST(Platform, AndroidIsSeenFromItsDataFolder) {
    qvtest::TempDir plain, android;
    ASSERT_EQ(::mkdir(android.file("data").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(android.file("data/data").c_str(), 0755), 0);
    EXPECT_FALSE(Platform(plain.path()).isAndroid());
    EXPECT_TRUE(Platform(android.path()).isAndroid());
}

// The error number is the return value itself, with 0 for success.
TEST(Platform, LoadModuleReportsErrors) {
    qvtest::TempDir dir;
    Platform p(dir.path());
    EXPECT_EQ(p.loadModule("/lib/modules/none.ko"), ENOENT);
    // Not a module: the kernel refuses it (or refuses us the right to try).
    qvtest::writeFile(dir.file("junk.ko"), "this is not an ELF module");
    // Which error comes back depends on the rights of the user running the test, so any nonzero
    // value will do.
    EXPECT_NE(p.loadModule("/junk.ko"), 0);
}

TEST(Platform, InstalledPlatformIsTheOneInUse) {
    qvtest::TempDir dir;
    Platform mine(dir.path());
    EXPECT_EQ(platform().root(), "/");
    setPlatform(&mine);
    // Comparing addresses shows that the installed object itself is used, not a copy.
    EXPECT_EQ(&platform(), &mine);
    EXPECT_EQ(platform().path("/sys"), dir.path() + "/sys");
    // Null brings back the default instance, and has to happen before mine goes out of scope.
    setPlatform(nullptr);
    EXPECT_EQ(platform().root(), "/");
}

}  // namespace
