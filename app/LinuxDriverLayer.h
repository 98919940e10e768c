// The USB device bridge as the client core sees it on Linux: the kernel
// module preload at start-up and the LinuxClientDriver made on the first use
// request, wired to the hub connections through the connection manager.
#pragma once

#include <atomic>
#include <memory>

#include "core/seams/DriverLayer.h"

class ConnectionManager;

class LinuxDriverLayer : public DriverLayer {
public:
    LinuxDriverLayer();

    // Main thread: the connection manager of this run, or null once it is
    // gone.  The driver's threads reach the hubs through it.
    void setConnectionManager(ConnectionManager* manager);

    bool lacksControllerAccess() override;
    bool shouldPreloadClientDriver() override;
    bool preloadClientDriver(Application& application) override;
    wxString getPreloadClientDriverError() override { return preloadError_; }
    ClientDriver* createClientDriver(Application& application, bool daemonMode) override;

private:
    // Shared with the hub link of the driver made here.
    std::shared_ptr<std::atomic<ConnectionManager*>> manager_;
    wxString preloadError_;
};
