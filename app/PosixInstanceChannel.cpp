/*
 * Ties requests, the instance lock and the server to one set of IPC paths, so a client and the
 * running instance meet at the same place. Requests need no lock.
 */
#include "app/PosixInstanceChannel.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/log.h>

#include "app/ControlChannelServer.h"
#include "control/IPCClient.h"

PosixInstanceChannel::PosixInstanceChannel(const IPCPaths& paths) : paths_(paths), lock_(paths.lockPath) {}

bool PosixInstanceChannel::request(const wxString& text, wxString& answer, wxString& error) {
    return ipcRequest(paths_, text, answer, error);
}

InstanceChannel::LockResult PosixInstanceChannel::acquireInstanceLock() {
    // Asking again while holding the lock succeeds at once, without another look at the file.
    if (lock_.held()) return LockResult::Acquired;
    // A lock file that is not ours can never be taken: say so once instead
    // of waiting for an instance that is not there.
    struct stat st;
    // lstat does not follow links, so a symbolic link at this path is refused even when it points
    // to a regular file of this user. A path that does not exist yet fails lstat and goes on to
    // acquire.
    if (::lstat(paths_.lockPath.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
        wxLogError("Instance lock %s refused: it is not a file of this user", paths_.lockPath);
        return LockResult::Unusable;
    }
    return lock_.acquire() ? LockResult::Acquired : LockResult::HeldElsewhere;
}

void PosixInstanceChannel::releaseInstanceLock() { lock_.release(); }

std::unique_ptr<IPCServerInterface> PosixInstanceChannel::createServer(LocalApplication& application,
                                                                       bool isService) {
    return std::make_unique<ControlChannelServer>(application, isService, paths_);
}
