// Opening a file this program writes for its user (the log file, the answer
// file of "-t ... -r"): created owner-only; never through a link; an
// existing node is used only when it is a regular file of this user, whose
// mode is then narrowed to owner-only.  So nobody else reads what the
// program writes, and nobody makes it write into a file of theirs.  Opened
// without blocking (a named pipe in its place cannot hang the caller) and
// not inherited by the programs it starts.
#pragma once

#include <string>

#include "core/sys/UniqueFd.h"

// flags: O_APPEND or O_TRUNC (the truncation happens only once the file is
// known to be this user's own).  An invalid descriptor with errno set when
// the file cannot be used (EPERM for a node that is not this user's regular
// file).
UniqueFd openOwnFileForWriting(const std::string& path, int flags);

// Writes every byte (retrying after signals); false on an error.
bool writeWholly(int fd, const char* data, size_t length);
