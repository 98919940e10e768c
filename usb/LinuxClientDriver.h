// The Linux platform layer of the USB device bridge: remote devices appear
// through the kernel's USB/IP virtual host controller vhci_hcd.
//
// start() reads the kernel version, opens the USB/IP listener (a unix
// stream socket in the abstract namespace) and starts the driver's send
// thread.  On each bind acknowledgement the send thread finds a free
// vhci_hcd port, connects a socket to its own listener and hands it to the
// kernel with the attach line; the listener accepts the other end (only from
// this process) and gives it a receive thread, which turns the kernel's
// USB/IP commands into hub requests.  The send thread turns the hub's
// completions into USB/IP replies.
// When the kernel ends a device's connection by itself (another program
// wrote the detach line, or the kernel gave the device up), the device is
// forgotten (its port is free again) and its hub asked to stop using it.
//
// Files: the kernel link (listener, exact reads, whole writes, receive
// workers) is KernelLink; this class is the request translation and the
// device lifecycle over it.
//
// Threads: main (construction, start, stop, setDebugLevel), the send thread
// (binds, unbinds, completions), the listener, one receive worker per
// kernel connection.  Lock order, as the code takes them:
//   ClientDriverCore's devicesInUseMutex before its queue lock;
//   the link's sendMutex before pendingRequestMutex (a completion or an
//     unlink takes its record and writes its reply as one step) and before
//     deviceMapMutex (a SET_CONFIGURATION is recorded before its reply);
//   deviceMapMutex before the address table's lock (endpoint look-up);
//   pendingRequestMutex and the address table's lock are innermost.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "core/sys/Mutex.h"
#include "core/sys/Thread.h"
#include "core/events/ThreadEvents.h"
#include "usb/ClientDriverCore.h"
#include "usb/DeviceRecord.h"
#include "usb/KernelLink.h"
#include "usb/PendingRequest.h"
#include "usb/UsbipReply.h"
#include "usb/VhciHcd.h"

class LinuxClientDriver : public ClientDriverCore {
public:
    // Limits on one USB/IP command; a command beyond them ends its connection.
    static constexpr uint32_t MaxTransferLength = 64u << 20;
    static constexpr uint32_t MaxIsoPackets = 1024;

    LinuxClientDriver(Application* application, int daemonFlag, wxEvtHandler* events = threadEventTarget());
    ~LinuxClientDriver() override;

    // Another listener name (before start), so that several drivers can run
    // side by side on one machine (tests, benchmarks).
    void setListenerName(const std::string& name) { kernel.setListenerName(name); }

    bool start() override;
    void stop() override;
    void setDebugLevel(wxThreadEvent& event) override;
    // The work of setDebugLevel: a marker record in the system log and the
    // kernel's usbfs snooping switched on (level 1) or off.
    void applyDebugLevel(int level, const wxString& timestamp);

    int getKernelMajor() const { return kernelMajor; }
    int getKernelMinor() const { return kernelMinor; }
    // The vhci_hcd port of an attached device, or -1.
    int portOf(uint32_t address, uint16_t connectionId);
    size_t pendingRequestCount();

private:
    void driverTxThreadRoutine();
    // Binds, unbinds, hub-loss sweeps and completions: on the send thread,
    // or for a completion with nothing queued ahead on the thread that
    // handed it over.
    void handleDriverTxEntry(const DriverTxEntry& e) override;

    // Binds and unbinds, on the send thread.
    void handleBindAck(uint8_t* message, uint16_t connectionId);
    void handleBindAckMsg(uint8_t* message, uint16_t connectionId);
    int bindDevice(uint8_t* message, uint16_t connectionId);
    void handleDeviceUnbindAckMsg(uint32_t address, uint16_t connectionId);
    void handleConnectionClosedMsg(uint16_t connectionId);
    std::unique_ptr<DeviceRecord> removeDevice(uint32_t address, uint16_t connectionId);
    void requestStopUsing(uint32_t address, uint16_t connectionId);

    // A kernel connection's commands, on its receive worker, until it ends.
    void serveKernelConnection(const std::shared_ptr<KernelConnection>& connection);
    // A kernel connection has ended: when its device is still attached
    // (the kernel closed it by itself), the device is forgotten and its hub
    // asked to stop using it.
    void kernelConnectionEnded(const KernelConnection& connection);

    // USB/IP commands, on a receive worker.  False ends the connection.
    bool handleSubmit(const std::shared_ptr<KernelConnection>& connection, const UsbipHeader& header);
    bool submitControl(const std::shared_ptr<KernelConnection>& connection, std::unique_ptr<PendingRequest> request);
    bool submitBulk(const std::shared_ptr<KernelConnection>& connection, std::unique_ptr<PendingRequest> request,
                    EndpointType type);
    bool submitIso(const std::shared_ptr<KernelConnection>& connection, std::unique_ptr<PendingRequest> request,
                   bool isoEndpoint);
    // Reads the request's OUT data into `destination` (nullptr: dropped).
    bool readOutData(KernelConnection& connection, const UsbipHeader& header, uint8_t* destination);
    // Reads the OUT data into `message` at `dataOffset` (no message or offset
    // 0: the data is dropped), then forwards.
    bool readOutAndForward(const std::shared_ptr<KernelConnection>& connection, std::unique_ptr<PendingRequest> request,
                           uint8_t* message, size_t dataOffset);
    // Hands the request's message to the hub; no message (an endpoint the
    // device does not list, no memory): answered with -EPIPE.
    bool forward(const std::shared_ptr<KernelConnection>& connection, std::unique_ptr<PendingRequest> request,
                 uint8_t* message);
    bool handleUnlink(const std::shared_ptr<KernelConnection>& connection, const UsbipHeader& header);
    bool answerSetAddress(KernelConnection& connection, const UsbipHeader& header);
    EndpointType getEndpointType(uint32_t devid, uint32_t direction, uint32_t ep);
    void setActiveConfiguration(uint32_t address, uint16_t connectionId, int value);
    // Records the request and hands its message to the hub; a request that
    // cannot be forwarded is answered with -ENODEV.
    void sendToHub(std::unique_ptr<PendingRequest> request, uint8_t* message);

    // Completions, on the send thread.
    void translateToUSBIP(uint8_t* message, uint16_t connectionId);

    void recordPending(std::unique_ptr<PendingRequest> request);
    std::unique_ptr<PendingRequest> takePending(const PendingKey& key);
    void purgePending(const KernelConnection* connection);

    // Writes a reply whole; nothing when the connection is closed.
    // sendReply takes the link's sendMutex, writeReply runs with it held.
    void sendReply(KernelConnection& connection, const UsbipReply& reply);
    void writeReply(KernelConnection& connection, const UsbipReply& reply) QV_REQUIRES(kernel.sendMutex);

    Thread driverTxThread;
    int kernelMajor = 0;
    int kernelMinor = 0;
    VhciHcd vhci;

    Mutex deviceMapMutex;
    Mutex pendingRequestMutex;
    std::unordered_map<PendingKey, std::unique_ptr<PendingRequest>, PendingKeyHash> pendingUsbipRequests
        QV_GUARDED_BY(pendingRequestMutex);
    std::unordered_map<uint64_t, std::unique_ptr<DeviceRecord>> deviceRecords QV_GUARDED_BY(deviceMapMutex);
    // Last: its workers, which use the members above, end before those go.
    KernelLink kernel;
};
