// Where the control channel lives: the request pipe, its answer pipe, the
// folder of the unix socket, the socket itself, the single-instance lock
// file and the lock that keeps requests on the pipes one at a time.  The program uses the standard paths under /tmp; tests point every
// path into a temporary folder.
#pragma once

#include <string>

struct IPCPaths {
    std::string ipcPath;       // request pipe
    std::string responsePath;  // answer pipe: ipcPath + "_response"
    std::string socketDir;     // folder of the unix socket
    std::string socketPath;    // socketDir + "/socket"
    std::string lockPath;      // single-instance lock: ipcPath + ".lock"
    std::string requestLockPath;  // held by a requesting side for its exchange: ipcPath + "_request.lock"

    // The paths for a request pipe and a socket folder; the others follow.
    static IPCPaths forPipePath(const std::string& ipcPath,
                                const std::string& socketDir = "/tmp/qvclient_ipc");
    // "/tmp/qvclient", "/tmp/qvclient_response", "/tmp/qvclient_ipc/socket".
    static IPCPaths standard();
};
