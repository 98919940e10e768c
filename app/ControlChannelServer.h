// The control-channel server handed to the client core: the pipe-and-socket
// server of this platform, with the core's answers it needs.
#pragma once

#include <wx/string.h>

#include "control/ControlCoreAccess.h"
#include "control/IPCPaths.h"
#include "core/seams/IPCServerInterface.h"
#include "control/PosixIPCServer.h"

class LocalApplication;

// One object with two faces: the core starts and stops it through IPCServerInterface, and the
// answers are given through ControlCoreAccess.
class ControlChannelServer : public IPCServerInterface, public ControlCoreAccess {
public:
    ControlChannelServer(LocalApplication& application, bool isService, const IPCPaths& paths);

    bool start() override;
    void stop() override;

    int getConnectionIdByHostname(const wxString& name) override;
    bool hasHubAt(const wxString& host, int port) override;
    wxString listServersAndDevices() override;
    wxString describeServer(const wxString& serverName) override;
    wxString describeDevice(uint32_t address, uint16_t connectionId) override;
    wxString buildClientStateXml() override;
    void useDeviceWithPassword(uint32_t address, uint16_t connectionId, const wxString& password) override;

private:
    // Held by reference, so the application must outlive this object.
    LocalApplication& application_;
    // Declared last and therefore destroyed first, while application_ can still be used by calls
    // that come back from the server.
    PosixIPCServer server_;
};
