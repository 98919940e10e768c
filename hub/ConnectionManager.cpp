#include "hub/ConnectionManager.h"

#include <algorithm>

#include <wx/log.h>
#include <wx/thread.h>

#include "core/Application.h"
#include "core/config/ConfigKeys.h"
#include "hub/Connection.h"
#include "core/events/ConnectionEvent.h"
#include "core/events/ConnectionStateValue.h"
#include "core/ExitChain.h"
#include "core/payloads/HostPortPayload.h"
#include "hub/LiteLookupService.h"
#include "hub/LookupStateChangePayload.h"
#include "core/events/LookupStateControlEvent.h"
#include "core/config/Settings.h"
#include "hub/ManualLookupService.h"
#include "hub/ReverseLookupService.h"
#include "hub/SSLReverseLookupService.h"
#include "hub/TCPTransport.h"
#include "core/events/ThreadEvents.h"

namespace {

// The settings dialog keeps the period at 10 s or more; a hand-edited
// configuration cannot make the lookups search without pause.
constexpr long MinRefreshPeriod = 5;

}  // namespace

ConnectionManager::ConnectionManager(Application* application_, ClientDriverSlot* clientDriverRef_, bool preferIPv6)
    : clientDriverRef(clientDriverRef_), application(application_) {
    TCPTransport::initializeNetworking();
    HostPortPayload::registerPayloadClass();
    const wxString caFile = settingsOf<TlsSettings>(application).caFile;
    if (!caFile.empty()) wxLogMessage("Using SSL CA File %s", caFile);
    bindEvents();
    LookupService::setPreferIPv6(preferIPv6);
    createLookupServices();
    try {
        refreshThread = Thread(threadkind::LookupRefresh, &ConnectionManager::lookupRefreshThreadRoutine, this);
    } catch (const std::system_error& e) {
        wxLogError("Connection manager: cannot start the refresh thread (%s)", e.what());
    }
}

ConnectionManager::~ConnectionManager() {
    // The shutdown worker also calls endRefreshThread, so it is joined first; otherwise two
    // threads could join refreshThread at the same time.
    if (shutdownThread.joinable()) shutdownThread.join();
    endRefreshThread();
    // Normally the shutdown has removed these; a manager deleted without it
    // still leaves no handler or lookup thread behind.
    unbindEvents();
    // After a normal shutdown the list is already empty and this does nothing.
    deleteLookupServices();
    {
        MutexLock lock(connectionTableMutex);
        if (!connections.empty())
            wxLogWarning("Connection manager deleted with %u connections still open",
                         static_cast<unsigned>(connections.size()));
    }
    TCPTransport::cleanupNetworking();
}

// ---------------------------------------------------------------------------
// Set-up

void ConnectionManager::bindEvents() {
    if (!threadEventTarget()) {
        wxLogWarning("Connection manager: no thread-event target, found hubs cannot arrive");
        return;
    }
    using M = ConnectionManager;
    // The bindings last until unbindEvents, which handleConnectionsStopped calls at the end of a
    // shutdown and the destructor calls in any case.
    bindings.add(ThreadEventId::LookupStateChange, &M::handleLookupStateChange);
    bindings.add(ThreadEventId::RemoveManualHub, &M::handleRemoveManualHub);
    bindings.add(ThreadEventId::ConnectionChanged, &M::onConnectionEvent);
    bindings.add(ThreadEventId::StopConnections, &M::handleStopConnections);
    bindings.add(ThreadEventId::RefreshLookups, &M::handleRefreshLookups);
    bindings.add(ThreadEventId::CloseAllConnections, &M::handleCloseAllConnections);
    bindings.add(ThreadEventId::ConnectionsStopped, &M::handleConnectionsStopped);
}

void ConnectionManager::unbindEvents() { bindings.clear(); }

void ConnectionManager::createLookupServices() {
    lookupServices.push_back(new LiteLookupService(application, "Bonjour", "Bonjour", "_qvusb._tcp"));
    lookupServices.push_back(new LiteLookupService(application, "Bonjour SSL", "Bonjour SSL", "_ssl_qvusb._tcp"));
    lookupServices.push_back(new ManualLookupService(application));
    lookupServices.push_back(new ReverseLookupService(application));
    lookupServices.push_back(new SSLReverseLookupService(application));
}

void ConnectionManager::deleteLookupServices() {
    // Every service is unbound before the first is deleted, so no service still receives events
    // while the others are being destroyed.
    for (LookupService* service : lookupServices) service->unbindEvents();
    for (LookupService* service : lookupServices) delete service;
    lookupServices.clear();
}

// ---------------------------------------------------------------------------
// Refresh

void ConnectionManager::lookupRefreshThreadRoutine() {
    long period = application->config().configGetLong(configkeys::AutoRefreshLookupPeriod,
                                                      configkeys::AutoRefreshLookupPeriodDefault);
    if (period < MinRefreshPeriod) {
        wxLogWarning("Lookup refresh period of %ld s is too short, %ld s is used", period, MinRefreshPeriod);
        period = MinRefreshPeriod;
    }
    UniqueLock lock(refreshMutex);
    for (;;) {
        if (refreshWake.wait_for(lock.native(), std::chrono::seconds(period),
                                 [this]() QV_REQUIRES(refreshMutex) { return refreshStopRequested.load(); }))
            return;
        // A refresh still under way (a long list, a busy main thread) is
        // not joined by another: this period's is left out.
        if (refreshBusy.exchange(true)) continue;
        if (!postThreadEventInt(ThreadEventId::RefreshLookups, RefreshBegin)) refreshBusy = false;
    }
}

// Can be called repeatedly: once the thread has been joined it is no longer joinable and the call
// has no further effect.
void ConnectionManager::endRefreshThread() {
    {
        // Setting the flag under the mutex keeps the wake-up from falling between the thread's
        // check of the flag and its sleep, which would hold up the join for as long as a whole
        // period.
        MutexLock lock(refreshMutex);
        refreshStopRequested = true;
    }
    refreshWake.notify_all();
    if (refreshThread.joinable()) refreshThread.join();
}

void ConnectionManager::handleRefreshLookups(wxThreadEvent& event) {
    // A refresh is a chain of events on the main thread's queue: the
    // command to the lookups, on which they offer their hubs, then two
    // steps of our own; the second is queued after every offer the command
    // made, so when it runs the offers have all been taken or refused.
    // Until then another refresh does not begin.
    switch (event.GetInt()) {
    case RefreshBegin:
        if (refreshRunning) return;
        refreshRunning = true;
        postThreadEvent(ThreadEventId::LookupStateControl,
                        LookupStateControlEvent("", LookupStateControlEvent::Refresh));
        if (!postThreadEventInt(ThreadEventId::RefreshLookups, RefreshOffersQueued)) endRefresh();
        break;
    case RefreshOffersQueued:
        if (!postThreadEventInt(ThreadEventId::RefreshLookups, RefreshDone)) endRefresh();
        break;
    case RefreshDone:
        endRefresh();
        break;
    default:
        break;
    }
}

void ConnectionManager::endRefresh() {
    refreshRunning = false;
    refreshBusy = false;
}

// ---------------------------------------------------------------------------
// The table

uint16_t ConnectionManager::takeNextConnectionId() {
    // Called with the table mutex held; the table never holds 65535 entries
    // (it is bounded far below by descriptors), so a free id exists.
    uint16_t id = nextConnectionId;
    // Zero is never given out, and the search wraps from 65535 to 1. With 7 as the next id and 7
    // and 8 in use, the result is 9 and the next search starts at 10.
    for (unsigned tries = 0; tries < 65536u; ++tries) {
        if (id != 0 && connections.count(id) == 0) break;
        id = static_cast<uint16_t>(id == 65535 ? 1 : id + 1);
    }
    // Starting past the id just given keeps the id of a closed connection from being reused at
    // once, so a late event or caller that still holds it is unlikely to hit a new connection.
    nextConnectionId = static_cast<uint16_t>(id == 65535 ? 1 : id + 1);
    return id;
}

void ConnectionManager::handleLookupStateChange(wxThreadEvent& event) {
    const LookupStateChangePayload* payload = takePayload<LookupStateChangePayload>(event);
    if (!payload) return;
    Transport* transport = payload->takeTransport();
    if (!transport) return;
    if (shutdownBegun) {
        LookupStateChangePayload::discardTransport(transport);
        return;
    }
    // The name the connection was made with (the hello replaces the serial
    // a connection shows, so that would never match again), and the port
    // and host text ignoring case: both looked up, not searched for, since a
    // refresh offers every listed hub again.
    const wxString hostPort = hostPortKey(transport->getHost(), transport->getPort());
    UniqueLock lock(connectionTableMutex);
    if (byCreatedName.count(payload->name) != 0 || byHostPort.count(hostPort) != 0) {
        // The lookups offer the same hubs at every refresh: refusing is the
        // normal outcome and is not logged.
        lock.unlock();
        LookupStateChangePayload::discardTransport(transport);
        return;
    }
    const uint16_t id = takeNextConnectionId();
    connections[id] = new Connection(transport, application, payload->name, id, clientDriverRef);
    byCreatedName[payload->name.Clone()] = id;
    byHostPort[hostPort] = id;
    keysById[id] = {payload->name.Clone(), hostPort};
}

wxString ConnectionManager::hostPortKey(const wxString& host, int port) {
    return wxString::Format("%d:%s", port, host.Lower());
}

void ConnectionManager::forgetKeys(uint16_t id) {
    auto keys = keysById.find(id);
    if (keys == keysById.end()) return;
    auto name = byCreatedName.find(keys->second.first);
    if (name != byCreatedName.end() && name->second == id) byCreatedName.erase(name);
    auto hostPort = byHostPort.find(keys->second.second);
    if (hostPort != byHostPort.end() && hostPort->second == id) byHostPort.erase(hostPort);
    keysById.erase(keys);
}

void ConnectionManager::onConnectionEvent(wxThreadEvent& event) {
    event.Skip();
    const ConnectionEvent* record = takePayload<ConnectionEvent>(event);
    if (!record || record->state != ConnectionStateValue::Closed) return;
    MutexLock lock(connectionTableMutex);
    auto it = connections.find(record->connectionId);
    if (it == connections.end()) return;
    // Every thread of the connection has ended before it reports Closed.
    delete it->second;
    connections.erase(it);
    forgetKeys(record->connectionId);
    // Only the shutdown waits, and only for an empty table.
    if (connections.empty()) connectionsChanged.notify_all();
}

void ConnectionManager::handleRemoveManualHub(wxThreadEvent& event) {
    event.Skip();
    const HostPortPayload* payload = takePayload<HostPortPayload>(event);
    if (!payload) return;
    closeConnectionByHostPort(ManualLookupService::socketHostText(payload->host), payload->port);
}

void ConnectionManager::closeConnectionByHostPort(const wxString& host, int port) {
    MutexLock lock(connectionTableMutex);
    auto found = byHostPort.find(hostPortKey(host, port));
    if (found != byHostPort.end()) postThreadEventInt(ThreadEventId::ShutdownConnection, found->second);
}

// The value -1 addresses every connection and cannot clash with an id, since those run from 1 to
// 65535.
void ConnectionManager::closeAllConnections() { postThreadEventInt(ThreadEventId::ShutdownConnection, -1); }

void ConnectionManager::stopAllLookups() {
    postThreadEvent(ThreadEventId::LookupStateControl, LookupStateControlEvent("", LookupStateControlEvent::Stop));
}

void ConnectionManager::handleCloseAllConnections(wxThreadEvent&) { closeAllConnections(); }

// ---------------------------------------------------------------------------
// Look-ups for other threads

bool ConnectionManager::queueToConnection(uint16_t connectionId, uint8_t* message) {
    // False means the message was not taken and still belongs to the caller. True means the
    // connection has it, even if it then frees it unsent. Holding the table lock here is
    // acceptable because queueTxMsg never waits for the network.
    MutexLock lock(connectionTableMutex);
    auto it = connections.find(connectionId);
    if (it == connections.end()) return false;
    it->second->queueTxMsg(message);
    return true;
}

bool ConnectionManager::sendToConnection(uint16_t connectionId, uint8_t* message) {
    // The main thread only queues, since a direct write may wait for the network and would hold up
    // all event handling.
    if (wxIsMainThread()) return queueToConnection(connectionId, message);
    Connection* connection = nullptr;
    {
        MutexLock lock(connectionTableMutex);
        auto it = connections.find(connectionId);
        if (it == connections.end()) return false;
        // With the turn held the connection cannot close, so it outlives
        // the write below although the table lock is gone.
        if (it->second->takeSendTurn(message)) connection = it->second;
    }
    // Written without the table lock, so a slow hub does not block access to the others. Without
    // the turn, takeSendTurn has already queued or freed the message, and the result is still
    // true.
    if (connection) connection->sendWithTurn(message);
    return true;
}

// When the id is unknown the three outputs are left untouched. Before the hub's hello they are all
// 0.
bool ConnectionManager::getConnectionVersion(uint16_t connectionId, uint8_t* major, uint8_t* minor,
                                             uint8_t* revision) {
    MutexLock lock(connectionTableMutex);
    auto it = connections.find(connectionId);
    if (it == connections.end()) return false;
    *major = it->second->getServerMajor();
    *minor = it->second->getServerMinor();
    *revision = it->second->getServerRevision();
    return true;
}

bool ConnectionManager::hasHubAt(const wxString& host, int port) {
    MutexLock lock(connectionTableMutex);
    for (const auto& entry : connections) {
        if (entry.second->matchesHostnameOrAddress(host, port)) return true;
    }
    return false;
}

int32_t ConnectionManager::getConnectionCount() {
    MutexLock lock(connectionTableMutex);
    return static_cast<int32_t>(connections.size());
}

// The list is a snapshot: a connection may close right after the lock is released, so callers must
// expect a later call with one of these ids to fail.
std::vector<uint16_t> ConnectionManager::getConnectionIds() {
    std::vector<uint16_t> ids;
    {
        MutexLock lock(connectionTableMutex);
        for (const auto& entry : connections) ids.push_back(entry.first);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

wxString ConnectionManager::getConnectionIpAsString(uint16_t connectionId) {
    MutexLock lock(connectionTableMutex);
    auto it = connections.find(connectionId);
    return it == connections.end() ? wxString() : it->second->getPeerAddressText();
}

wxString ConnectionManager::getSslPeerInfoString(uint16_t connectionId) {
    MutexLock lock(connectionTableMutex);
    auto it = connections.find(connectionId);
    return it == connections.end() ? wxString() : it->second->getPeerCertificateInfo();
}

// ---------------------------------------------------------------------------
// Shutdown

void ConnectionManager::handleStopConnections(wxThreadEvent&) {
    if (!exitChainActive()) {
        wxLogWarning("StopConnections outside an exit request ignored");
        return;
    }
    if (shutdownBegun) return;
    shutdownBegun = true;
    try {
        shutdownThread = Thread(threadkind::ManagerShutdown, &ConnectionManager::managerShutdownThreadRoutine, this);
    } catch (const std::system_error& e) {
        // No thread to spare: the steps are bounded, run them here.
        wxLogError("Connection manager: cannot start the shutdown thread (%s)", e.what());
        managerShutdownThreadRoutine();
    }
}

void ConnectionManager::managerShutdownThreadRoutine() {
    endRefreshThread();
    // The main thread handles these in order: the lookups stop (and join
    // their threads) before the connections are told to close.
    stopAllLookups();
    closeAllConnections();
    if (!waitForNoConnections()) {
        // The count is taken under a new lock, so it can be lower than when the wait ran out.
        MutexLock lock(connectionTableMutex);
        wxLogWarning("%u hub connections did not close within %d s; the exit goes on without them",
                     static_cast<unsigned>(connections.size()), static_cast<int>(ShutdownWaitLimit.count()));
    }
    // Set before the event is posted, so that handleConnectionsStopped is certain to see it.
    connectionsStoppedPosted = true;
    postThreadEvent(ThreadEventId::ConnectionsStopped);
}

// Returns true at once when the table is already empty, and false when entries remain at the time
// limit. onConnectionEvent wakes the wait after each removal.
bool ConnectionManager::waitForNoConnections() {
    UniqueLock lock(connectionTableMutex);
    return connectionsChanged.wait_for(lock.native(), ShutdownWaitLimit,
                                       [this]() QV_REQUIRES(connectionTableMutex) { return connections.empty(); });
}

void ConnectionManager::handleConnectionsStopped(wxThreadEvent&) {
    // Only our own shutdown worker's event counts.
    if (!connectionsStoppedPosted.load() || stopped) {
        wxLogWarning("ConnectionsStopped outside the connection manager's shutdown ignored");
        return;
    }
    // Makes the final steps run once. After the unbinding a late closing record no longer reaches
    // onConnectionEvent, so a connection that missed the time limit stays in the table and is
    // reported by the destructor.
    stopped = true;
    unbindEvents();
    deleteLookupServices();
    // Posted last, when the lookup services are already gone.
    postThreadEvent(ThreadEventId::ShutdownApplication);
}
