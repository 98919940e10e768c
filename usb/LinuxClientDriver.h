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
//
// Threads: main (construction, start, stop, setDebugLevel), the send thread
// (binds, unbinds, completions), the listener, one receive thread per kernel
// connection.  Lock order: devicesInUse before the queue; deviceMapMutex
// before the address table; pendingRequestMutex and kernelSocketSendMutex
// are innermost.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "usb/ClientDriverCore.h"
#include "core/ThreadEvents.h"
#include "usb/DeviceRecord.h"
#include "usb/PendingRequest.h"
#include "usb/UsbipReply.h"
#include "usb/VhciHcd.h"

class LinuxClientDriver : public ClientDriverCore {
public:
    // The abstract name of the USB/IP listener (its first byte stands for
    // the leading NUL of the abstract namespace).
    static constexpr const char* DefaultListenerName = "usbip_local";
    // Limits on one USB/IP command; a command beyond them ends its connection.
    static constexpr uint32_t MaxTransferLength = 64u << 20;
    static constexpr uint32_t MaxIsoPackets = 1024;

    LinuxClientDriver(Application* application, int daemonFlag, wxEvtHandler* events = threadEventTarget());
    ~LinuxClientDriver() override;

    // Another listener name (before start), so that several drivers can run
    // side by side on one machine (tests, benchmarks).
    void setListenerName(const std::string& name) { listenerName = name; }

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
    struct RxWorker {
        std::shared_ptr<KernelConnection> connection;
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    bool startUSBIPServer();
    void usbipServerThreadRoutine();
    void driverTxThreadRoutine();
    // Binds, unbinds, hub-loss sweeps and completions: on the send thread,
    // or for a completion with nothing queued ahead on the thread that
    // handed it over.
    void handleDriverTxEntry(const DriverTxEntry& e) override;
    void usbipRxThreadRoutine(std::shared_ptr<KernelConnection> connection, RxWorker* worker);
    void reapFinishedRxThreads();
    // A kernel connection has ended: when its device is still attached
    // (the kernel closed it by itself), the device is forgotten and its hub
    // asked to stop using it.
    void kernelConnectionEnded(const KernelConnection& connection);

    // Binds and unbinds, on the send thread.
    void handleBindAckMsg(uint8_t* message, uint16_t connectionId);
    int bindDevice(uint8_t* message, uint16_t connectionId);
    void handleDeviceUnbindAckMsg(uint32_t address, uint16_t connectionId);
    void handleConnectionClosedMsg(uint16_t connectionId);
    std::unique_ptr<DeviceRecord> removeDevice(uint32_t address, uint16_t connectionId);
    void requestStopUsing(uint32_t address, uint16_t connectionId);

    // USB/IP commands, on a receive thread.  False ends the connection.
    bool handleSubmit(const std::shared_ptr<KernelConnection>& connection, UsbipHeader& header);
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

    // Writes a reply whole under kernelSocketSendMutex; nothing when the
    // connection is closed.  writeReply: the same with the lock held.
    void sendReply(KernelConnection& connection, const UsbipReply& reply);
    void writeReply(KernelConnection& connection, const UsbipReply& reply);
    bool sendParts(KernelConnection& connection, const std::vector<iovec>& parts, const char* failText,
                   const char* partialText, bool logBadDescriptor);

    std::string listenerName = DefaultListenerName;
    std::thread usbipServerThread;
    std::thread driverTxThread;
    std::mutex rxThreadGroupMutex;
    std::list<std::unique_ptr<RxWorker>> rxThreadGroup;
    int usbipListenSocket = -1;
    // Set before the listener is shut down: its accept then ends quietly.
    std::atomic<bool> listenerStopping{false};
    int kernelMajor = 0;
    int kernelMinor = 0;
    VhciHcd vhci;

    std::mutex deviceMapMutex;
    std::mutex pendingRequestMutex;
    std::mutex kernelSocketSendMutex;
    std::unordered_map<PendingKey, std::unique_ptr<PendingRequest>, PendingKeyHash> pendingUsbipRequests;
    std::unordered_map<uint64_t, std::unique_ptr<DeviceRecord>> deviceRecords;
};
