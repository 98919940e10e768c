// Turns every hub a lookup service finds into a Connection, keeps the live
// connections by their 16-bit id and closes them all at exit.
//
// It owns the five lookup services (the two multicast DNS finders, the
// manual list and the two listeners for hubs that call in) and a refresh
// thread that makes them search again every "/General/AutoRefreshLookupPeriod"
// seconds.  A found hub arrives as LookupStateChange; it is refused (its
// transport closed and deleted) when a connection with the same name, or with
// the same port and host text (ignoring case), exists already.  Connection ids
// are handed out in order, 1 to 65535 and round again, skipping 0 and the
// ids still in use.
//
// Threads: every handler runs on the main thread.  Other threads reach a
// connection only through queueToConnection and the look-ups below, which
// hold connectionTableMutex for the whole of the work on the connection, so
// a connection is never deleted under them.  Lock order: the client core's
// connectionStateMutex (when its holder reaches the manager) before the
// table mutex, the table mutex before a connection's own locks; nothing in
// the hub layer takes the table mutex while it holds another lock.
//
// Shutdown (StopConnections, during an exit): the shutdown worker ends the
// refresh thread, stops the lookups, closes every connection and waits, for
// at most ShutdownWaitLimit, until every one has reported its end; then it
// posts ConnectionsStopped, on which the main thread unbinds and deletes the
// lookups and posts ShutdownApplication.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include <wx/event.h>
#include <wx/hashmap.h>
#include <wx/string.h>

#include "core/seams/ClientDriverSlot.h"
#include "core/events/EventBindings.h"
#include "core/seams/HubLayer.h"
#include "core/sys/Mutex.h"
#include "core/sys/Thread.h"

class Application;
class ClientDriver;
class Connection;
class LookupService;

class ConnectionManager : public wxEvtHandler, public HubLayer {
public:
    // How long the shutdown waits for the connections to report their end.
    static constexpr std::chrono::seconds ShutdownWaitLimit{20};

    // `clientDriverRef`: the client core's driver pointer, handed unchanged
    // to every connection.  `preferIPv6`: the command-line switch -p.
    ConnectionManager(Application* application, ClientDriverSlot* clientDriverRef, bool preferIPv6 = false);
    ~ConnectionManager() override;
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // Hands a hub message to the connection with that id (which takes it).
    // False when there is no such connection: the caller keeps the message.
    // Any thread.
    bool queueToConnection(uint16_t connectionId, uint8_t* message);
    // The same for the USB data path: when nothing is queued ahead on that
    // connection, the calling thread writes the message to the hub itself,
    // after the table lock is released (Connection::sendTxMsg).  The main
    // thread never writes: its messages are queued.
    bool sendToConnection(uint16_t connectionId, uint8_t* message);
    // The version bytes from that hub's hello; false when there is no
    // connection with the id.  Any thread.
    bool getConnectionVersion(uint16_t connectionId, uint8_t* major, uint8_t* minor, uint8_t* revision);
    int32_t getConnectionCount() override;
    bool hasHubAt(const wxString& host, int port) override;
    // The ids in the table, in ascending order.  Any thread.
    std::vector<uint16_t> getConnectionIds();
    // "" when no connection has the id.  Any thread.
    wxString getConnectionIpAsString(uint16_t connectionId) override;
    wxString getSslPeerInfoString(uint16_t connectionId) override;

    // The lookup services, in creation order (empty after the shutdown).
    const std::vector<LookupService*>& getLookupServices() const { return lookupServices; }
    // True once ConnectionsStopped was handled.
    bool isStopped() const { return stopped; }

    void closeAllConnections();
    void stopAllLookups();

private:
    void bindEvents();
    void unbindEvents();
    void createLookupServices();
    void deleteLookupServices();
    void lookupRefreshThreadRoutine();
    void managerShutdownThreadRoutine();
    void endRefreshThread();
    // False when connections were still open when the time limit passed.
    bool waitForNoConnections();
    void closeConnectionByHostPort(const wxString& host, int port);
    uint16_t takeNextConnectionId() QV_REQUIRES(connectionTableMutex);

    void handleLookupStateChange(wxThreadEvent& event);
    void handleRefreshLookups(wxThreadEvent& event);
    void endRefresh();
    // The table's key for a port and host text (the host ignoring case).
    static wxString hostPortKey(const wxString& host, int port);
    void forgetKeys(uint16_t id) QV_REQUIRES(connectionTableMutex);
    void onConnectionEvent(wxThreadEvent& event);
    void handleRemoveManualHub(wxThreadEvent& event);
    void handleStopConnections(wxThreadEvent& event);
    void handleConnectionsStopped(wxThreadEvent& event);
    void handleCloseAllConnections(wxThreadEvent& event);

    Thread refreshThread;
    Thread shutdownThread;
    Mutex connectionTableMutex;
    std::condition_variable connectionsChanged;  // with connectionTableMutex: the table became empty
    std::vector<LookupService*> lookupServices;
    std::atomic<bool> refreshStopRequested{false};
    Mutex refreshMutex;  // for refreshWake
    std::condition_variable refreshWake;
    ClientDriverSlot* clientDriverRef;
    Application* application;
    std::unordered_map<uint16_t, Connection*> connections QV_GUARDED_BY(connectionTableMutex);
    uint16_t nextConnectionId QV_GUARDED_BY(connectionTableMutex) = 1;
    // The table's look-ups for an offered hub: the name each connection was
    // made with, its port and host text; and each id's two keys.
    using KeyTable = std::unordered_map<wxString, uint16_t, wxStringHash, wxStringEqual>;
    KeyTable byCreatedName QV_GUARDED_BY(connectionTableMutex);
    KeyTable byHostPort QV_GUARDED_BY(connectionTableMutex);
    std::unordered_map<uint16_t, std::pair<wxString, wxString>> keysById QV_GUARDED_BY(connectionTableMutex);

    // The steps of one refresh (the integer of RefreshLookups).
    static constexpr int RefreshBegin = 0;
    static constexpr int RefreshOffersQueued = 1;
    static constexpr int RefreshDone = 2;
    std::atomic<bool> refreshBusy{false};  // set by the refresh thread, cleared when its refresh is done
    bool refreshRunning = false;           // main thread

    EventBindings<ConnectionManager> bindings{this};  // main thread
    bool shutdownBegun = false;                          // main thread
    std::atomic<bool> connectionsStoppedPosted{false};  // by our own worker
    bool stopped = false;                                // main thread
};
