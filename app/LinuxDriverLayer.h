// The USB device bridge as the client core sees it on Linux: the kernel
// module preload at start-up and the LinuxClientDriver made on the first use
// request, wired to the hub connections through the connection manager.
#pragma once

#include <functional>

#include "core/DriverLayer.h"

class ConnectionManager;

class LinuxDriverLayer : public DriverLayer {
public:
    // `manager` answers the connection manager of this run (null before it
    // exists); the driver reaches its hubs through it.
    explicit LinuxDriverLayer(std::function<ConnectionManager*()> manager);

    bool shouldPreloadClientDriver() override;
    bool preloadClientDriver(Application& application) override;
    wxString getPreloadClientDriverError() override { return preloadError_; }
    ClientDriver* createClientDriver(Application& application, bool daemonMode) override;

private:
    std::function<ConnectionManager*()> manager_;
    wxString preloadError_;
};
