// A fake Linux kernel for the USB device bridge's tests and benchmarks.
//
// It builds a sysfs tree below a root folder: /sys/devices/platform/vhci_hcd
// (kernels before 4.13: one "status" file, lines "prt sta ...") or
// vhci_hcd.0 (from 4.13: "status", "status.1", ... one per controller, each
// with "hs" ports then "ss" ports, and "nports"), the attach and detach files,
// /sys/bus/platform/drivers and the usbfs_snoop parameter.  Its platform
// (platform()) resolves every path below that root; a write of an attach
// line acts as the kernel does: the line is checked (port range, a free
// port, a SuperSpeed device only on an "ss" port and no other on one, a
// descriptor that is a socket), the socket is duplicated and served by a
// usbippeer::UsbipPeer, and the port shows as used in the status file.  A
// detach line ends that peer's connection and frees the port.
//
// Every root hub (the "hs" and "ss" half of each controller) numbers its
// requests with its own counter, as the kernel does.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/sys/Mutex.h"
#include "tools/usbippeer/UsbipPeer.h"

class Platform;
class FakeKernelPlatform;

namespace fakekernel {

struct Options {
    std::string release = "5.10.0-test";
    int controllers = 1;   // from 4.13 only; before 4.13 always one
    int portsPerHub = 8;   // hs ports, and as many ss ports, per controller
    bool driverListed = true;  // /sys/bus/platform/drivers/vhci_hcd exists
    // modprobe of vhci-hcd makes the driver appear.
    bool modprobeLoads = true;
    // Result (errno) of every module load.
    int loadModuleResult = 0;
    // The attached devices' peers read their replies on the waiting threads
    // (UsbipPeer's readOnWait), as a benchmark wants them.
    bool peersReadOnWait = false;
};

struct Attachment {
    int port = -1;
    uint32_t devid = 0;
    uint32_t speed = 0;
    std::string hub;  // "hs" or "ss" ("" before 4.13)
    std::shared_ptr<usbippeer::UsbipPeer> peer;
};

class FakeKernel {
public:
    FakeKernel(const std::string& root, const Options& options = {});
    ~FakeKernel();
    FakeKernel(const FakeKernel&) = delete;
    FakeKernel& operator=(const FakeKernel&) = delete;

    Platform& platform();
    const std::string& root() const { return root_; }
    bool newLayout() const { return newLayout_; }
    std::string vhciDirectory() const;  // system path

    // Detach lines fail (EINVAL) and leave the connection open, as when the
    // kernel has lost track of the port.
    void setDetachFails(bool fails);
    // Marks a port used (or free) without a device, to fill the controller.
    void setPortBusy(int port, bool busy);
    int portCount() const QV_EXCLUDES(mutex_);
    // The attachment on a port, or nothing.
    std::shared_ptr<usbippeer::UsbipPeer> peerOnPort(int port);
    std::vector<Attachment> attachments();
    // Waits until `count` devices are attached.
    bool waitForAttachments(size_t count, int boundMs = 10000);

    std::vector<std::string> attachLines();
    std::vector<std::string> detachLines();
    std::vector<std::vector<std::string>> programsRun();
    std::vector<std::string> modulesLoaded();
    std::string usbfsSnoop();

    // Called by the platform.
    bool writeSysFile(const std::string& systemPath, const std::string& data);
    int runProgram(const std::vector<std::string>& argv);
    int loadModule(const std::string& file);

private:
    struct Port {
        std::string hub;  // "hs"/"ss"; "" before 4.13
        int controller = 0;
        bool busy = false;
        Attachment attachment;
    };
    bool attach(const std::string& line);
    bool detach(const std::string& line);
    void writeStatus() QV_REQUIRES(mutex_);
    std::shared_ptr<usbippeer::SeqnumCounter> counterFor(const Port& p) QV_REQUIRES(mutex_);

    std::string root_;
    Options options_;
    bool newLayout_;
    std::unique_ptr<FakeKernelPlatform> platform_;

    mutable Mutex mutex_;
    std::condition_variable cv_;
    std::vector<Port> ports_ QV_GUARDED_BY(mutex_);
    std::map<std::pair<int, std::string>, std::shared_ptr<usbippeer::SeqnumCounter>> counters_ QV_GUARDED_BY(mutex_);
    std::vector<std::string> attachLines_ QV_GUARDED_BY(mutex_);
    std::vector<std::string> detachLines_ QV_GUARDED_BY(mutex_);
    std::vector<std::string> modules_ QV_GUARDED_BY(mutex_);
    std::vector<std::vector<std::string>> programs_ QV_GUARDED_BY(mutex_);
    std::vector<std::shared_ptr<usbippeer::UsbipPeer>> retired_ QV_GUARDED_BY(mutex_);
    bool detachFails_ QV_GUARDED_BY(mutex_) = false;
};

}  // namespace fakekernel
