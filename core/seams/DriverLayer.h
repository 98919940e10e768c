// What the client core asks of the USB device bridge at start-up and when a
// device is first used: whether this process may drive the kernel's virtual
// host controller, loading the kernel modules, and making the driver.
#pragma once

#include <wx/string.h>

class Application;
class ClientDriver;

class DriverLayer {
public:
    virtual ~DriverLayer() = default;

    // True when this process cannot drive the kernel's virtual host
    // controller (it may not write the controller's attach and detach
    // files); the start-up then asks for root rights.
    virtual bool lacksControllerAccess() = 0;
    // Whether the kernel modules are loaded at start-up.
    virtual bool shouldPreloadClientDriver() = 0;
    // True when the vhci_hcd driver is present afterwards; failures are
    // reported to the user and the log.
    virtual bool preloadClientDriver(Application& application) = 0;
    // Detail text for a failed preload (may be empty).
    virtual wxString getPreloadClientDriverError() = 0;
    // A new, not yet started driver; null when this build has none.
    virtual ClientDriver* createClientDriver(Application& application, bool daemonMode) = 0;
};
