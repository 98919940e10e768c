#include "usb/ClientDriverCore.h"

#include <wx/log.h>

#include "core/Application.h"
#include "core/text/ProductInfo.h"
#include "core/events/ThreadEvents.h"
#include "core/events/ConnectionEvent.h"
#include "hub/MessageHeader.h"
#include "usb/HubLayout.h"

// closedConnections has one mark for each of the 65536 values of a uint16_t connection id, so
// indexing it by an id needs no range check.
ClientDriverCore::ClientDriverCore(Application* application_, int /*daemonFlag*/, wxEvtHandler* events_)
    : application(application_), events(events_), closedConnections(65536, false) {
    // Slots not set in this constructor stay nullptr, which handleDriverRxMsg treats as a type
    // without a handler.
    handlerTable[toByte(HubMessageType::HubLoginAck)] = &ClientDriverCore::handleHubLoginAck;
    handlerTable[toByte(HubMessageType::DriverDiscard6)] = &ClientDriverCore::freeMessage;
    for (HubMessageType t : {HubMessageType::CtrlTransfer, HubMessageType::BulkIntTransfer, HubMessageType::RelayToHub20,
                             HubMessageType::RelayToHub22, HubMessageType::ClearHalt, HubMessageType::RelayToHub28,
                             HubMessageType::Unlink, HubMessageType::RelayToHub33, HubMessageType::StopUsingDevice,
                             HubMessageType::RelayToHub59, HubMessageType::RelayToHub70, HubMessageType::RelayToHub72,
                             HubMessageType::RelayToHub74})
        handlerTable[toByte(t)] = &ClientDriverCore::forwardToHub;
    handlerTable[toByte(HubMessageType::IsoTransfer)] = &ClientDriverCore::forwardIsoToHub;
    handlerTable[toByte(HubMessageType::RelayToHub50)] = &ClientDriverCore::forwardLegacyClearHalt;
    handlerTable[toByte(HubMessageType::RelayToHub51)] = &ClientDriverCore::forwardLegacyRelay51;
    handlerTable[toByte(HubMessageType::DriverDiscard53)] = &ClientDriverCore::discardThroughVirtual;
    bindEvents();
}

ClientDriverCore::~ClientDriverCore() { unbindEvents(); }

void ClientDriverCore::bindEvents() {
    // A call while bindings exist adds nothing, so no handler is bound twice.
    if (!bindings.empty()) return;
    bindings.add(ThreadEventId::StopClientDriver, &ClientDriverCore::handleAppShutdown);
    bindings.add(ThreadEventId::ConnectionChanged, &ClientDriverCore::onConnectionClosed);
    // Through the virtual operations, so that the platform's override runs.
    bindings.add(ThreadEventId::SetDriverDebugLevel, &ClientDriver::setDebugLevel);
    bindings.add(ThreadEventId::DriverCommand, &ClientDriver::handleDriverCommand);
}

void ClientDriverCore::unbindEvents() { bindings.clear(); }

// The wx log levels rise with verbosity, so this also holds at wxLOG_Info. Without an application
// there is no tracing.
bool ClientDriverCore::traceMessages() const {
    return application && application->traceMsgs.load() && wxLog::GetLogLevel() >= wxLOG_Message;
}

int ClientDriverCore::getDevicesInUseCount() {
    MutexLock lock(devicesInUseMutex);
    return static_cast<int>(devicesInUse.size());
}

void ClientDriverCore::driverTxPut(uint8_t* message, uint16_t connectionId) {
    // A null message is queued as it is; testing for it first keeps hubMessageType from reading
    // through it. Until allowDirectCompletions has run, completions are queued as well.
    if (!message || !directCompletions.load() || !isCompletionType(hubMessageType(message))) {
        driverTxQueue.put(message, connectionId);
        return;
    }
    // No hand-off to the send thread when nothing is ahead of the completion.
    if (!driverTxQueue.takeTurn(message, connectionId)) return;
    // The turn is held from here to releaseTurn, which must come last so that the entry is
    // finished before later ones. handleDriverTxEntry leaves the message to its caller, so it is
    // freed here, after the trace and the handling have read it.
    const DriverTxEntry e{message, connectionId};
    if (traceMessages()) wxLogMessage("u->d:%02d %02d", int{hubMessageType(message)}, hubMessageArgument(message));
    handleDriverTxEntry(e);
    freeHubMessage(message);
    driverTxQueue.releaseTurn();
}

bool ClientDriverCore::isCompletionType(uint8_t type) {
    return type == toByte(HubMessageType::CtrlTransferAck) || type == toByte(HubMessageType::BulkIntTransferAck) ||
           type == toByte(HubMessageType::ClearHaltAck) || type == toByte(HubMessageType::IsoTransferAck);
}

DriverTxEntry ClientDriverCore::driverTxBlockingTake() {
    DriverTxEntry e = driverTxQueue.blockingTake();
    // An entry can carry a null message, so that is tested before the trace reads the type.
    if (e.message && traceMessages())
        wxLogMessage("u->d:%02d %02d", int{hubMessageType(e.message)}, hubMessageArgument(e.message));
    return e;
}

void ClientDriverCore::discardDriverMsg(uint8_t* message, uint16_t) { freeHubMessage(message); }

bool ClientDriverCore::handleDriverRxMsg(uint8_t* message, uint16_t connectionId) {
    // The type is copied first because the handler may free the message. The table has 255 slots:
    // types 0 to 254 index it, and type 255 is treated like an empty slot.
    const uint8_t type = hubMessageType(message);
    Handler handler = type < handlerTable.size() ? handlerTable[type] : nullptr;
    if (!handler) {
        wxLogWarning("ClientDriver no handler function for msg %d", int{type});
        freeHubMessage(message);
        return false;
    }
    if (traceMessages()) wxLogMessage("d->u:%02d %02d", int{type}, hubMessageArgument(message));
    return (this->*handler)(message, connectionId);
}

bool ClientDriverCore::handleHubLoginAck(uint8_t* message, uint16_t) {
    // When getU8 fails, driverVersion keeps its earlier value, which is 255 until a login
    // acknowledgement has been read.
    uint8_t version = 255;
    if (hubwire::getU8(message, static_cast<size_t>(hubMessageSize(message)), hublayout::HubLoginAck::DriverVersion,
                       &version))
        driverVersion = version;
    if (wxLog::GetLogLevel() >= wxLOG_Info)
        wxLogInfo("Connected to the %s Driver (Version %d)", wxString(kProductTitle), int{driverVersion.load()});
    freeHubMessage(message);
    return true;
}

bool ClientDriverCore::freeMessage(uint8_t* message, uint16_t) {
    freeHubMessage(message);
    return true;
}

// Adapts discardDriverMsg, which returns nothing, to the signature of the table; a platform
// override of it is the one that runs.
bool ClientDriverCore::discardThroughVirtual(uint8_t* message, uint16_t connectionId) {
    discardDriverMsg(message, connectionId);
    return true;
}

// After queueToConnection returns true the message is not touched again. After false it is freed
// here, so a link that refuses a message must leave it intact.
bool ClientDriverCore::forwardToHub(uint8_t* message, uint16_t connectionId) {
    if (hubLink.queueToConnection && hubLink.queueToConnection(connectionId, message)) return true;
    freeHubMessage(message);
    return false;
}

// Asks for the version of this connection's hub and lets the rule, a HubVersion member function,
// choose the type number to send. Without a version no number can be chosen, so the message is
// freed and false returned.
bool ClientDriverCore::forwardRenumbered(uint8_t* message, uint16_t connectionId,
                                         uint8_t (HubVersion::*rule)() const) {
    HubVersion version;
    if (!hubLink.hubVersion || !hubLink.hubVersion(connectionId, &version)) {
        freeHubMessage(message);
        return false;
    }
    // Changed in place after dispatch, so the trace in handleDriverRxMsg shows the type from
    // before the renumbering.
    message[MessageHeader::TypeOffset] = (version.*rule)();
    return forwardToHub(message, connectionId);
}

bool ClientDriverCore::forwardIsoToHub(uint8_t* message, uint16_t connectionId) {
    return forwardRenumbered(message, connectionId, &HubVersion::isoTransferType);
}

bool ClientDriverCore::forwardLegacyClearHalt(uint8_t* message, uint16_t connectionId) {
    return forwardRenumbered(message, connectionId, &HubVersion::legacyClearHaltType);
}

bool ClientDriverCore::forwardLegacyRelay51(uint8_t* message, uint16_t connectionId) {
    return forwardRenumbered(message, connectionId, &HubVersion::legacyRelay51Type);
}

void ClientDriverCore::insertDeviceInUse(uint64_t key) {
    MutexLock lock(devicesInUseMutex);
    devicesInUse.insert(key);
}

void ClientDriverCore::eraseDeviceInUse(uint64_t key) {
    MutexLock lock(devicesInUseMutex);
    devicesInUse.erase(key);
}

// Another thread may change the set as soon as this returns, so the answer is only a snapshot.
bool ClientDriverCore::isDeviceInUse(uint64_t key) {
    MutexLock lock(devicesInUseMutex);
    return devicesInUse.count(key) != 0;
}

std::vector<uint64_t> ClientDriverCore::takeDevicesInUseOf(uint16_t connectionId) {
    std::vector<uint64_t> keys;
    MutexLock lock(devicesInUseMutex);
    for (auto it = devicesInUse.begin(); it != devicesInUse.end();) {
        if (keyConnectionId(*it) == connectionId) {
            keys.push_back(*it);
            // erase returns the next position, so this branch must not advance again. With keys of
            // connections 3, 7 and 3 in the set, a call for 3 returns the first and third and
            // leaves the second.
            it = devicesInUse.erase(it);
        } else {
            ++it;
        }
    }
    return keys;
}

void ClientDriverCore::queueUnbindForAllDevices() {
    // Held until the set is cleared, so a key inserted meanwhile by another thread cannot be wiped
    // without being visited.
    MutexLock lock(devicesInUseMutex);
    for (uint64_t key : devicesInUse) {
        uint8_t* m = newHubMessage(HubMessageType::UnbindAck, 0);
        if (!m) continue;
        hubwire::storeLE32(m + MessageHeader::ArgumentOffset, keyAddress(key));
        driverTxQueue.put(m, keyConnectionId(key));
    }
    devicesInUse.clear();
}

void ClientDriverCore::connectionStateChanged(uint16_t connectionId, int state) {
    {
        // The mark is set before the entry is queued, so it is already visible when the send
        // thread takes that entry. The lock is released first, which keeps it innermost.
        MutexLock lock(closedMutex);
        closedConnections[connectionId] = state == ConnectionStateClosed;
    }
    if (state != ConnectionStateClosed) return;
    uint8_t* m = newHubMessage(HubMessageType::ConnectionClosed, 0);
    if (!m) return;
    hubwire::storeLE32(m + MessageHeader::ArgumentOffset, connectionId);
    driverTxQueue.put(m, connectionId);
}

// The bit is read into the returned bool while the lock is still held. It needs the lock even for
// different ids, since vector<bool> packs neighbouring marks into shared storage.
bool ClientDriverCore::isConnectionClosed(uint16_t connectionId) {
    MutexLock lock(closedMutex);
    return closedConnections[connectionId];
}

void ClientDriverCore::onConnectionClosed(wxThreadEvent& event) {
    event.Skip();  // the other handlers of ConnectionChanged run as well
    // An event without a ConnectionEvent payload is ignored.
    if (const ConnectionEvent* record = takePayload<ConnectionEvent>(event))
        connectionStateChanged(record->connectionId, record->state);
}

void ClientDriverCore::handleAppShutdown(wxThreadEvent& event) {
    event.Skip();
    // Unbinding comes first so that no further event reaches the driver while it stops.
    // StopConnections is posted only after stop has returned.
    unbindEvents();
    stop();
    postThreadEvent(ThreadEventId::StopConnections);
}
