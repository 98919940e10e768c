#include "SingleInstanceLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/log.h>

#include "ChannelIo.h"

SingleInstanceLock::SingleInstanceLock(std::string path) : path_(std::move(path)) {}

SingleInstanceLock::~SingleInstanceLock() { release(); }

bool SingleInstanceLock::acquire() {
    if (fd_ >= 0) return true;
    const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        wxLogError("Instance lock %s could not be opened, error %lu (%s)", path_,
                   static_cast<unsigned long>(err), channelio::errorText(err));
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !channelio::isOwnNode(st, S_IFREG)) {
        wxLogError("Instance lock %s refused: it is not a file of this user", path_);
        close(fd);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err != EWOULDBLOCK) {
            wxLogError("Instance lock %s could not be taken, error %lu (%s)", path_,
                       static_cast<unsigned long>(err), channelio::errorText(err));
        }
        close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void SingleInstanceLock::release() {
    if (fd_ < 0) return;
    flock(fd_, LOCK_UN);
    close(fd_);
    fd_ = -1;
}
