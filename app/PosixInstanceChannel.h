// The control channel of this platform as the client core's start-up sees
// it: requests over the named pipes, the single-instance lock file beside
// them, and the pipe-and-socket server.
#pragma once

#include "control/IPCPaths.h"
#include "core/seams/InstanceChannel.h"
#include "control/SingleInstanceLock.h"

class PosixInstanceChannel : public InstanceChannel {
public:
    explicit PosixInstanceChannel(const IPCPaths& paths);

    bool request(const wxString& text, wxString& answer, wxString& error) override;
    LockResult acquireInstanceLock() override;
    void releaseInstanceLock() override;
    std::unique_ptr<IPCServerInterface> createServer(LocalApplication& application, bool isService) override;

private:
    IPCPaths paths_;
    SingleInstanceLock lock_;
};
