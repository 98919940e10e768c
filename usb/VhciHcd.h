// The kernel's USB/IP virtual host controller as seen through sysfs: free
// port search in its status files, and the attach and detach files.  All
// paths go through platform(), so tests point them at a fake kernel.
//
// Layouts: before 4.13 one controller in /sys/devices/platform/vhci_hcd,
// one "status" file whose lines are "port state ...".  From 4.13 the
// directory is vhci_hcd.0 with "status", "status.1", ... (one per
// controller), lines "hub port state ..." with hub "hs" (USB 2) or "ss"
// (SuperSpeed).  State 4 is a free port.
#pragma once

#include <cstdint>
#include <string>

class VhciHcd {
public:
    // The kernel's USB speed numbers, as the attach line takes them.
    enum Speed : uint32_t { Low = 1, Full = 2, High = 3, Super = 5 };
    // The hub's speed code of a bind acknowledgement as a kernel speed.
    static uint32_t kernelSpeed(uint8_t hubSpeedCode);

    VhciHcd(int kernelMajor = 0, int kernelMinor = 0) : major_(kernelMajor), minor_(kernelMinor) {}

    bool newLayout() const { return major_ > 4 || (major_ == 4 && minor_ >= 13); }
    std::string directory() const;

    // A free port for a device of that kernel speed, or -1 (logged).
    int getFreePort(uint32_t speed) const;
    // Writes the attach line "port socket devid speed"; 0 or -1 (logged).
    int attachDevice(uint8_t port, int socketFd, uint32_t devid, uint32_t speed) const;
    // Writes the detach line "port"; 0 or -1 (logged).
    int detachDevice(int port) const;

    // True when this process may write the attach and detach files of the
    // controller in either layout.
    static bool writableByThisProcess();

    // The first free port listed in one status text: with `hubKind` empty,
    // lines "port state ..."; else lines "hub port state ..." of that hub
    // kind.  -1 when none.  The header line is skipped.
    static int findFreePort(const std::string& statusText, const std::string& hubKind);

private:
    int getFreePortOldLayout() const;
    int getFreePortNewLayout(uint32_t speed) const;

    int major_;
    int minor_;
};
