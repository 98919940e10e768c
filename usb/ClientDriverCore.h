// The platform-independent half of the USB device bridge.
//
// It carries hub messages to the platform layer on the driver send queue,
// dispatches the messages the platform layer makes for a hub through a table
// indexed by the type byte (renumbering a few types for older hubs), hands
// out the one-byte local addresses, keeps the set of devices in use, and
// reacts to the loss of a hub connection and to the first step of shutdown.
//
// Threads: the main thread runs the event handlers; hub-layer threads call
// driverTxPut; the platform's send thread takes the queue; the platform's
// USB/IP receive threads call handleDriverRxMsg.  Lock order:
// devicesInUseMutex before the queue's lock (queueUnbindForAllDevices);
// the address table's, the queue's and closedMutex are innermost.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <set>
#include <vector>

#include <wx/event.h>

#include "core/seams/ClientDriver.h"
#include "core/events/EventBindings.h"
#include "core/sys/Mutex.h"
#include "usb/DeviceKey.h"
#include "usb/DriverTxQueue.h"
#include "usb/HubLink.h"
#include "usb/LocalAddressTable.h"

class Application;

class ClientDriverCore : public ClientDriver {
public:
    // Binds StopClientDriver, ConnectionChanged, SetDriverDebugLevel and
    // DriverCommand on `events` (the thread-event target; nullptr binds
    // nothing).  No behaviour of the driver depends on daemonFlag.
    ClientDriverCore(Application* application, int daemonFlag, wxEvtHandler* events);
    ~ClientDriverCore() override;
    ClientDriverCore(const ClientDriverCore&) = delete;
    ClientDriverCore& operator=(const ClientDriverCore&) = delete;

    // The way to the hub connections; set before start.
    void setHubLink(HubLink link) { hubLink = std::move(link); }

    // ClientDriver
    int getDevicesInUseCount() override;
    void handleDriverCommand(wxThreadEvent&) override {}
    void notifyStopUsingDevice(uint32_t, uint16_t) override {}
    void driverTxPut(uint8_t* message, uint16_t connectionId) override;
    // Frees the message (entry of type 53).
    virtual void discardDriverMsg(uint8_t* message, uint16_t connectionId);

    // Takes a message the platform layer made for a hub and runs the entry of
    // its type.  True when a hub connection took it or its entry consumed it
    // locally (login acknowledgement, discarded types); false when it was
    // freed undelivered (no entry for the type, no such connection).
    bool handleDriverRxMsg(uint8_t* message, uint16_t connectionId);

    unsigned compressAddress(uint32_t address, uint16_t connectionId) {
        return addressTable.compress(address, connectionId);
    }
    uint16_t expandAddress(uint32_t& value) { return addressTable.expand(value); }
    void releaseConnectionAddresses(uint16_t connectionId) { addressTable.releaseConnection(connectionId); }

    DriverTxEntry driverTxBlockingTake();

    // A completion of a USB request (control, bulk or interrupt, clear halt,
    // isochronous).
    static bool isCompletionType(uint8_t type);

    // Thread-event handlers.
    void onConnectionClosed(wxThreadEvent& event);
    void handleAppShutdown(wxThreadEvent& event);
    // The work of onConnectionClosed for one hub record: a closed connection
    // is marked (its bind acknowledgements still queued are not attached)
    // and a ConnectionClosed entry is queued, on which the platform's send
    // thread detaches that hub's devices in queue order.  Any other state
    // clears the mark (a connection id handed out again).
    void connectionStateChanged(uint16_t connectionId, int state);
    // True between the close of a connection and its next life.
    bool isConnectionClosed(uint16_t connectionId);

    uint8_t getDriverVersion() const { return driverVersion.load(); }
    bool isDeviceInUse(uint64_t key);

    // The hub connection's state value for a closed connection.
    static constexpr int ConnectionStateClosed = 8;

protected:
    // devicesInUse under its lock.
    void insertDeviceInUse(uint64_t key);
    void eraseDeviceInUse(uint64_t key);
    // Removes and returns the keys of one connection (ascending).
    std::vector<uint64_t> takeDevicesInUseOf(uint16_t connectionId);
    // Queues an UnbindAck for every device in use and forgets them all.
    void queueUnbindForAllDevices();

    // Message tracing (-m) with message-level logging on.
    bool traceMessages() const;

    // The platform's send thread runs: from now on a completion handed to
    // driverTxPut with nothing queued ahead of it is handled at once on the
    // calling thread, through handleDriverTxEntry, in queue order with the
    // send thread's entries.
    void allowDirectCompletions() { directCompletions = true; }
    // The send thread's work for one entry; the entry's message stays the
    // caller's to free.
    virtual void handleDriverTxEntry(const DriverTxEntry&) {}
    // The send thread has ended; entries are only queued from now on.
    void driverTxEnded() { driverTxQueue.markEnded(); }

    Application* application;
    wxEvtHandler* events;
    HubLink hubLink;

private:
    using Handler = bool (ClientDriverCore::*)(uint8_t* message, uint16_t connectionId);

    void bindEvents();
    void unbindEvents();

    bool handleHubLoginAck(uint8_t* message, uint16_t connectionId);
    bool freeMessage(uint8_t* message, uint16_t connectionId);
    bool discardThroughVirtual(uint8_t* message, uint16_t connectionId);
    bool forwardToHub(uint8_t* message, uint16_t connectionId);
    bool forwardIsoToHub(uint8_t* message, uint16_t connectionId);
    bool forwardLegacyClearHalt(uint8_t* message, uint16_t connectionId);
    bool forwardLegacyRelay51(uint8_t* message, uint16_t connectionId);
    bool forwardRenumbered(uint8_t* message, uint16_t connectionId, uint8_t (HubVersion::*rule)() const);

    std::array<Handler, 255> handlerTable{};
    // Written by the thread that hands the login acknowledgement in.
    std::atomic<uint8_t> driverVersion{255};
    EventBindings<ClientDriverCore> bindings{this, events};  // main thread
    std::atomic<bool> directCompletions{false};

    Mutex devicesInUseMutex;
    std::set<uint64_t> devicesInUse QV_GUARDED_BY(devicesInUseMutex);

    Mutex closedMutex;
    std::vector<bool> closedConnections QV_GUARDED_BY(closedMutex);

    LocalAddressTable addressTable;
    DriverTxQueue driverTxQueue;
};
