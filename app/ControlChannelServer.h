// The control-channel server handed to the client core: the pipe-and-socket
// server of this platform, with the core's answers it needs.
#pragma once

#include <wx/string.h>

#include "ControlCoreAccess.h"
#include "IPCPaths.h"
#include "IPCServerInterface.h"
#include "PosixIPCServer.h"

class LocalApplication;

class ControlChannelServer : public IPCServerInterface, public ControlCoreAccess {
public:
    ControlChannelServer(LocalApplication& application, bool isService, const IPCPaths& paths);

    bool start() override;
    void stop() override;

    // No hub records are kept yet: no host name is known.
    int getConnectionIdByHostname(const wxString& name) override;

private:
    PosixIPCServer server_;
};
