// Which hook commands start files that another local user could change.
// The tree of cases is built in a child process whose root is a fresh
// folder of ours (chroot), so that every folder above the files is known,
// wherever the test's temporary folder lies.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/device/HookFileCheck.h"
#include "core/device/HookRunner.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr uid_t kNobody = 65534;

struct Case {
    const char* command;
    const char* refusal;  // "" when the command may run
};

// The tree: /safe (0755) with programs, /open (0777), /sticky (1777),
// /safe/nobody (a folder of another user).
const Case kCases[] = {
    {"/safe/hook", ""},
    {"/safe/hook --flag \"$ADDRESS\" > /open/out 2>&1", ""},
    {"hook 1 2", ""},  // found first in /safe along the search path
    {"X=1 Y=2 /safe/hook", ""},
    {"echo hi", ""},         // not found: a built-in, left to the shell
    {"$HOME/open/hook", ""},  // worked out by the shell when it runs
    {"/safe/sh -c 'echo hi; /open/hook'", ""},  // only the first program of the text is looked at
    {"/open/hook", "/open can be written by other users"},
    {"openonly", "/open can be written by other users"},  // found along the search path in /open
    {"'/open/hook' arg", "/open can be written by other users"},
    {"/op\"en\"/ho\\ok", "/open can be written by other users"},
    {"X=1 /open/hook", "/open can be written by other users"},
    {"exec /open/hook", "/open can be written by other users"},
    {"env -i X=1 /open/hook", "/open can be written by other users"},
    {"/sticky/hook", "/sticky can be written by other users"},
    {"/safe/everyone", "/safe/everyone can be written by other users"},
    {"/safe/group", "/safe/group can be written by other users"},
    {"/safe/foreign", "/safe/foreign belongs to another user"},
    {"/safe/nobody/hook", "/safe/nobody belongs to another user"},
    {"/safe/link-to-open", "/open can be written by other users"},
    {"/safe/openlink/hook", "/safe/openlink can be written by other users"},  // the folder it leads to
    {"/open/link-to-safe", "/open can be written by other users"},
    {"sh /open/script", "/open can be written by other users"},
    {"/safe/sh -x /open/script", "/open can be written by other users"},
    {"sh /safe/script", ""},
    {"sh -c '/open/hook arg'", "/open can be written by other users"},
    {"python3 /open/script", "/open can be written by other users"},
    {"./hook", "/open can be written by other users"},  // relative to the working folder, /open
};

void makeFile(const char* path, mode_t mode, uid_t owner = 0) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, "#!/bin/sh\n", 10) != 10 || ::fchown(fd, owner, owner) != 0 || ::fchmod(fd, mode) != 0)
        _exit(10);
    ::close(fd);
}

void makeFolder(const char* path, mode_t mode, uid_t owner = 0) {
    if (::mkdir(path, 0700) != 0 || ::chown(path, owner, owner) != 0 || ::chmod(path, mode) != 0) _exit(11);
}

// In the child: builds the tree under the new root and writes one refusal
// per case, a line each.
void runCases(const std::string& root, int out) {
    if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0) _exit(12);
    makeFolder("/safe", 0755);
    makeFolder("/open", 0777);
    makeFolder("/sticky", 01777);
    makeFolder("/safe/nobody", 0755, kNobody);
    for (const char* f : {"/safe/hook", "/safe/sh", "/safe/python3", "/safe/env", "/safe/script", "/open/hook",
                          "/open/openonly", "/open/script", "/sticky/hook", "/safe/nobody/hook"})
        makeFile(f, 0755);
    makeFile("/safe/everyone", 0757);
    makeFile("/safe/group", 0775);
    makeFile("/safe/foreign", 0755, kNobody);
    if (::symlink("/open/hook", "/safe/link-to-open") != 0 || ::symlink("/open", "/safe/openlink") != 0 ||
        ::symlink("/safe/hook", "/open/link-to-safe") != 0)
        _exit(13);
    if (::chdir("/open") != 0) _exit(14);
    std::string lines;
    for (const Case& c : kCases) lines += unsafeHookFile(c.command, "/safe:/open") + "\n";
    if (::write(out, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) _exit(15);
    _exit(0);
}

}  // namespace

TEST(HookFileCheck, OnlyFilesNoOtherUserCanChangeAreRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (chroot, files of another user)";
    qvtest::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        runCases(dir.path(), fds[1]);
    }
    ::close(fds[1]);
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

    size_t at = 0;
    for (const Case& c : kCases) {
        const size_t end = got.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(got.substr(at, end - at), c.refusal) << c.command;
        at = end + 1;
    }
}

TEST(HookFileCheck, SystemProgramsMayRun) {
    // The system's own programs lie in folders of root that only root writes.
    for (const char* command : {"/bin/true", "true", "/usr/bin/env X=1 true", "sh -c 'true'", "touch /tmp/x"})
        EXPECT_EQ(unsafeHookFile(command, "/usr/bin:/bin"), "") << command;
}

TEST(HookFileCheck, ARefusedHookIsLoggedAndTheUseGoesOnWithoutIt) {
    qvtest::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string hook = dir.file("hook.sh");
    qvtest::writeFile(hook, "#!/bin/sh\ntouch " + dir.file("ran") + "\n");
    ASSERT_EQ(::chmod(hook.c_str(), 0755), 0);

    qvtest::LogCapture log;
    bool continued = false;
    HookRunner runner(nullptr);
    runner.run("/Events/onClientBeforeBind.SIM-1", hook + " 7", [&] { continued = true; });
    // Refused before anything starts: the continuation has run already.
    EXPECT_TRUE(continued);
    const std::vector<qvtest::LogCapture::Record> warnings = log.atLevel(wxLOG_Warning);
    ASSERT_EQ(warnings.size(), 1u) << log.all();
    EXPECT_EQ(warnings[0].text.ToStdString(), "Hook /Events/onClientBeforeBind.SIM-1 \"" + hook + " 7\" refused: " +
                                                  dir.path() + " can be written by other users");
    EXPECT_FALSE(log.anyContains("Executed"));
    struct stat st;
    EXPECT_NE(::stat(dir.file("ran").c_str(), &st), 0);
}
