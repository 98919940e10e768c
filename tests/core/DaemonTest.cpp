#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/sys/Daemon.h"
#include "core/sys/Platform.h"
#include "tests/support/TestSupport.h"

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// True while the process exists and has not ended (a zombie has ended).
bool processRunning(pid_t pid) {
    const std::string stat = qvtest::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Installs a platform rooted in a temporary folder for the life of the object.
class ScopedPlatformRoot {
public:
    explicit ScopedPlatformRoot(const std::string& root) : platform_(root) {
        setPlatform(&platform_);
    }
    ~ScopedPlatformRoot() { setPlatform(nullptr); }

private:
    Platform platform_;
};

TEST(Daemon, ShortNameAndPidFilePathUnderThePlatformRoot) {
    EXPECT_EQ(programShortName("/usr/local/bin/qvclient"), "qvclient");
    EXPECT_EQ(programShortName("qvclient"), "qvclient");
    EXPECT_EQ(daemonPidFilePath("qvclient"), "/var/run/qvclient.pid");

    qvtest::TempDir root;
    ScopedPlatformRoot scoped(root.path());
    EXPECT_EQ(daemonPidFilePath("qvclient"), wxString(root.file("var/run/qvclient.pid")));
}

TEST(Daemon, RemovingThePidFile) {
    qvtest::TempDir root;
    ScopedPlatformRoot scoped(root.path());
    ASSERT_EQ(::mkdir(root.file("var").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(root.file("var/run").c_str(), 0755), 0);
    const std::string pidFile = root.file("var/run/qvclient.pid");

    EXPECT_TRUE(removeDaemonPidFile("qvclient"));  // a missing file is no error
    qvtest::writeFile(pidFile, "1234");
    EXPECT_TRUE(removeDaemonPidFile("qvclient"));
    EXPECT_FALSE(exists(pidFile));
    // Something that cannot be unlinked is reported.
    ASSERT_EQ(::mkdir(pidFile.c_str(), 0755), 0);
    EXPECT_FALSE(removeDaemonPidFile("qvclient"));
}

// Runs daemonize in a child: the launcher must end with status 0 and the
// daemon writes what it sees into report (its pid and working folder).
void runDaemonize(const std::string& report, int* launcherStatus) {
    const pid_t launcher = ::fork();
    ASSERT_GE(launcher, 0);
    if (launcher == 0) {
        if (!daemonize("qvclient")) ::_exit(3);
        char cwd[512] = {0};
        if (!::getcwd(cwd, sizeof cwd - 1)) cwd[0] = '?';
        const std::string text = std::to_string(::getpid()) + " " + cwd + " " +
                                 std::to_string(::getsid(0) == ::getpid()) + " " +
                                 std::to_string(::fcntl(STDOUT_FILENO, F_GETFD) >= 0);
        const std::string tmp = report + ".tmp";
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ssize_t n = ::write(fd, text.data(), text.size());
            (void)n;
            ::close(fd);
            ::rename(tmp.c_str(), report.c_str());
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(launcher, &status, 0), launcher);
    *launcherStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Daemon, DetachesAndWritesItsPidFile) {
    qvtest::TempDir root;
    ScopedPlatformRoot scoped(root.path());
    ASSERT_EQ(::mkdir(root.file("var").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(root.file("var/run").c_str(), 0755), 0);
    const std::string report = root.file("report");

    int launcherStatus = -1;
    runDaemonize(report, &launcherStatus);
    EXPECT_EQ(launcherStatus, 0);
    ASSERT_TRUE(qvtest::waitFor([&] { return exists(report); }));

    const std::string seen = qvtest::readFile(report);
    const std::string daemonPid = seen.substr(0, seen.find(' '));
    EXPECT_EQ(seen, daemonPid + " / 1 1");  // new session, in "/", stdout open on /dev/null

    const std::string pidFile = root.file("var/run/qvclient.pid");
    const std::string pidText = qvtest::readFile(pidFile);
    EXPECT_TRUE(allDigits(pidText)) << "[" << pidText << "]";  // no line end
    EXPECT_EQ(pidText, daemonPid);
    struct stat st;
    ASSERT_EQ(::stat(pidFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(Daemon, RunsWithoutAPidFileFolder) {
    qvtest::TempDir root;
    ScopedPlatformRoot scoped(root.path());
    const std::string report = root.file("report");

    int launcherStatus = -1;
    runDaemonize(report, &launcherStatus);
    EXPECT_EQ(launcherStatus, 0);
    ASSERT_TRUE(qvtest::waitFor([&] { return exists(report); }));
    EXPECT_FALSE(exists(root.file("var/run/qvclient.pid")));
    EXPECT_FALSE(exists(root.file("var")));
}

// The real program with -n, inside a private mount namespace whose /var/run
// is a fresh tmpfs, so the machine's own /var/run is never touched.  The
// check runs in a child that owns the namespace and reports back through a
// pipe.
std::string checkDaemonProgramInPrivateRunFolder(const std::string& binary,
                                                 const std::string& workDir) {
    if (::unshare(CLONE_NEWNS) != 0) return "skip: unshare: " + std::string(std::strerror(errno));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "skip: private mounts: " + std::string(std::strerror(errno));
    if (::mount("tmpfs", "/var/run", "tmpfs", 0, "mode=0755") != 0)
        return "skip: tmpfs: " + std::string(std::strerror(errno));
    // A build under /tmp would vanish behind the private /tmp: its folder is
    // bound under the private /var/run first and the program run from there.
    std::string program = binary;
    if (program.rfind("/tmp/", 0) == 0) {
        const std::string folder = program.substr(0, program.rfind('/'));
        if (::mkdir("/var/run/qv-build", 0755) != 0 ||
            ::mount(folder.c_str(), "/var/run/qv-build", nullptr, MS_BIND, nullptr) != 0)
            return "build folder not bound: " + std::string(std::strerror(errno));
        program = "/var/run/qv-build" + program.substr(folder.size());
    }
    // The control channel's nodes go to a private /tmp (the work folder is
    // made again inside it), and the vhci_hcd driver the start-up checks for
    // is a tmpfs stand-in.
    if (::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0 ||
        ::mount("tmpfs", "/sys/bus/platform/drivers", "tmpfs", 0, "mode=0755") != 0 ||
        ::mkdir("/sys/bus/platform/drivers/vhci_hcd", 0755) != 0)
        return "skip: private /tmp and vhci_hcd stand-in: " + std::string(std::strerror(errno));
    if (platform().runProgram({"mkdir", "-p", workDir}) != 0) return "work folder not made";
    if (::chdir(workDir.c_str()) != 0) return "chdir failed";

    // Relative -c: the daemon resolves it before it changes to "/".
    const int launched = platform().runProgram({program, "-n", "-e", "-c", "client.ini", "-l", "client.log"});
    if (launched != 0) return "launcher ended with " + std::to_string(launched);

    const std::string pidFile = "/var/run/qvclient.pid";
    if (!qvtest::waitFor([&] { return exists(pidFile); })) return "no pid file";
    const std::string pidText = qvtest::readFile(pidFile);
    if (!allDigits(pidText)) return "pid file holds [" + pidText + "]";
    const pid_t pid = static_cast<pid_t>(std::stol(pidText));
    if (!processRunning(pid)) return "daemon " + pidText + " is not running";
    struct stat st;
    if (::stat(pidFile.c_str(), &st) != 0 || (st.st_mode & 07777) != 0644) return "pid file mode";

    std::string problem;
    char cwd[512] = {0};
    const std::string cwdLink = "/proc/" + pidText + "/cwd";
    const ssize_t n = ::readlink(cwdLink.c_str(), cwd, sizeof cwd - 1);
    if (n != 1 || cwd[0] != '/') problem = "daemon folder is " + std::string(cwd);

    ::kill(pid, SIGTERM);
    if (!qvtest::waitFor([&] { return !exists(pidFile); }) && problem.empty())
        problem = "pid file left after SIGTERM";
    if (!qvtest::waitFor([&] { return !processRunning(pid); })) {
        ::kill(pid, SIGKILL);
        if (problem.empty()) problem = "daemon did not end on SIGTERM";
    }
    return problem;
}

TEST(QvclientProgram, DaemonWritesAndRemovesItsPidFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    const std::string binary = qvtest::binaryDir() + "/app/qvclient";
    qvtest::TempDir work;

    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        const std::string problem = checkDaemonProgramInPrivateRunFolder(binary, work.path());
        ssize_t n = ::write(report[1], problem.data(), problem.size());
        (void)n;
        ::_exit(0);
    }
    ::close(report[1]);
    std::string problem;
    char buf[256];
    ssize_t got;
    while ((got = ::read(report[0], buf, sizeof buf)) > 0) problem.append(buf, got);
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);

    if (problem.rfind("skip:", 0) == 0) GTEST_SKIP() << problem;
    EXPECT_EQ(problem, "");
}

}  // namespace
