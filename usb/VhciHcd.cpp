/*
 * Finds a free port on the kernel's virtual host controller and attaches or detaches devices by
 * writing text lines to sysfs. The kernel version given to the constructor selects the directory
 * and the status format. getFreePort reads the status text and hands it to findFreePort, and the
 * port found is then passed to attachDevice. Nothing is reserved in between: a port counts as free
 * only as of the reading.
 */
#include "usb/VhciHcd.h"

#include <cerrno>
#include <cstring>
#include <sstream>

#include <wx/log.h>

#include "core/sys/Platform.h"

namespace {
constexpr size_t StatusReadSize = 2048;
constexpr int FreePortState = 4;

// A decimal field ("0007" gives 7); false when it is not all digits.
bool parseDecimal(const std::string& field, long* out) {
    // Nine digits give at most 999999999, which fits a 32-bit long, so the loop below cannot
    // overflow.
    if (field.empty() || field.size() > 9) return false;
    long v = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}
}  // namespace

// Codes 0, 1 and 2 become 1, 2 and 3; every other code is taken as SuperSpeed, 5.
uint32_t VhciHcd::kernelSpeed(uint8_t code) {
    switch (code) {
    case 0: return Low;
    case 1: return Full;
    case 2: return High;
    default: return Super;
    }
}

std::string VhciHcd::directory() const {
    return newLayout() ? "/sys/devices/platform/vhci_hcd.0" : "/sys/devices/platform/vhci_hcd";
}

bool VhciHcd::writableByThisProcess() {
    // The two versions merely stand for the two layouts, so the running kernel's version isn't
    // needed. Both files must be writable in the same directory.
    for (const VhciHcd layout : {VhciHcd(4, 13), VhciHcd(4, 12)}) {
        const std::string folder = layout.directory();
        if (platform().isWritable(folder + "/attach") && platform().isWritable(folder + "/detach")) return true;
    }
    return false;
}

// With hubKind "hs", the line "ss 0008 004" is passed over and "hs 0003 004" gives 3. Lines with
// too few fields or non-decimal numbers are skipped, not treated as errors.
int VhciHcd::findFreePort(const std::string& text, const std::string& hubKind) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line)) return -1;  // the header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string hub, port, state;
        if (!hubKind.empty()) {
            if (!(fields >> hub >> port >> state) || hub != hubKind) continue;
        } else if (!(fields >> port >> state)) {
            continue;
        }
        long p = 0, s = 0;
        // The upper limit matches attachDevice, which takes the port as a uint8_t.
        if (parseDecimal(port, &p) && parseDecimal(state, &s) && s == FreePortState && p <= 255)
            return static_cast<int>(p);
    }
    return -1;
}

int VhciHcd::getFreePort(uint32_t speed) const {
    return newLayout() ? getFreePortNewLayout(speed) : getFreePortOldLayout();
}

int VhciHcd::getFreePortOldLayout() const {
    std::string text;
    if (!platform().readFile("/sys/devices/platform/vhci_hcd/status", &text, StatusReadSize)) {
        wxLogError("Error %lu reading vhci_hcd status, is the vhci_hcd driver loaded?",
                   static_cast<unsigned long>(errno));
        return -1;
    }
    if (text.empty()) {
        wxLogError("Error %lu reading free virtual port", static_cast<unsigned long>(errno));
        return -1;
    }
    // An empty hub kind selects the format without a hub column; this layout makes no distinction
    // by speed.
    return findFreePort(text, "");
}

int VhciHcd::getFreePortNewLayout(uint32_t speed) const {
    // Low, Full and High all share the "hs" ports.
    const std::string hubKind = speed == Super ? "ss" : "hs";
    // Goes through status, status.1, status.2 and so on until a port is found. There is no upper
    // bound on i: the loop ends at the first file that can't be read or is empty.
    for (int i = 0;; ++i) {
        std::string file = "/sys/devices/platform/vhci_hcd.0/status";
        if (i > 0) file += "." + std::to_string(i);
        std::string text;
        if (!platform().readFile(file, &text, StatusReadSize)) {
            if (errno == ENOENT) {
                wxLogError("%s", "There are no more free vhci_hcd ports, this device cant be attached!");
            } else {
                wxLogMessage("Error %lu reading vhci_hcd status", static_cast<unsigned long>(errno));
            }
            return -1;
        }
        if (text.empty()) {
            wxLogError("Error %lu determining free virtual port", static_cast<unsigned long>(errno));
            return -1;
        }
        const int port = findFreePort(text, hubKind);
        if (port >= 0) return port;
    }
}

// Port 3, socket 12, devid 65538 and High speed give the line "3 12 65538 3". The longest possible
// line has 37 characters, so the buffer suffices.
int VhciHcd::attachDevice(uint8_t port, int socketFd, uint32_t devid, uint32_t speed) const {
    char line[64];
    std::snprintf(line, sizeof line, "%u %d %u %u", unsigned{port}, socketFd, devid, speed);
    // Cleared so that an ENOENT left by an earlier call, such as the status search, cannot pick
    // the wrong message below.
    errno = 0;
    if (!platform().writeFile(directory() + "/attach", line)) {
        if (errno == ENOENT || errno == EACCES || errno == EPERM)
            wxLogError("Open error %lu while attaching device to the virtual host controller",
                       static_cast<unsigned long>(errno));
        else
            wxLogError("Write error %lu while attaching device to the virtual host controller",
                       static_cast<unsigned long>(errno));
        return -1;
    }
    return 0;
}

int VhciHcd::detachDevice(int port) const {
    const std::string line = std::to_string(port);
    // Cleared for the same reason as in attachDevice: the message is chosen by errno.
    errno = 0;
    if (!platform().writeFile(directory() + "/detach", line)) {
        if (errno == ENOENT || errno == EACCES || errno == EPERM)
            wxLogError("Open error %lu when detaching device from virtual host controller",
                       static_cast<unsigned long>(errno));
        else
            wxLogError("Write error %lu when detaching device from virtual host controller",
                       static_cast<unsigned long>(errno));
        return -1;
    }
    return 0;
}
