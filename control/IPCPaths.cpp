#include "control/IPCPaths.h"

IPCPaths IPCPaths::forPipePath(const std::string& ipcPath, const std::string& socketDir) {
    IPCPaths p;
    p.ipcPath = ipcPath;
    p.responsePath = ipcPath + "_response";
    p.socketDir = socketDir;
    p.socketPath = socketDir + "/socket";
    p.lockPath = ipcPath + ".lock";
    p.requestLockPath = ipcPath + "_request.lock";
    return p;
}

IPCPaths IPCPaths::standard() { return forPipePath("/tmp/qvclient"); }
