#include "hub/ProtocolHandler.h"

#include <system_error>

#include <wx/log.h>

#include "core/seams/ClientDriver.h"
#include "hub/Connection.h"
#include "hub/HubEventRouter.h"
#include "hub/HubMessages.h"
#include "hub/MessageHeader.h"
#include "core/events/ThreadEvents.h"

// connection_ is dereferenced here and must not be null; clientDriverRef_ may be, and messages for
// the driver are then freed. ClientReady is queued after the table and the event bindings are in
// place.
ProtocolHandler::ProtocolHandler(Connection* connection_, ClientDriverSlot* clientDriverRef_)
    : connection(connection_), clientDriverRef(clientDriverRef_), connectionId(connection_->getConnectionId()) {
    fillHandlerTable();
    bindGuiEvents();
    if (uint8_t* ready = hubmessages::buildHeaderOnly(HubMessageType::ClientReady)) connection->queueTxMsg(ready);
    // The receive-queue thread starts with the first message that has to
    // wait for it: a hub that only answers pings and carries USB traffic
    // never needs one.
}

ProtocolHandler::~ProtocolHandler() {
    unbindGuiEvents();
    stop();
    // The thread has been joined by now, so the queue is read without its mutex. Messages behind a
    // stop marker were never handled and are still owned here.
    for (uint8_t* m : rxQueue)
        if (m) freeHubMessage(m);
    rxQueue.clear();
}

void ProtocolHandler::fillHandlerTable() {
    // Every type the hub sends after its hello; a type without an entry is
    // logged and dropped.
    handlerTable[toByte(HubMessageType::IsoTransferAckPacked)] = &ProtocolHandler::unpackIsoAck;
    handlerTable[toByte(HubMessageType::BindAck)] = &ProtocolHandler::handleBindAck;
    handlerTable[toByte(HubMessageType::UnbindAck)] = &ProtocolHandler::handleUnbindDeviceAck;
    handlerTable[toByte(HubMessageType::DeviceInfo)] = &ProtocolHandler::handleDeviceInfoMsg;
    handlerTable[toByte(HubMessageType::UseDeviceRequest)] = &ProtocolHandler::handleUseDeviceRequestMsg;
    handlerTable[toByte(HubMessageType::CtrlTransferAck)] = &ProtocolHandler::handleCtrlTransferAck;
    handlerTable[toByte(HubMessageType::PowerPortAck)] = &ProtocolHandler::handlePowerPortAck;
    handlerTable[toByte(HubMessageType::ServerMessage)] = &ProtocolHandler::handleServerMessageMsg;
    handlerTable[toByte(HubMessageType::ServerMessageBox)] = &ProtocolHandler::handleServerMessageBoxMsg;
    handlerTable[toByte(HubMessageType::ServerConfigChanged)] = &ProtocolHandler::handleServerConfigChangedMsg;
    handlerTable[toByte(HubMessageType::ListReverseClientsAck)] = &ProtocolHandler::handleListReverseClientsAckMsg;
    handlerTable[toByte(HubMessageType::ListIgnoredDevicesAck)] = &ProtocolHandler::handleListIgnoredDevicesAckMsg;
    handlerTable[toByte(HubMessageType::StartServerAdmin)] = &ProtocolHandler::handleStartServerAdminMsg;
    handlerTable[toByte(HubMessageType::RemoteExecResponse)] = &ProtocolHandler::handleRemoteExecResponseMsg;
    // An entry of forwardEntry does more than relay: deliverRxMsg recognises data-plane messages
    // by their handler, so a type added to this list may also be handled directly on the receive
    // thread.
    for (HubMessageType type :
         {HubMessageType::BulkIntTransferAck, HubMessageType::RelayToDriver21, HubMessageType::RelayToDriver23,
          HubMessageType::ClearHaltAck, HubMessageType::RelayToDriver29, HubMessageType::RelayToDriver31,
          HubMessageType::RelayToDriver32, HubMessageType::RelayToDriver34, HubMessageType::IsoTransferAck,
          HubMessageType::RelayToDriver60, HubMessageType::RelayToDriver71, HubMessageType::RelayToDriver73})
        handlerTable[toByte(type)] = &ProtocolHandler::forwardEntry;
}

void ProtocolHandler::bindGuiEvents() {
    // The router must be set before the two bind calls, because bindEvent does nothing while it is
    // null.
    router = HubEventRouter::of(threadEventTarget());
    bindDeviceEvents();
    bindManagementEvents();
}

void ProtocolHandler::bindEvent(ThreadEventId id, EventHandler handler) {
    if (router) router->bind(bindings, id, this, handler);
}

void ProtocolHandler::unbindGuiEvents() { bindings.clear(); }

bool ProtocolHandler::enqueueLocked(uint8_t* message) {
    if (message && !rxThread.joinable()) {
        try {
            rxThread = Thread(threadkind::HubProtocol, &ProtocolHandler::rxThreadRoutine, this);
        } catch (const std::system_error& e) {
            // Nothing can be queued: the caller handles the message itself,
            // as the only thread that hands messages over.
            wxLogError("Connection %u: cannot start the protocol handler's thread (%s)",
                       static_cast<unsigned>(connectionId), e.what());
            return false;
        }
    }
    rxQueue.push_back(message);
    rxQueueCondition.notify_one();
    return true;
}

void ProtocolHandler::handleNow(uint8_t* message) {
    if (!message) return;
    const uint8_t type = hubMessageType(message);
    // The type is a single byte and the table has 256 entries, so no value can index outside it.
    MessageHandler handler = handlerTable[type];
    if (handler) {
        (this->*handler)(message);
    } else {
        wxLogError("(KProtocolHandler) no handler function for msg %d", static_cast<int>(type));
        freeHubMessage(message);
    }
}

void ProtocolHandler::deliverRxMsg(uint8_t* message) {
    if (!message) return;
    MessageHandler handler = handlerTable[hubMessageType(message)];
    // A type without an entry has a null handler and so does not count as data plane: it is
    // queued, and handleNow logs and frees it. The direct call below therefore never meets a null
    // handler.
    const bool dataPlane = handler == &ProtocolHandler::forwardEntry || handler == &ProtocolHandler::unpackIsoAck ||
                           handler == &ProtocolHandler::handleCtrlTransferAck;
    {
        UniqueLock lock(rxQueueMutex);
        // A CtrlTransferAck that arrives while a DeviceInfo is being handled finds rxHandling set
        // and is queued behind it, which keeps the order of arrival.
        if (!dataPlane || rxHandling || !rxQueue.empty()) {
            if (enqueueLocked(message)) return;
            // The handler runs without the mutex, so it may take its time or lead back to the
            // queue without a deadlock.
            lock.unlock();
            handleNow(message);
            return;
        }
        // Set under the same lock as the test above, so the handler's thread cannot start on
        // another message in between.
        rxHandling = true;
    }
    // Nothing is ahead of it: handled here, without waking the handler's
    // thread, which meanwhile takes nothing off the queue.
    (this->*handler)(message);
    MutexLock lock(rxQueueMutex);
    rxHandling = false;
    // A notification sent while rxHandling was set had no effect, because the thread's wait
    // condition was still false. Without this second one the queued entry could lie there until
    // the next message.
    if (!rxQueue.empty()) rxQueueCondition.notify_one();
}

void ProtocolHandler::stop() {
    {
        MutexLock lock(rxQueueMutex);
        // A joined thread is not joinable either, so a second call, such as the destructor's,
        // returns here.
        if (!rxThread.joinable()) return;  // nothing was ever queued
        enqueueLocked(nullptr);
    }
    // Joined with the mutex released, as the thread needs it to take the remaining messages and
    // the marker off the queue.
    rxThread.join();
}

void ProtocolHandler::rxThreadRoutine() {
    for (;;) {
        uint8_t* message = nullptr;
        {
            UniqueLock lock(rxQueueMutex);
            // Waits for both conditions: something is queued, and the receive thread is not in the
            // middle of a message it handles itself.
            rxQueueCondition.wait(lock.native(),
                                  [this]() QV_REQUIRES(rxQueueMutex) { return !rxQueue.empty() && !rxHandling; });
            message = rxQueue.front();
            rxQueue.pop_front();
            // The marker ends the thread before rxHandling is set, so the flag is not left
            // standing.
            if (!message) return;
            rxHandling = true;
        }
        handleNow(message);
        // No notification is needed here: the wait tests its condition before sleeping and so
        // finds messages queued during the handling.
        MutexLock lock(rxQueueMutex);
        rxHandling = false;
    }
}

void ProtocolHandler::forwardToDriver(uint8_t* message) {
    // The slot is loaded once, so the null test and the call use the same pointer.
    ClientDriver* driver = clientDriverRef ? clientDriverRef->load() : nullptr;
    if (driver)
        driver->driverTxPut(message, connectionId);
    else
        freeHubMessage(message);
}

bool ProtocolHandler::isMassStorageAddress(uint32_t address) const {
    MutexLock lock(massStorageMutex);
    return massStorageAddresses.count(address) != 0;
}

// Repeated reports do no harm: inserting a present address or erasing an absent one leaves the set
// unchanged.
void ProtocolHandler::setMassStorageAddress(uint32_t address, bool present) {
    MutexLock lock(massStorageMutex);
    if (present)
        massStorageAddresses.insert(address);
    else
        massStorageAddresses.erase(address);
}

void ProtocolHandler::unpackIsoAck(uint8_t* message) {
    // After the rewrite just the returned block is used, never the original pointer. A null result
    // means that nothing goes to the driver.
    if (uint8_t* unpacked = hubmessages::rewritePackedIsoAck(message)) forwardToDriver(unpacked);
}
