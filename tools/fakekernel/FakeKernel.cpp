/*
 * Keeps a table of ports in memory and mirrors it as text in ordinary files, so a driver that
 * reads sysfs sees a vhci_hcd controller. Writes arrive through writeSysFile, which turns those to
 * the attach and detach files into changes of the table. An accepted change is made under the
 * mutex, together with the new status text, and then wakes waitForAttachments. A port's number is
 * its index in the table, so the constructor fills the table before it writes the first status.
 */
#include "tools/fakekernel/FakeKernel.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/fakekernel/FakeKernelPlatform.h"

namespace fakekernel {

namespace {

void makeDirs(const std::string& path) {
    std::string partial;
    std::stringstream parts(path);
    std::string piece;
    while (std::getline(parts, piece, '/')) {
        // The empty piece before a leading slash makes the result absolute; later empty pieces,
        // from doubled slashes, are dropped. Thus "/a//b" creates "/a" and then "/a/b". A
        // directory that already exists is no obstacle, as the result of mkdir is not used.
        if (piece.empty()) {
            if (partial.empty()) partial = "/";
            continue;
        }
        partial += (partial.empty() || partial.back() == '/' ? "" : "/") + piece;
        ::mkdir(partial.c_str(), 0755);
    }
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

// Compares numbers, not text, so 4.9 counts as older than 4.13. A release that does not parse
// stays at 0.0 and gets the old layout.
bool isNewLayout(const std::string& release) {
    int major = 0, minor = 0;
    std::sscanf(release.c_str(), "%d.%d", &major, &minor);
    return major > 4 || (major == 4 && minor >= 13);
}

}  // namespace

FakeKernel::FakeKernel(const std::string& root, const Options& options)
    : root_(root), options_(options), newLayout_(isNewLayout(options.release)) {
    platform_ = std::make_unique<FakeKernelPlatform>(root, options.release, this);
    const int controllers = newLayout_ ? std::max(1, options.controllers) : 1;
    for (int c = 0; c < controllers; ++c) {
        // The nesting fixes the port numbers. With two controllers and 8 ports per hub, 0-7 are
        // "hs" and 8-15 "ss" on the first controller, and the second starts at 16.
        for (int half = 0; half < (newLayout_ ? 2 : 1); ++half) {
            for (int i = 0; i < options.portsPerHub; ++i) {
                Port p;
                p.controller = c;
                p.hub = newLayout_ ? (half == 0 ? "hs" : "ss") : "";
                ports_.push_back(p);
            }
        }
    }
    const std::string dir = platform_->path(vhciDirectory());
    makeDirs(dir);
    writeText(dir + "/attach", "");
    writeText(dir + "/detach", "");
    if (newLayout_) writeText(dir + "/nports", std::to_string(ports_.size()) + "\n");
    makeDirs(platform_->path("/sys/bus/platform/drivers"));
    if (options.driverListed) makeDirs(platform_->path("/sys/bus/platform/drivers/vhci_hcd"));
    makeDirs(platform_->path("/sys/module/usbcore/parameters"));
    writeText(platform_->path("/sys/module/usbcore/parameters/usbfs_snoop"), "N\n");
    // No other thread can know the object yet, but writeStatus() is declared to need the mutex.
    MutexLock l(mutex_);
    writeStatus();
}

// Collects the peers under the lock and closes them after releasing it. Those in retired_ have
// been through detach(), which closes them too, so close() has to tolerate a second call.
FakeKernel::~FakeKernel() {
    std::vector<std::shared_ptr<usbippeer::UsbipPeer>> peers;
    {
        MutexLock l(mutex_);
        for (Port& p : ports_)
            if (p.attachment.peer) peers.push_back(std::move(p.attachment.peer));
        peers.insert(peers.end(), retired_.begin(), retired_.end());
        retired_.clear();
    }
    for (auto& peer : peers) peer->close();
}

Platform& FakeKernel::platform() { return *platform_; }

std::string FakeKernel::vhciDirectory() const {
    return newLayout_ ? "/sys/devices/platform/vhci_hcd.0" : "/sys/devices/platform/vhci_hcd";
}

// Status text as the kernel formats it.
void FakeKernel::writeStatus() {
    const std::string dir = platform_->path(vhciDirectory());
    if (!newLayout_) {
        std::string text = "prt sta spd bus dev socket           local_busid\n";
        for (size_t i = 0; i < ports_.size(); ++i) {
            const Port& p = ports_[i];
            char line[128];
            // The old layout splits the device id into bus and device: 0x00010004 prints as "001
            // 004". A port made busy by setPortBusy() has no attachment, so it shows 006 with
            // zeros for speed and device.
            if (p.busy)
                std::snprintf(line, sizeof line, "%03zu 006 %03u %03u %03u %016x 1-%zu\n", i, p.attachment.speed,
                              (p.attachment.devid >> 16) & 0xFF, p.attachment.devid & 0xFFFF, 0xdead0000u + unsigned(i), i + 1);
            else
                std::snprintf(line, sizeof line, "%03zu 004 000 000 000 0000000000000000 0-0\n", i);
            text += line;
        }
        writeText(dir + "/status", text);
        return;
    }
    // Ports are appended controller by controller, so the last one holds the highest controller
    // number. An empty table gives no status files here.
    const int controllers = ports_.empty() ? 0 : ports_.back().controller + 1;
    for (int c = 0; c < controllers; ++c) {
        std::string text = "hub port sta spd dev      sockfd local_busid\n";
        for (size_t i = 0; i < ports_.size(); ++i) {
            const Port& p = ports_[i];
            // The printed number is the index in the whole table, not in this controller, so with
            // 8 ports per hub "status.1" starts at 0016.
            if (p.controller != c) continue;
            char line[128];
            if (p.busy)
                std::snprintf(line, sizeof line, "%s  %04zu 006 %03u %08x %06u %d-%zu\n", p.hub.c_str(), i,
                              p.attachment.speed, p.attachment.devid, 3u, c + 3, i + 1);
            else
                std::snprintf(line, sizeof line, "%s  %04zu 004 000 00000000 000000 0-0\n", p.hub.c_str(), i);
            text += line;
        }
        writeText(dir + (c == 0 ? "/status" : "/status." + std::to_string(c)), text);
    }
}

// Ports on the same half of a controller share one counter, created on first use with 1. The map
// keeps it, so numbering continues when a device is detached and another attached.
std::shared_ptr<usbippeer::SeqnumCounter> FakeKernel::counterFor(const Port& p) {
    auto& c = counters_[{p.controller, p.hub}];
    if (!c) c = std::make_shared<usbippeer::SeqnumCounter>(1);
    return c;
}

void FakeKernel::setDetachFails(bool fails) {
    MutexLock l(mutex_);
    detachFails_ = fails;
}

// Changes only the flag. A port filled this way refuses attach() with EBUSY, yet attachments()
// does not list it and detach() rejects it, since it has no peer. Numbers out of range are
// ignored.
void FakeKernel::setPortBusy(int port, bool busy) {
    MutexLock l(mutex_);
    if (port < 0 || size_t(port) >= ports_.size()) return;
    ports_[size_t(port)].busy = busy;
    writeStatus();
}

int FakeKernel::portCount() const {
    MutexLock l(mutex_);
    return static_cast<int>(ports_.size());
}

bool FakeKernel::attach(const std::string& line) {
    unsigned port = 0, devid = 0, speed = 0;
    int fd = -1;
    char extra;
    // The fifth conversion catches trailing text: exactly four results means port, descriptor,
    // device id and speed with nothing but white space after them, so a final newline is accepted.
    if (std::sscanf(line.c_str(), "%u %d %u %u %c", &port, &fd, &devid, &speed, &extra) != 4) {
        errno = EINVAL;
        return false;
    }
    std::shared_ptr<usbippeer::UsbipPeer> peer;
    {
        MutexLock l(mutex_);
        // Recorded before the checks below, so attachLines() also shows well-formed lines that
        // were refused.
        attachLines_.push_back(line);
        if (port >= ports_.size()) {
            errno = EINVAL;
            return false;
        }
        Port& p = ports_[port];
        const bool super = speed == 5;
        // Speed 5 must meet an "ss" port and other speeds an "hs" port. With 8 ports per hub,
        // speed 3 on port 8 fails. The old layout has no "ss" ports and refuses speed 5
        // altogether.
        if ((newLayout_ && super != (p.hub == "ss")) || (!newLayout_ && super) || speed < 1 || speed > 5) {
            errno = EINVAL;
            return false;
        }
        if (p.busy) {
            errno = EBUSY;
            return false;
        }
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
            errno = EINVAL;
            return false;
        }
        // The kernel takes its own reference to the socket.
        int mine = ::dup(fd);
        // The errno set by dup is left for the caller, and the port is still free at this point.
        if (mine < 0) return false;
        peer = std::make_shared<usbippeer::UsbipPeer>(mine, devid, counterFor(p), options_.peersReadOnWait);
        p.busy = true;
        p.attachment = Attachment{int(port), devid, speed, p.hub, peer};
        writeStatus();
    }
    // The status file is already written when a waiter sees the new device. Notifying after the
    // lock is released lets the waiter take the mutex at once.
    cv_.notify_all();
    return true;
}

bool FakeKernel::detach(const std::string& line) {
    unsigned port = 0;
    char extra;
    std::shared_ptr<usbippeer::UsbipPeer> peer;
    {
        MutexLock l(mutex_);
        detachLines_.push_back(line);
        // The order of the tests matters: the port number is only valid after the parse, and it is
        // checked against the table before it is used as an index.
        if (detachFails_ || std::sscanf(line.c_str(), "%u %c", &port, &extra) != 1 || port >= ports_.size() ||
            !ports_[port].attachment.peer) {
            errno = EINVAL;
            return false;
        }
        Port& p = ports_[port];
        peer = p.attachment.peer;
        // Keeps the peer object alive until the fake kernel is destroyed, even if no test holds a
        // pointer to it.
        retired_.push_back(peer);
        p.attachment = Attachment{};
        p.busy = false;
        writeStatus();
    }
    // Closed outside the mutex, so other calls are not held up meanwhile.
    peer->close();
    cv_.notify_all();
    return true;
}

bool FakeKernel::writeSysFile(const std::string& systemPath, const std::string& data) {
    const std::string dir = vhciDirectory();
    if (systemPath == dir + "/attach") return attach(data);
    if (systemPath == dir + "/detach") return detach(data);
    return platform_->writePlainFile(systemPath, data);
}

// Nothing is executed. The result is 0 even when modprobeLoads is off, so a caller can tell that
// the driver is absent only by its directory.
int FakeKernel::runProgram(const std::vector<std::string>& argv) {
    {
        MutexLock l(mutex_);
        programs_.push_back(argv);
    }
    if (!argv.empty() && argv[0] == "modprobe" && options_.modprobeLoads)
        makeDirs(platform_->path("/sys/bus/platform/drivers/vhci_hcd"));
    return 0;
}

int FakeKernel::loadModule(const std::string& file) {
    {
        MutexLock l(mutex_);
        modules_.push_back(file);
    }
    // A configured failure returns before the driver directory appears, but the file name has been
    // recorded.
    if (options_.loadModuleResult != 0) return options_.loadModuleResult;
    // "vhci-hcd.ko" has 11 characters; testing the size first keeps the subtraction from wrapping
    // on shorter names.
    if (file.size() >= 11 && file.compare(file.size() - 11, 11, "vhci-hcd.ko") == 0)
        makeDirs(platform_->path("/sys/bus/platform/drivers/vhci_hcd"));
    return 0;
}

std::shared_ptr<usbippeer::UsbipPeer> FakeKernel::peerOnPort(int port) {
    MutexLock l(mutex_);
    if (port < 0 || size_t(port) >= ports_.size()) return nullptr;
    return ports_[size_t(port)].attachment.peer;
}

std::vector<Attachment> FakeKernel::attachments() {
    MutexLock l(mutex_);
    std::vector<Attachment> out;
    for (const Port& p : ports_)
        if (p.attachment.peer) out.push_back(p.attachment);
    return out;
}

// Waits for an exact number, so it also serves to wait for detachments, down to 0. It returns at
// once if the count already matches, and false if it still differs when the time is up.
bool FakeKernel::waitForAttachments(size_t count, int boundMs) {
    UniqueLock l(mutex_);
    return cv_.wait_for(l.native(), std::chrono::milliseconds(boundMs), [&]() QV_REQUIRES(mutex_) {
        size_t n = 0;
        for (const Port& p : ports_) n += p.attachment.peer ? 1 : 0;
        return n == count;
    });
}

std::vector<std::string> FakeKernel::attachLines() {
    MutexLock l(mutex_);
    return attachLines_;
}

std::vector<std::string> FakeKernel::detachLines() {
    MutexLock l(mutex_);
    return detachLines_;
}

std::vector<std::vector<std::string>> FakeKernel::programsRun() {
    MutexLock l(mutex_);
    return programs_;
}

std::vector<std::string> FakeKernel::modulesLoaded() {
    MutexLock l(mutex_);
    return modules_;
}

// Reads the file back rather than a member, so it shows what was last written there, including the
// newline; it starts as "N\n".
std::string FakeKernel::usbfsSnoop() {
    std::ifstream f(platform_->path("/sys/module/usbcore/parameters/usbfs_snoop"));
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace fakekernel
