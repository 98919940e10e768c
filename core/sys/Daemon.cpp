#include "core/sys/Daemon.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/sys/ErrnoText.h"
#include "core/sys/Platform.h"
#include "core/sys/UniqueFd.h"

namespace {

constexpr const char* kPidFileFolder = "/var/run";
// The daemon keeps group and others from writing what it creates; it never
// runs with an open file-creation mask.
constexpr mode_t kDaemonUmask = 022;
constexpr mode_t kPidFileMode = 0644;

void reopenOnDevNull(int fd, int flags) {
    UniqueFd nullFd(::open("/dev/null", flags | O_CLOEXEC));
    if (!nullFd) {
        ::close(fd);  // a standard descriptor: nobody else owns it
        return;
    }
    if (nullFd.get() == fd) {
        ::fcntl(nullFd.release(), F_SETFD, 0);  // it is the standard descriptor now
        return;
    }
    ::dup2(nullFd.get(), fd);  // dup2 clears close-on-exec on fd
}

void writePidFile(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kPidFileMode));
    if (!fd) {
        const int err = errno;
        std::fprintf(stderr, "Error %d creating daemon pid file, %s", err, errnoString(err).c_str());
        return;
    }
    const std::string pid = std::to_string(static_cast<long>(::getpid()));
    ssize_t written;
    do {
        written = ::write(fd.get(), pid.data(), pid.size());
    } while (written < 0 && errno == EINTR);
    if (written < static_cast<ssize_t>(pid.size())) {
        const int err = written < 0 ? errno : EIO;
        std::fprintf(stderr, "Error %d writing daemon pid file, %s", err, errnoString(err).c_str());
    }
}

// The write end of the pipe the launcher waits on, while the daemon's start
// is still open (daemonizeDeferred); empty otherwise.
UniqueFd gPendingReady;

void reportReady(UniqueFd readyFd) {
    std::fflush(stdout);
    std::fflush(stderr);
    reopenOnDevNull(STDIN_FILENO, O_RDONLY);
    reopenOnDevNull(STDOUT_FILENO, O_WRONLY);
    reopenOnDevNull(STDERR_FILENO, O_WRONLY);
    const char byte = '1';
    ssize_t sent;
    do {
        sent = ::write(readyFd.get(), &byte, 1);
    } while (sent < 0 && errno == EINTR);
}

bool detach(const wxString& programName, bool deferReady);

}  // namespace

wxString programShortName(const char* argv0) {
    if (!argv0) return wxString();
    wxString path = wxString::FromUTF8(argv0);
    if (path.empty()) path = wxString(argv0, wxConvLibc);
    return path.AfterLast('/');
}

wxString daemonPidFilePath(const wxString& programName) {
    const std::string file = std::string(kPidFileFolder) + "/" + std::string(programName.utf8_str()) + ".pid";
    return wxString(platform().path(file));
}

namespace {

bool detach(const wxString& programName, bool deferReady) {
    std::fflush(stdout);
    std::fflush(stderr);
    // The launching process waits only until the daemon has detached: it
    // ends with status 0 once the daemon reports that it runs, and non-zero
    // when the daemon failed before that (the pipe closes without a byte).
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "Failed to create daemon (pid), %s\n", errnoString(errno).c_str());
        return false;
    }
    UniqueFd readyRead(ready[0]), readyWrite(ready[1]);
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        std::fprintf(stderr, "Failed to create daemon (pid), %s\n", errnoString(err).c_str());
        return false;
    }
    if (pid > 0) {
        readyWrite.reset();
        char byte = 0;
        ssize_t got;
        do {
            got = ::read(readyRead.get(), &byte, 1);
        } while (got < 0 && errno == EINTR);
        ::_exit(got == 1 ? 0 : 1);
    }
    readyRead.reset();

    ::umask(kDaemonUmask);
    if (::setsid() < 0) {
        std::fprintf(stderr, "Failed to continue daemon execute, %s\n", errnoString(errno).c_str());
        return false;
    }
    if (::chdir("/") != 0) {
        std::fprintf(stderr, "Failed to set working path in daemon, %s\n", errnoString(errno).c_str());
        return false;
    }

    if (platform().isDirectory(kPidFileFolder))
        writePidFile(daemonPidFilePath(programName).ToStdString());

    if (deferReady) {
        gPendingReady = std::move(readyWrite);
    } else {
        reportReady(std::move(readyWrite));
    }
    return true;
}

}  // namespace

bool daemonize(const wxString& programName) { return detach(programName, false); }

bool daemonizeDeferred(const wxString& programName) { return detach(programName, true); }

void finishDaemonStart(bool started) {
    UniqueFd fd = std::move(gPendingReady);
    if (!fd) return;
    if (started) {
        reportReady(std::move(fd));
    } else {
        std::fflush(stdout);
        std::fflush(stderr);
    }
}


bool removeDaemonPidFile(const wxString& programName) {
    const std::string path = daemonPidFilePath(programName).ToStdString();
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    const int err = errno;
    std::fprintf(stderr, "Error %d,  unlinking daemon pid file, %s", err, errnoString(err).c_str());
    std::fflush(stderr);
    return false;
}
