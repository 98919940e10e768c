// The client's end of the hub message protocol above one connection.
//
// Inbound: the connection's receive thread hands over every hub message the
// connection does not answer itself (deliverRxMsg); they are handled one at
// a time, in order, each dispatched by its type byte through handlerTable:
// to a message handler, or straight on to the client driver
// (forwardToDriver).  A data-plane acknowledgement with nothing queued
// ahead is handled at once on the receive thread; every other message goes
// through the queue to the handler's own thread, which starts with the
// first such message.  Outbound: thread-event handlers on the main thread
// turn requests for this hub into hub messages on the connection's send
// queue.
//
// Life: created on the main thread once the hub's hello is accepted (the
// constructor queues ClientReady);
// unbindGuiEvents on the main thread when the shutdown starts; stop() and
// delete by the connection's shutdown worker after the connection's
// receive thread has ended.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <set>
#include <vector>

#include <wx/event.h>
#include <wx/object.h>

#include "core/seams/ClientDriverSlot.h"
#include "core/sys/Mutex.h"
#include "core/sys/Thread.h"
#include "core/events/ThreadEventId.h"
#include "hub/HubEventRouter.h"

class ClientDriver;
class Connection;

class ProtocolHandler : public wxObject {
public:
    // A message handler: takes the message and its ownership.
    using MessageHandler = void (ProtocolHandler::*)(uint8_t* message);
    // A thread-event handler bound on the thread-event target.
    using EventHandler = void (ProtocolHandler::*)(wxThreadEvent& event);

    // Main thread.
    ProtocolHandler(Connection* connection, ClientDriverSlot* clientDriverRef);
    // Releases what is left; stop() must have run (the destructor runs it
    // when nobody did).
    ~ProtocolHandler() override;
    ProtocolHandler(const ProtocolHandler&) = delete;
    ProtocolHandler& operator=(const ProtocolHandler&) = delete;

    // The connection's receive thread's way: a data-plane acknowledgement
    // with nothing queued ahead of it and no message being handled is
    // handled on the calling thread; anything else is queued.  Messages are
    // handled one at a time and in the order they were handed over.
    void deliverRxMsg(uint8_t* message);
    // Unbinds every thread-event handler the constructor bound.  Main
    // thread; safe to call more than once.
    void unbindGuiEvents();
    bool eventsBound() const { return !bindings.empty(); }
    // Queues the stop marker and waits for the receive-queue thread: every
    // message queued before the marker has been handled by then.
    void stop();

    // Hands a message, with the connection's id, to the client driver's
    // queue; frees it when there is no driver yet.
    void forwardToDriver(uint8_t* message);

    // Mass-storage devices of this hub that are present.
    bool isMassStorageAddress(uint32_t address) const;
    void setMassStorageAddress(uint32_t address, bool present);

private:
    void fillHandlerTable();
    void bindGuiEvents();
    void bindEvent(ThreadEventId id, EventHandler handler);
    void rxThreadRoutine();
    // Appends (starting the receive-queue thread with the first message);
    // false when no thread could be started and the caller is to handle the
    // message itself.
    bool enqueueLocked(uint8_t* message) QV_REQUIRES(rxQueueMutex);
    // Runs the message's entry, or logs and frees a message without one.
    void handleNow(uint8_t* message);

    // handlerTable entries.
    void unpackIsoAck(uint8_t* message);
    void forwardEntry(uint8_t* message) { forwardToDriver(message); }
    // Bind and unbind acknowledgements reach the driver only when the hub's
    // status says the device was bound (1) or released (not negative).
    void handleBindAck(uint8_t* message);
    void handleUnbindDeviceAck(uint8_t* message);
    void handleDeviceInfoMsg(uint8_t* message);
    void handleUseDeviceRequestMsg(uint8_t* message);
    void handleCtrlTransferAck(uint8_t* message);
    void handlePowerPortAck(uint8_t* message);
    void handleServerMessageMsg(uint8_t* message);
    void handleServerMessageBoxMsg(uint8_t* message);
    void handleServerConfigChangedMsg(uint8_t* message);
    void handleListReverseClientsAckMsg(uint8_t* message);
    void handleListIgnoredDevicesAckMsg(uint8_t* message);
    void handleStartServerAdminMsg(uint8_t* message);
    void handleRemoteExecResponseMsg(uint8_t* message);

    // Thread-event handlers (main thread); each acts only for its own hub.
    void handlePerformUseDevice(wxThreadEvent& event);
    void handlePerformStopUsingDevice(wxThreadEvent& event);
    void handleUseDeviceWithPassword(wxThreadEvent& event);
    void handlePortPowerControl(wxThreadEvent& event);
    void handleDeviceCustomEvent(wxThreadEvent& event);
    void handleSetDeviceNickname(wxThreadEvent& event);
    void trackMassStorageDevice(wxThreadEvent& event);
    void handleRenameServer(wxThreadEvent& event);
    void handleRenameServerByHostnamePort(wxThreadEvent& event);
    void handleAddReverseClient(wxThreadEvent& event);
    void handleRemoveReverseClient(wxThreadEvent& event);
    void sendReverseClientMsg(bool add, wxThreadEvent& event);
    void handleListReverseClients(wxThreadEvent& event);
    void handleIgnoreDevice(wxThreadEvent& event);
    void handleListIgnoredDevices(wxThreadEvent& event);
    void handleUnignoreDevice(wxThreadEvent& event);
    void handleRequestServerAdmin(wxThreadEvent& event);
    void handleEncryptedRequest(wxThreadEvent& event);
    void handleSetAdminPassword(wxThreadEvent& event);
    void handleToggleVantorel(wxThreadEvent& event);
    void bindDeviceEvents();
    void bindManagementEvents();
    void queueToHub(uint8_t* message);

    Connection* const connection;
    ClientDriverSlot* const clientDriverRef;
    const uint16_t connectionId;
    MessageHandler handlerTable[256] = {};

    Mutex rxQueueMutex;
    std::condition_variable rxQueueCondition;
    std::deque<uint8_t*> rxQueue QV_GUARDED_BY(rxQueueMutex);
    bool rxHandling QV_GUARDED_BY(rxQueueMutex) = false;  // a message is being handled

    mutable Mutex massStorageMutex;
    std::set<uint32_t> massStorageAddresses QV_GUARDED_BY(massStorageMutex);

    HubEventRouter* router = nullptr;              // where the events are bound
    HubEventRouter::Bindings bindings;  // main thread

    Thread rxThread;
};
