#include "core/sys/OwnFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

UniqueFd openOwnFileForWriting(const std::string& path, int flags) {
    const bool truncate = (flags & O_TRUNC) != 0;
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (flags & O_APPEND),
                       0600));
    if (!fd) return fd;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        fd.reset();
        errno = EPERM;
        return fd;
    }
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0) {
        const int error = errno;
        fd.reset();
        errno = error;
        return fd;
    }
    if (truncate && ::ftruncate(fd.get(), 0) != 0) {
        const int error = errno;
        fd.reset();
        errno = error;
        return fd;
    }
    return fd;
}

bool writeWholly(int fd, const char* data, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t w = ::write(fd, data + done, length - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}
