#include "control/SingleInstanceLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/log.h>

#include "control/ChannelIo.h"

SingleInstanceLock::SingleInstanceLock(std::string path) : path_(std::move(path)) {}

SingleInstanceLock::~SingleInstanceLock() { release(); }

bool SingleInstanceLock::acquire() {
    if (fd_) return true;
    // The holder removes the file when it lets go, so that a later instance
    // of another user is not shut out by a file it cannot open.  A file
    // locked here may therefore have been removed meanwhile: the lock counts
    // only when the path still names the locked file.
    for (int attempt = 0; attempt < 5; ++attempt) {
        UniqueFd fd(open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            const int err = errno;
            wxLogError("Instance lock %s could not be opened, error %lu (%s)", path_,
                       static_cast<unsigned long>(err), errnoString(err));
            return false;
        }
        struct stat st;
        if (fstat(fd.get(), &st) != 0 || !channelio::isOwnNode(st, S_IFREG)) {
            wxLogError("Instance lock %s refused: it is not a file of this user", path_);
            return false;
        }
        if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            if (err != EWOULDBLOCK) {
                wxLogError("Instance lock %s could not be taken, error %lu (%s)", path_,
                           static_cast<unsigned long>(err), errnoString(err));
            }
            return false;
        }
        struct stat now;
        if (lstat(path_.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
            fd_ = std::move(fd);
            return true;
        }
        // Removed by the holder that just let go: the descriptor closes and
        // the new file is tried.
    }
    wxLogError("Instance lock %s keeps changing; not taken", path_);
    return false;
}

void SingleInstanceLock::release() {
    if (!fd_) return;
    // Removed while still held, so nobody can lock the old file afterwards
    // and believe it is the instance lock.
    unlink(path_.c_str());
    flock(fd_.get(), LOCK_UN);
    fd_.reset();
}
