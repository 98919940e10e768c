// Start-up answers of this platform's driver for the client core: whether
// the kernel modules are to be loaded at start, loading them, and the
// detail text of a failed load.
#pragma once

#include <string>

#include <wx/string.h>

class Application;

// True on this platform: the client core's start calls preloadClientDriver.
bool shouldPreloadClientDriver();
// True when the vhci_hcd driver is present afterwards.  Tries, in order: the
// driver already listed under /sys/bus/platform/drivers; "modprobe vhci-hcd"
// (run directly, no shell); the module files "usbip-core.ko" and
// "vhci-hcd.ko" in the working directory, else in /system/lib/modules.
// Module files are loaded only when they and their folder belong to root and
// are not writable by group or others.  Failures go to responseOutputter and
// the log.
bool preloadClientDriver(Application* application);
// Detail text for a failed preload; empty on this platform.
wxString getPreloadClientDriverError();
// Loads one kernel module file; false with the cause reported.
bool loadModule(const std::string& path, Application* application);
