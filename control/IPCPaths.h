// Where the control channel lives: the request pipe, its answer pipe, the
// folder of the unix socket, the socket itself and the single-instance lock
// file.  The program uses the standard paths under /tmp; tests point every
// path into a temporary folder.
#pragma once

#include <string>

struct IPCPaths {
    std::string ipcPath;       // request pipe
    std::string responsePath;  // answer pipe: ipcPath + "_response"
    std::string socketDir;     // folder of the unix socket
    std::string socketPath;    // socketDir + "/socket"
    std::string lockPath;      // single-instance lock: ipcPath + ".lock"

    // The paths for a request pipe and a socket folder; the others follow.
    static IPCPaths forPipePath(const std::string& ipcPath,
                                const std::string& socketDir = "/tmp/qvclient_ipc");
    // "/tmp/qvclient", "/tmp/qvclient_response", "/tmp/qvclient_ipc/socket".
    static IPCPaths standard();
};
