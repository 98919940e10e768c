#include "hub/Connection.h"

#include <unistd.h>

#include <ctime>
#include <system_error>
#include <thread>

#include <wx/log.h>

#include "core/Application.h"
#include "core/seams/ClientDriver.h"
#include "core/payloads/ConnectionLatencyStatisticPayload.h"
#include "core/text/Helpers.h"
#include "hub/ClosingWorkers.h"
#include "hub/HubEventRouter.h"
#include "hub/HubMessages.h"
#include "hub/MessageHeader.h"
#include "hub/PingScheduler.h"
#include "hub/ProtocolHandler.h"
#include "core/events/ServerConfigChangedEvent.h"
#include "hub/ServerHello.h"
#include "core/payloads/SetDebugLevelPayload.h"
#include "core/events/ThreadEvents.h"
#include "hub/Transport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds since 1970-01-01 00:00 local time: the UTC seconds shifted by the
// local offset from UTC.
int64_t localWallClockSeconds() {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    return static_cast<int64_t>(now) + static_cast<int64_t>(local.tm_gmtoff);
}

// This machine's node name up to its first dot.
wxString shortHostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return wxString();
    std::string text(name);
    const size_t dot = text.find('.');
    if (dot != std::string::npos) text.resize(dot);
    return wxString::FromUTF8(text.c_str());
}

// Hub text as a wxString: UTF-8, or byte for byte when it is not valid UTF-8.
wxString hubText(const std::string& bytes) { return textFromHubBytes(bytes.data(), bytes.size()); }

}  // namespace

const char* const Connection::DownloadAddress = "https://www.quorvanta.com/downloads";

Connection::Connection(Transport* transport_, Application* application_, const wxString& name, uint16_t connectionId_,
                       ClientDriverSlot* clientDriverRef_)
    : connectionId(connectionId_),
      lastReceiveTime(Clock::now()),
      serverSerial(name.Clone()),
      createdName(name.Clone()),
      settings(settingsOf<TransportSettings>(application_)),
      clientDriverRef(clientDriverRef_),
      transport(transport_),
      pingSentTime(Clock::now()) {
    transport->setConnection(this);
    bindHandlers();

    if (transport->isClosed()) {
        try {
            connectThread = Thread(threadkind::HubConnect, &Connection::connectThreadRoutine, this);
        } catch (const std::system_error& e) {
            wxLogError("Connection %u: cannot start the connect thread (%s)", static_cast<unsigned>(connectionId),
                       e.what());
            error = true;
            postThreadEventInt(ThreadEventId::ShutdownConnection, connectionId);
        }
    } else {
        MutexLock lock(stateMutex);
        onConnected();
    }
}

Connection::~Connection() {
    unbindHandlers();
    // Normally the shutdown worker has ended every thread already; a
    // connection deleted without it still never leaves a thread behind.
    if (connectThread.joinable() || transportRxThread.joinable() || transportTxThread.joinable() ||
        pingScheduled || isoOutThread.joinable() || protocolHandler) {
        stopThreads();
    }
    for (uint8_t* m : txQueue) freeHubMessage(m);
    txQueue.clear();
    for (IsoOutEntry* e : isoOutQueue) {
        if (e) freeHubMessage(e->message);
        delete e;
    }
    isoOutQueue.clear();
    transport->release();
    delete transport;
}

// ---------------------------------------------------------------------------
// Handlers on the thread-event target

void Connection::bindHandlers() {
    HubEventRouter* router = HubEventRouter::of(threadEventTarget());
    if (!router) {
        wxLogWarning("Connection %u: no thread-event target, requests for it cannot arrive",
                     static_cast<unsigned>(connectionId));
        return;
    }
    // The two requests for one connection by its id reach only that one.
    router->bindKeyed(bindings, ThreadEventId::ShutdownConnection, connectionId, this,
                      &Connection::handleShutdownConnection);
    router->bindKeyed(bindings, ThreadEventId::CreateProtocolHandler, connectionId, this,
                      &Connection::handleCreateProtocolHandler);
    router->bind(bindings, ThreadEventId::ServerConfigChanged, this, &Connection::handleServerConfigChanged);
    router->bind(bindings, ThreadEventId::SetHubDebugLevel, this, &Connection::handleSetDebugLevel);
}

void Connection::unbindHandlers() { bindings.clear(); }

void Connection::handleShutdownConnection(wxThreadEvent& event) {
    // Every connection sees a -1, and an id of another connection goes on.
    event.Skip();
    const int id = event.GetInt();
    if (id != -1 && id != static_cast<int>(connectionId)) return;
    if (shutdownStarted) return;
    shutdownStarted = true;
    signalStopping();
    // No request reaches the protocol handler from now on.  A handler that
    // is not there yet will not be made (handleCreateProtocolHandler checks
    // `stopping` on this same thread).
    if (protocolHandler) protocolHandler->unbindGuiEvents();
    try {
        // In two steps: the first wakes the connection's threads and queues
        // the second, which joins them.  When many connections close at
        // once, every one's threads are woken before any is waited for.
        ClosingWorkers::instance().run([this] {
            wakeThreadsForShutdown();
            ClosingWorkers::instance().run([this] { connectionShutdownThreadRoutine(); });
        });
    } catch (const std::system_error& e) {
        // No thread to spare: do the work here.  It is bounded, so the main
        // thread waits at most a few seconds.
        wxLogError("Connection %u: cannot start the shutdown thread (%s)", static_cast<unsigned>(connectionId),
                   e.what());
        connectionShutdownThreadRoutine();
    }
}

void Connection::handleServerConfigChanged(wxThreadEvent& event) {
    // The server-properties window handles this event too.
    event.Skip();
    const auto* change = takePayload<ServerConfigChangedEvent>(event);
    if (!change || change->connectionId != connectionId) return;
    applyServerConfigChange(change->serverName, change->vantorelAvailable, change->vantorelEnabled,
                            change->vantorelId, change->vantorelAuthorized);
}

void Connection::applyServerConfigChange(const wxString& name, bool available, bool enabled,
                                         const Identity& finderId, uint8_t authorized) {
    {
        MutexLock lock(hubDataMutex);
        serverName = name.Clone();
        vantorelAvailable = available;
        vantorelEnabled = enabled;
        vantorelId = finderId;
        vantorelAuthorized = authorized;
    }
    postConnectionEvent();
}

void Connection::handleSetDebugLevel(wxThreadEvent& event) {
    // Consumed: one hub gets the debug level.
    const SetDebugLevelPayload* payload = takePayload<SetDebugLevelPayload>(event);
    if (!payload) return;
    if (uint8_t* m = hubmessages::buildSetDebugLevelMsg(payload->level, payload->timestamp)) queueTxMsg(m);
}

void Connection::handleCreateProtocolHandler(wxThreadEvent& event) {
    if (event.GetInt() != static_cast<int>(connectionId)) {
        event.Skip();
        return;
    }
    MutexLock lock(handlerBindMutex);
    // Only the hand-over of this connection's hello makes a handler.
    if (!handOverPending) return;
    if (!stopping.load() && !protocolHandler) {
        try {
            protocolHandler = new ProtocolHandler(this, clientDriverRef);
        } catch (const std::system_error& e) {
            wxLogError("Connection %u: cannot start the protocol handler (%s)", static_cast<unsigned>(connectionId),
                       e.what());
            postThreadEventInt(ThreadEventId::ShutdownConnection, connectionId);
        }
    }
    handOverAnswered = true;
    handlerBindCondition.notify_all();
}

// ---------------------------------------------------------------------------
// Queues

void Connection::queueTxMsg(uint8_t* message) {
    if (!message) return;
    {
        MutexLock lock(txQueueMutex);
        if (txAccepting) {
            txQueue.push_back(message);
            txQueueCondition.notify_one();
            return;
        }
    }
    // The send thread has ended: nothing will ever send it.
    freeHubMessage(message);
}

// ---------------------------------------------------------------------------
// Matching and accessors

bool Connection::hasName(const wxString& name) const {
    MutexLock lock(hubDataMutex);
    return serverSerial == name;
}

bool Connection::wasCreatedAs(const wxString& name) const { return createdName == name; }

bool Connection::matchesHostPort(const wxString& host, int port) const {
    return transport->getPort() == port && transport->getHost().CmpNoCase(host) == 0;
}

bool Connection::matchesHostnameOrAddress(const wxString& text, int port) const {
    if (transport->getPort() != port || text.empty()) return false;
    const wxString name = getHostname();
    if (!name.empty() && name.CmpNoCase(text) == 0) return true;
    return transport->getHost().CmpNoCase(text) == 0 || transport->getPeerAddressText() == text;
}

wxString Connection::getServerName() const {
    MutexLock lock(hubDataMutex);
    return serverName.Clone();
}

wxString Connection::getServerSerial() const {
    MutexLock lock(hubDataMutex);
    return serverSerial.Clone();
}

wxString Connection::getInterfaceName() const {
    MutexLock lock(hubDataMutex);
    return interfaceName.Clone();
}

wxString Connection::getHostname() const {
    MutexLock lock(hubDataMutex);
    return hostname.Clone();
}

Connection::Identity Connection::getUuid() const {
    MutexLock lock(hubDataMutex);
    return uuid;
}

wxString Connection::getHost() const { return transport->getHost(); }
int Connection::getPort() const { return transport->getPort(); }
bool Connection::isSecure() const { return transport->isSecure(); }
wxString Connection::getPeerAddressText() const { return transport->getPeerAddressText(); }
wxString Connection::getPeerCertificateInfo() const { return transport->socket().peerCertificateInfo(); }

ConnectionEvent Connection::makeConnectionEvent() const {
    ConnectionEvent record;
    {
        MutexLock lock(hubDataMutex);
        record.serverName = serverName.Clone();
        record.interfaceName = interfaceName.Clone();
        record.hostname = hostname.Clone();
        record.serverSerial = serverSerial.Clone();
        record.uuid = uuid;
        record.vantorelAvailable = vantorelAvailable;
        record.vantorelEnabled = vantorelEnabled;
        record.vantorelId = vantorelId;
        record.vantorelPin = vantorelPin;
        record.vantorelAuthorized = vantorelAuthorized;
    }
    record.host = transport->getHost().Clone();
    record.port = transport->getPort();
    record.secure = transport->isSecure();
    record.transportId = transport->getTransportId();
    record.serverMajor = serverMajor.load();
    record.serverMinor = serverMinor.load();
    record.serverRevision = serverRevision.load();
    record.remoteAdmin = remoteAdmin.load();
    record.error = error.load();
    record.connectionId = connectionId;
    record.state = state.load();
    record.connectedTime = connectedTime.load();
    return record;
}

void Connection::postConnectionEvent() {
    // Nothing of the connection is touched after the post: the closing
    // record may get the connection deleted at once.
    postThreadEvent(ThreadEventId::ConnectionChanged, makeConnectionEvent());
}

// ---------------------------------------------------------------------------
// Connect

void Connection::connectThreadRoutine() {
    MutexLock lock(stateMutex);
    if (stopping.load()) return;  // closed before the connect began
    state = ConnectionStateValue::Connecting;
    postConnectionEvent();
    const wxString result = transport->connect();
    if (stopping.load()) return;  // the connect was cut short by the shutdown
    if (result.empty())
        onConnected();
    else
        closeOnConnectError(result);
}

void Connection::onConnected() {
    connectedTime = localWallClockSeconds();
    state = ConnectionStateValue::Connected;
    postConnectionEvent();
    try {
        transportTxThread = Thread(threadkind::HubSend, &Connection::transportTxThreadRoutine, this);
        transportRxThread = Thread(threadkind::HubReceive, &Connection::transportRxThreadRoutine, this);
        if (settings.optimizeIsoOut)
            isoOutThread = Thread(threadkind::HubIsoOut, &Connection::isoOutThreadRoutine, this);
        queueTxMsg(hubmessages::buildClientHello(getClientIdentity(), shortHostName()));
        // The first ping follows the hello; the next ones come from the
        // timer that all connections share.
        const std::optional<Clock::time_point> next = pingTick(Clock::now());
        if (next) {
            PingScheduler::instance().add(this, *next, [this](Clock::time_point now) { return pingTick(now); });
            pingScheduled = true;
        }
    } catch (const std::system_error& e) {
        wxLogError("Connection %u: cannot start its threads (%s)", static_cast<unsigned>(connectionId), e.what());
        error = true;
        postThreadEventInt(ThreadEventId::ShutdownConnection, connectionId);
    }
}

void Connection::closeOnConnectError(const wxString& errorText) {
    error = true;
    wxLogMessage("%s", errorText);
    try {
        startDetached(threadkind::HubDelayedClose, &Connection::delayedCloseThreadRoutine, connectionId);
    } catch (const std::system_error&) {
        postThreadEventInt(ThreadEventId::ShutdownConnection, connectionId);
    }
}

void Connection::delayedCloseThreadRoutine(uint16_t id) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    postThreadEventInt(ThreadEventId::ShutdownConnection, id);
}

// ---------------------------------------------------------------------------
// Send side

void Connection::transportTxThreadRoutine() {
    for (;;) {
        uint8_t* message = nullptr;
        {
            // The turn to write is the thread's only while nobody else holds
            // it: a data-path thread may be writing its own message.
            UniqueLock lock(txQueueMutex);
            txQueueCondition.wait(lock.native(),
                                  [this]() QV_REQUIRES(txQueueMutex) { return !txQueue.empty() && !txWriting; });
            message = txQueue.front();
            txQueue.pop_front();
            if (!message) {
                txAccepting = false;  // nothing queued from now on is sent
                break;
            }
            txWriting = true;
        }
        const bool sent = transmit(message);
        releaseSendTurn();
        if (!sent) return;
    }
    endTxSide();
}

bool Connection::transmit(uint8_t* message) {
    // The local completion is built before the send frees the request.
    uint8_t* completion = settings.optimizeIsoOut ? hubmessages::buildIsoOutCompletion(message) : nullptr;
    if (!transport->sendMsg(message, sendBuffer)) {
        freeHubMessage(message);
        freeHubMessage(completion);
        std::vector<uint8_t>().swap(sendBuffer);
        endTxSide();
        if (!stopping.load()) requestOwnShutdown("send");
        return false;
    }
    if (completion) {
        MutexLock lock(isoOutQueueMutex);
        isoOutQueue.push_back(new IsoOutEntry{5, completion, connectionId});
        isoOutQueueCondition.notify_one();
    }
    return true;
}

bool Connection::takeSendTurn(uint8_t* message) {
    if (!message) return false;
    MutexLock lock(txQueueMutex);
    if (!txAccepting) {
        freeHubMessage(message);
        return false;
    }
    if (txWriting || !txQueue.empty()) {
        // Behind what is queued or being written: the send thread takes it.
        txQueue.push_back(message);
        txQueueCondition.notify_all();
        return false;
    }
    txWriting = true;
    return true;
}

void Connection::sendWithTurn(uint8_t* message) {
    transmit(message);
    releaseSendTurn();
}

void Connection::releaseSendTurn() {
    // Notified under the lock: once it is released, a shutdown that waits
    // for the turn may end and the connection be deleted.
    MutexLock lock(txQueueMutex);
    txWriting = false;
    if (!txQueue.empty() || txTurnWaited) txQueueCondition.notify_all();
}

void Connection::sendTxMsg(uint8_t* message) {
    if (takeSendTurn(message)) sendWithTurn(message);
}

void Connection::endTxSide() {
    std::deque<uint8_t*> left;
    {
        MutexLock lock(txQueueMutex);
        txAccepting = false;
        left.swap(txQueue);
    }
    for (uint8_t* m : left) freeHubMessage(m);
    txEnded = true;
}

void Connection::isoOutThreadRoutine() {
    for (;;) {
        IsoOutEntry* entry = nullptr;
        {
            UniqueLock lock(isoOutQueueMutex);
            isoOutQueueCondition.wait(lock.native(),
                                      [this]() QV_REQUIRES(isoOutQueueMutex) { return !isoOutQueue.empty(); });
            entry = isoOutQueue.front();
            isoOutQueue.pop_front();
        }
        if (!entry) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(entry->delayMs));
        ClientDriver* driver = clientDriverRef ? clientDriverRef->load() : nullptr;
        if (driver)
            driver->driverTxPut(entry->message, entry->connectionId);
        else
            freeHubMessage(entry->message);
        delete entry;
    }
}

// ---------------------------------------------------------------------------
// Receive side

void Connection::transportRxThreadRoutine() {
    while (!rxStopRequested.load()) {
        uint8_t* message = transport->readMsg();
        if (!message) break;
        dispatchRxMsg(message);
    }
    rxEnded = true;
    if (!rxStopRequested.load() && !stopping.load()) requestOwnShutdown("receive");
}

void Connection::requestOwnShutdown(const char* side) {
    wxLogMessage("Connection %u: the %s side of the hub stream has ended, closing the connection",
                 static_cast<unsigned>(connectionId), side);
    postThreadEventInt(ThreadEventId::ShutdownConnection, connectionId);
}

void Connection::dispatchRxMsg(uint8_t* message) {
    lastReceiveTime = Clock::now();
    const uint8_t type = hubMessageType(message);
    if (type == toByte(HubMessageType::GetTime)) {
        handleGetTime(message);
    } else if (type == toByte(HubMessageType::ServerPingAck)) {
        handleServerPingAck(message);
    } else if (protocolHandler) {
        protocolHandler->deliverRxMsg(message);
    } else if (type == toByte(HubMessageType::ServerHello) &&
               (state.load() & ConnectionStateValue::HelloReceived) == 0) {
        handleServerHello(message);
    } else {
        freeHubMessage(message);
    }
}

void Connection::handleServerHello(uint8_t* message) {
    {
        MutexLock lock(stateMutex);
        if (bindToProtocolHandler(message)) {
            state = state.load() | ConnectionStateValue::HelloReceived;
            postConnectionEvent();
        }
    }
    freeHubMessage(message);
}

bool Connection::bindToProtocolHandler(const uint8_t* message) {
    ServerHello hello;
    switch (ServerHello::read(message, &hello)) {
    case ServerHello::Outcome::NoVersion:
        wxLogError("Connection %u: hub hello without a protocol version, ignored", static_cast<unsigned>(connectionId));
        return false;
    case ServerHello::Outcome::OtherVersion:
        wxLogError("Protocol version %d is not handled. You need to upgrade your client AND server. Please visit %s "
                   "to download",
                   static_cast<int>(hello.protocolVersion), DownloadAddress);
        return true;  // refused: the hello counts as handled
    case ServerHello::Outcome::TooShort:
        wxLogError("Connection %u: hub hello too short (%u payload bytes), ignored",
                   static_cast<unsigned>(connectionId), static_cast<unsigned>(hubMessagePayloadLength(message)));
        return false;
    case ServerHello::Outcome::Accepted:
        break;
    }

    {
        MutexLock lock(hubDataMutex);
        serverSerial = hubText(hello.serial);
        uuid = hello.uuid;
        serverMajor = hello.major;
        serverMinor = hello.minor;
        serverRevision = hello.revision;
        if (!hello.name.empty()) serverName = hubText(hello.name);
        if (hello.hasRemoteAdmin) remoteAdmin = hello.remoteAdmin;
        if (hello.hasHostname) hostname = hubText(hello.hostname);
        if (hello.hasInterfaceName) interfaceName = hubText(hello.interfaceName);
        if (hello.hasVantorel) {
            vantorelAvailable = hello.vantorelAvailable;
            vantorelEnabled = hello.vantorelEnabled;
            vantorelId = hello.vantorelId;
        }
        if (hello.hasVantorelPin) {
            vantorelPin = hello.vantorelPin;
            vantorelAuthorized = hello.vantorelAuthorized;
        }
        if (hello.hasUasp) uaspSupported = hello.uaspSupported;
    }

    // Hand-over: the main thread makes the protocol handler.  The wait ends
    // when it has answered, or when the connection is being shut down.
    UniqueLock lock(handlerBindMutex);
    handOverAnswered = false;
    handOverPending = true;
    if (!postThreadEventInt(ThreadEventId::CreateProtocolHandler, connectionId)) {
        wxLogError("Connection %u: no one to make the protocol handler", static_cast<unsigned>(connectionId));
    } else {
        handlerBindCondition.wait(
            lock.native(), [this]() QV_REQUIRES(handlerBindMutex) { return handOverAnswered || stopping.load(); });
    }
    handOverPending = false;
    return true;
}

void Connection::handleServerPingAck(uint8_t* message) {
    const Clock::time_point now = Clock::now();
    lastReceiveTime = now;
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - pingSentTime.load()).count();
    const float latency = static_cast<float>(static_cast<double>(elapsed) / 1000000.0);
    postThreadEvent(ThreadEventId::ConnectionLatencyStatistic,
                    ConnectionLatencyStatisticPayload(connectionId, latency, getServerName()));
    freeHubMessage(message);
}

void Connection::handleGetTime(uint8_t* message) {
    freeHubMessage(message);
    if (uint8_t* answer = hubmessages::buildGetTimeAck(static_cast<uint64_t>(time(nullptr)))) queueTxMsg(answer);
}

// ---------------------------------------------------------------------------
// Ping

std::optional<Connection::MonotonicTime> Connection::pingTick(MonotonicTime now) {
    if (pingStopRequested.load() || stopping.load()) return std::nullopt;
    // Whole seconds; below 1 would ping without pause.
    const int interval = settings.pingInterval < 1 ? 1 : settings.pingInterval;
    // A time-out not longer than the interval would fire before the reply
    // to the ping could count: it then runs on top of the interval.
    const int setting = settings.pingTimeout < 1 ? 1 : settings.pingTimeout;
    const auto timeout = std::chrono::seconds(setting <= interval ? interval + setting : setting);
    if (pingsSent) {
        // A hub that has answered the latest ping is never dropped; others
        // are once nothing has come for the time-out.
        const Clock::time_point last = lastReceiveTime.load();
        if (last < pingSentTime.load() && now - last >= timeout) {
            wxLogMessage("Server ping timeout, shutting down connection %u...", static_cast<unsigned>(connectionId));
            postThreadEventInt(ThreadEventId::ShutdownConnection, connectionId);
            return std::nullopt;
        }
    }
    pingSentTime = now;
    pingsSent = true;
    if (uint8_t* ping = hubmessages::buildServerPing()) {
        // Written here when the stream has room for it at once (it then
        // cannot block the timer that every hub shares); otherwise the send
        // thread takes it.
        if (transport->hasRoomToSend())
            sendTxMsg(ping);
        else
            queueTxMsg(ping);
    }
    return now + std::chrono::seconds(interval);
}

// ---------------------------------------------------------------------------
// Shutdown

void Connection::signalStopping() {
    stopping = true;
    MutexLock lock(handlerBindMutex);
    handlerBindCondition.notify_all();
}

void Connection::beginStopping() {
    signalStopping();
    // Wakes a connect, a TLS handshake, a blocked read or write.
    transport->close();
}

void Connection::wakeThreadsForShutdown() {
    beginStopping();
    rxStopRequested = true;
    // The send thread ends at the mark (one that has yet to start ends at
    // once); what is queued after it is freed unsent, as at any shutdown.
    MutexLock lock(txQueueMutex);
    if (txAccepting) {
        txQueue.push_back(nullptr);
        txQueueCondition.notify_all();
    }
}

void Connection::stopThreads() {
    beginStopping();
    // The connect thread and the receive thread (in the hub's hello) take
    // stateMutex themselves, and both end promptly now that the transport
    // is closed: they are joined before stateMutex is taken.
    if (connectThread.joinable()) connectThread.join();
    rxStopRequested = true;
    if (transportRxThread.joinable()) transportRxThread.join();

    MutexLock lock(stateMutex);
    pingStopRequested = true;
    // After this no tick of this connection runs, nor will.
    if (pingScheduled) PingScheduler::instance().remove(this);
    pingScheduled = false;
    if (transportTxThread.joinable()) {
        {
            MutexLock txLock(txQueueMutex);
            txQueue.push_back(nullptr);
            txQueueCondition.notify_all();
        }
        transportTxThread.join();
    }
    {
        // A data-path thread may still be writing its own message; the
        // closed transport ends that write at once, and no new one starts.
        UniqueLock txLock(txQueueMutex);
        txAccepting = false;
        txTurnWaited = true;
        txQueueCondition.wait(txLock.native(), [this]() QV_REQUIRES(txQueueMutex) { return !txWriting; });
        txTurnWaited = false;
    }
    endTxSide();
    std::vector<uint8_t>().swap(sendBuffer);
    ProtocolHandler* handler = nullptr;
    {
        MutexLock bindLock(handlerBindMutex);
        handler = protocolHandler;
        protocolHandler = nullptr;
    }
    if (handler) {
        handler->stop();
        delete handler;
    }
    if (isoOutThread.joinable()) {
        {
            MutexLock isoLock(isoOutQueueMutex);
            isoOutQueue.push_back(nullptr);
            isoOutQueueCondition.notify_one();
        }
        isoOutThread.join();
    }
}

void Connection::connectionShutdownThreadRoutine() {
    if (state.load() == ConnectionStateValue::Closed) return;
    stopThreads();
    {
        MutexLock lock(stateMutex);
        transport->release();
        state = ConnectionStateValue::Closed;
    }
    // The closing record, last: the manager deletes the connection on it.
    postConnectionEvent();
}
