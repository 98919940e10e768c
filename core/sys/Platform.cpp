#include "core/sys/Platform.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "core/sys/UniqueFd.h"

namespace {

std::atomic<Platform*> installedPlatform{nullptr};

// Writes all of buf to fd, retrying on interruption; false on error.
bool writeAll(int fd, const void* buf, size_t len) {
    const char* p = static_cast<const char*>(buf);
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Waits for a child, retrying on interruption; its status in shell terms.
int waitForChild(pid_t pid) {
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid) break;
        if (r < 0 && errno == EINTR) continue;
        return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Starts file with argv (a null-terminated array built before the fork, so
// that the child only calls async-signal-safe functions).  A failed exec is
// reported back through a close-on-exec pipe, so that "could not start" (-1,
// errno set) is told apart from a program that exits 127; with wait the
// result is the exit status, else 0 once the program runs.
int spawnProgram(const char* file, char* const argv[], bool searchPath, bool wait) {
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return -1;
    UniqueFd errRead(errPipe[0]), errWrite(errPipe[1]);

    pid_t pid = ::fork();
    if (pid < 0) {
        int e = errno;
        errRead.reset();
        errWrite.reset();
        errno = e;
        return -1;
    }
    if (pid == 0) {
        // The parent ignores SIGPIPE and may block signals in this thread;
        // the program gets the ordinary defaults.
        ::signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        errRead.reset();
        if (searchPath)
            ::execvp(file, argv);
        else
            ::execv(file, argv);
        int e = errno;
        writeAll(errWrite.get(), &e, sizeof e);
        ::_exit(127);
    }

    errWrite.reset();
    int childErrno = 0;
    ssize_t got;
    do {
        got = ::read(errRead.get(), &childErrno, sizeof childErrno);
    } while (got < 0 && errno == EINTR);
    errRead.reset();

    const bool failed = got == static_cast<ssize_t>(sizeof childErrno);
    // A program left running is reaped by whoever inherits it; a failed one
    // has exited already and is reaped here.
    const int status = wait || failed ? waitForChild(pid) : 0;
    if (failed) {
        errno = childErrno;
        return -1;
    }
    return status;
}

std::vector<char*> argvOf(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

}  // namespace

Platform::Platform(std::string root) : root_(std::move(root)) {
    if (root_.empty()) root_ = "/";
}

std::string Platform::path(const std::string& systemPath) const {
    if (root_ == "/") {
        if (systemPath.empty()) return root_;
        return systemPath[0] == '/' ? systemPath : "/" + systemPath;
    }
    std::string base = root_;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    size_t start = 0;
    while (start < systemPath.size() && systemPath[start] == '/') ++start;
    if (start == systemPath.size()) return base;
    return base + "/" + systemPath.substr(start);
}

bool Platform::kernelIdentity(KernelIdentity* identity) {
    struct utsname u;
    if (::uname(&u) != 0) return false;
    identity->sysname = u.sysname;
    identity->release = u.release;
    identity->version = u.version;
    identity->machine = u.machine;
    return true;
}

bool Platform::kernelRelease(std::string* release) {
    KernelIdentity id;
    if (!kernelIdentity(&id)) return false;
    *release = id.release;
    return true;
}

bool Platform::isAndroid() {
    std::call_once(androidOnce_, [this] {
        KernelIdentity id;
        if (kernelIdentity(&id)) {
            std::string upper = id.version;
            std::transform(upper.begin(), upper.end(), upper.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            android_ = upper.find("ANDROID") != std::string::npos || isDirectory("/data/data");
        }
    });
    return android_;
}

uid_t Platform::effectiveUser() { return ::geteuid(); }

bool Platform::userAccount(std::string* login, std::string* fullName) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw;
    struct passwd* result = nullptr;
    int rc;
    while ((rc = ::getpwuid_r(effectiveUser(), &pw, buf.data(), buf.size(), &result)) == ERANGE &&
           buf.size() < (1u << 20)) {
        buf.resize(buf.size() * 2);
    }
    if (rc != 0 || result == nullptr) {
        errno = rc != 0 ? rc : ENOENT;
        return false;
    }
    *login = pw.pw_name ? pw.pw_name : "";
    std::string gecos = pw.pw_gecos ? pw.pw_gecos : "";
    *fullName = gecos.substr(0, gecos.find(','));
    return true;
}

int Platform::runProgram(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) {
        errno = EINVAL;
        return -1;
    }
    std::vector<char*> args = argvOf(argv);
    return spawnProgram(args[0], args.data(), true, true);
}

int Platform::startProgram(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) {
        errno = EINVAL;
        return -1;
    }
    std::vector<char*> args = argvOf(argv);
    return spawnProgram(args[0], args.data(), true, false);
}

int Platform::runShell(const std::string& line) {
    const char* args[] = {"sh", "-c", line.c_str(), nullptr};
    return spawnProgram("/bin/sh", const_cast<char* const*>(args), false, true);
}

int Platform::loadModule(const std::string& file) {
    const UniqueFd fd(::open(path(file).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return errno;
    int rc = static_cast<int>(::syscall(SYS_finit_module, fd.get(), "", 0));
    return rc == 0 ? 0 : errno;
}

bool Platform::readFile(const std::string& systemPath, std::string* out, size_t maxBytes) {
    UniqueFd fd(::open(path(systemPath).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    out->clear();
    char buf[4096];
    while (out->size() < maxBytes) {
        size_t want = std::min(sizeof buf, maxBytes - out->size());
        ssize_t n = ::read(fd.get(), buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            fd.reset();
            errno = e;
            return false;
        }
        if (n == 0) break;
        out->append(buf, static_cast<size_t>(n));
    }
    return true;
}

bool Platform::writeFile(const std::string& systemPath, const std::string& data) {
    UniqueFd fd(::open(path(systemPath).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY));
    if (!fd) return false;
    ssize_t n;
    do {
        n = ::write(fd.get(), data.data(), data.size());
    } while (n < 0 && errno == EINTR);
    int e = errno;
    bool ok = n == static_cast<ssize_t>(data.size());
    if (n >= 0 && !ok) e = EIO;  // a sysfs attribute takes a line whole or not at all
    // The close itself can report that the attribute refused the line.
    if (::close(fd.release()) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (!ok) errno = e;
    return ok;
}

bool Platform::isDirectory(const std::string& systemPath) {
    struct stat st;
    return ::stat(path(systemPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Platform::isWritable(const std::string& systemPath) {
    return ::access(path(systemPath).c_str(), W_OK) == 0;
}

void Platform::openSystemLog(const std::string& ident) {
    ::closelog();
    syslogIdent_ = ident;
    // LOG_CONS: an alert still reaches the console when no log daemon runs.
    ::openlog(syslogIdent_.c_str(), LOG_PID | LOG_CONS, LOG_USER);
}

void Platform::writeSystemLog(int priority, const std::string& text) {
    ::syslog(priority, "%s", text.c_str());
}

Platform& platform() {
    static Platform defaultPlatform;
    Platform* p = installedPlatform.load(std::memory_order_acquire);
    return p ? *p : defaultPlatform;
}

void setPlatform(Platform* p) { installedPlatform.store(p, std::memory_order_release); }
