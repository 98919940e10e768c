// Stand-in for the USB device bridge's start-up answers until the bridge is
// wired in: the kernel driver check (vhci_hcd listed under
// /sys/bus/platform/drivers, else "modprobe vhci-hcd" run directly and a
// second look), and no driver to create yet.  Replace with the bridge's own
// preload and LinuxClientDriver.
#pragma once

#include "DriverLayer.h"

class StandInDriverLayer : public DriverLayer {
public:
    bool shouldPreloadClientDriver() override { return true; }
    bool preloadClientDriver(Application& application) override;
    wxString getPreloadClientDriverError() override { return wxString(); }
    ClientDriver* createClientDriver(Application&, bool) override { return nullptr; }
};
