// Small system helpers shared by the control channel's server and its
// requesting side: node checks, waits that a stop can break, and writes
// that never raise a broken-pipe signal.
#pragma once

#include <cstddef>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "core/sys/ErrnoText.h"
#include "core/sys/FdWait.h"

namespace channelio {

// True when the node has the file type (S_IFIFO, S_IFSOCK, S_IFDIR, ...)
// and belongs to the effective user of this process.
bool isOwnNode(const struct stat& st, mode_t type);
// Requesting side: the node has the type and belongs to this user or root.
bool isTrustedServerNode(const struct stat& st, mode_t type);

// write(2) with the broken-pipe signal held back for this thread: a reader
// that went away gives -1 with EPIPE instead of ending the process.
ssize_t writeNoSignal(int fd, const void* data, size_t length);

// Writes all bytes to a non-blocking fd, waiting for room; gives up when the
// wake fd fires or no byte could be written for idleLimitMs.  False with
// errno set (ETIMEDOUT, ECANCELED or the write's error).  socket chooses
// send(MSG_NOSIGNAL) instead of write.
bool writeAll(int fd, const char* data, size_t length, int wakeFd, int idleLimitMs, bool socket);

}  // namespace channelio
