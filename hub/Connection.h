// The client's link to one hub.
//
// The connection manager creates a Connection on the main thread around a
// transport (which the connection then owns), gives it a 16-bit id, and
// deletes it when the connection posts its closing record (state Closed).
// The connection connects the transport when it has still to connect, runs
// a send thread over its send queue and a receive thread over the hub's
// messages, pings the hub, answers the hub's time requests, takes the hub's
// hello and then hands every further hub message to its ProtocolHandler,
// which the main thread creates for it.
//
// Threads: connect (only for a transport that has to connect), send,
// receive, isochronous-out (only with "/General/OptimizeIsoOut"), a
// one-shot delayed close after a failed connect; the shutdown runs on one
// of the few workers that every connection shares (ClosingWorkers), and
// the pings run on one timer thread that every connection shares
// (PingScheduler), each connection with its own interval and time-out.
// On the USB data path the threads of other parts write to the hub
// themselves when nothing is queued ahead (sendTxMsg).  The connection
// closes only on thread event ShutdownConnection (its id or -1): from the
// manager, from the ping timer after a time-out, 3 s after a failed
// connect, and from the send or receive thread when its side of the stream
// breaks.  The closing record is posted after every other thread of the
// connection has ended and every write on its behalf is done; nothing of
// the connection runs after it.
//
// Every thread-event handler runs on the main thread, acts only on events
// for its own connection and passes the others on.
//
// Locks, outermost first: stateMutex (connect, the hub's hello, the
// shutdown), handlerBindMutex (the hand-over to the protocol handler, whose
// constructor queues a message), txQueueMutex; hubDataMutex and
// isoOutQueueMutex are innermost: nothing is taken while they are held.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>

#include "core/seams/ClientDriverSlot.h"
#include "core/events/ConnectionEvent.h"
#include "core/config/Settings.h"
#include "core/events/ConnectionStateValue.h"
#include "core/sys/Mutex.h"
#include "core/sys/Thread.h"
#include "hub/HubEventRouter.h"
#include "hub/TransportOwner.h"

class Application;
class ClientDriver;
class ProtocolHandler;
class Transport;

class Connection : public wxEvtHandler, public TransportOwner {
public:
    using Identity = std::array<uint8_t, 16>;
    using MonotonicTime = std::chrono::steady_clock::time_point;

    // Takes ownership of the transport.  `clientDriverRef` is the address of
    // the client core's driver pointer (null until the driver exists); it is
    // read afresh at every use.  Binds the connection's handlers on the
    // thread-event target and starts the connect thread, or, for a transport
    // that came connected, the connection's threads at once.
    Connection(Transport* transport, Application* application, const wxString& name, uint16_t connectionId,
               ClientDriverSlot* clientDriverRef);
    // Main thread, after the closing record.
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Appends a message (a block from newHubMessage; the connection takes
    // it) to the send queue.  Any thread; never waits for the network.  A
    // message queued after the send thread has ended is freed, unsent.
    void queueTxMsg(uint8_t* message);
    // The data path's way: when nothing is queued ahead and nobody is
    // writing, the calling thread writes the message to the hub itself (and
    // may wait for the network); otherwise it is queued as by queueTxMsg.
    // Either way messages leave in the order they were handed over.
    void sendTxMsg(uint8_t* message);
    // sendTxMsg in two steps, for a caller that must not write while it
    // holds a lock that kept the connection alive: takeSendTurn queues the
    // message (or frees it when the send side has ended) and returns false,
    // or returns true and the caller then calls sendWithTurn.  While the
    // turn is held the connection's shutdown waits, so the connection lives
    // until sendWithTurn returns.
    bool takeSendTurn(uint8_t* message);
    void sendWithTurn(uint8_t* message);

    // serverSerial equals the text exactly.
    bool hasName(const wxString& name) const;
    // The name the connection was created with (the lookup's name for the
    // hub) equals the text exactly; the hub's hello never changes it.
    bool wasCreatedAs(const wxString& name) const;
    // Transport port equal, transport host text equal ignoring case.
    bool matchesHostPort(const wxString& host, int port) const;
    // A hub named as "LIST" names it or as it was added: the host name the
    // hub reported ignoring case, the transport's host text ignoring case or
    // the numeric peer address exactly; and the port.
    bool matchesHostnameOrAddress(const wxString& text, int port) const;

    // ---- hub data (copies, safe from any thread) ----
    uint16_t getConnectionId() const override { return connectionId; }
    wxString getServerName() const;
    wxString getServerSerial() const;
    wxString getInterfaceName() const;
    wxString getHostname() const;
    Identity getUuid() const;
    bool isUaspSupported() const { return uaspSupported.load(); }
    uint8_t getServerMajor() const { return serverMajor.load(); }
    uint8_t getServerMinor() const { return serverMinor.load(); }
    uint8_t getServerRevision() const { return serverRevision.load(); }
    int32_t getState() const { return state.load(); }
    wxString getHost() const;
    int getPort() const;
    bool isSecure() const;
    wxString getPeerAddressText() const;
    wxString getPeerCertificateInfo() const;
    // The record as it would be posted now.
    ConnectionEvent makeConnectionEvent() const;

    // A hub configuration change for this connection (main thread): the new
    // name, also when empty, and the finder-service fields replace the old
    // ones (the PIN and the serial keep those of the hello); then a record
    // is posted.
    void applyServerConfigChange(const wxString& name, bool vantorelAvailable, bool vantorelEnabled,
                                 const Identity& vantorelId, uint8_t vantorelAuthorized);

    // ---- TransportOwner ----
    bool isRxStopRequested() const override { return rxStopRequested.load(); }
    bool isRxEnded() const override { return rxEnded.load(); }
    bool isTxEnded() const override { return txEnded.load(); }
    void setTransportError() override { error = true; }

    // The web address named in the protocol-version error.
    static const char* const DownloadAddress;

private:
    struct IsoOutEntry {
        uint32_t delayMs;
        uint8_t* message;
        uint16_t connectionId;
    };

    // Threads.
    void connectThreadRoutine();
    void transportTxThreadRoutine();
    void transportRxThreadRoutine();
    // The ping timer's work for this connection (on the shared timer
    // thread): the time-out check, then the next ping; the time of the next
    // tick, or nothing when pinging ends.
    std::optional<MonotonicTime> pingTick(MonotonicTime now);
    void isoOutThreadRoutine();
    void connectionShutdownThreadRoutine();
    static void delayedCloseThreadRoutine(uint16_t connectionId);

    void onConnected() QV_REQUIRES(stateMutex);
    void closeOnConnectError(const wxString& errorText) QV_REQUIRES(stateMutex);

    // Receive side.
    void dispatchRxMsg(uint8_t* message);
    void handleServerHello(uint8_t* message);
    // False when the hello was ignored (too short to hold its base fields).
    bool bindToProtocolHandler(const uint8_t* message);
    void handleServerPingAck(uint8_t* message);
    void handleGetTime(uint8_t* message);

    // Thread-event handlers (main thread).
    void handleShutdownConnection(wxThreadEvent& event);
    void handleServerConfigChanged(wxThreadEvent& event);
    void handleSetDebugLevel(wxThreadEvent& event);
    void handleCreateProtocolHandler(wxThreadEvent& event);
    void bindHandlers();
    void unbindHandlers();

    void postConnectionEvent();
    // A broken send or receive side: ask for this connection's shutdown.
    void requestOwnShutdown(const char* side);
    // The send thread's end: later messages are freed unsent.
    void endTxSide();
    // Writes one message with the turn held (the send buffer is the turn
    // holder's); false, with the send side ended, when the write failed.
    bool transmit(uint8_t* message);
    void releaseSendTurn();
    // Sets `stopping` and wakes every wait of the connection's own.
    void signalStopping();
    // signalStopping, and closes the transport (wakes connect, read, write).
    void beginStopping();
    // The first step of the shutdown: beginStopping, and the send thread's
    // end mark queued; nothing waits.
    void wakeThreadsForShutdown();
    // Ends and joins every thread of the connection and deletes the
    // protocol handler.
    void stopThreads();

    // ---- hub data ----
    mutable Mutex hubDataMutex;
    wxString serverName QV_GUARDED_BY(hubDataMutex);
    const uint16_t connectionId;
    std::atomic<MonotonicTime> lastReceiveTime;
    wxString serverSerial QV_GUARDED_BY(hubDataMutex);
    const wxString createdName;  // the constructor's name, never changed
    wxString hostname QV_GUARDED_BY(hubDataMutex);
    wxString interfaceName QV_GUARDED_BY(hubDataMutex);
    std::atomic<uint8_t> serverMajor{0};
    std::atomic<uint8_t> serverMinor{0};
    std::atomic<uint8_t> serverRevision{0};
    bool vantorelAvailable QV_GUARDED_BY(hubDataMutex) = false;
    bool vantorelEnabled QV_GUARDED_BY(hubDataMutex) = false;
    Identity vantorelId QV_GUARDED_BY(hubDataMutex){};
    std::array<uint8_t, 4> vantorelPin QV_GUARDED_BY(hubDataMutex){};
    uint8_t vantorelAuthorized QV_GUARDED_BY(hubDataMutex) = 0;
    std::atomic<bool> uaspSupported{false};

    std::atomic<int64_t> connectedTime{0};

    std::atomic<bool> pingStopRequested{false};
    std::atomic<bool> rxStopRequested{false};
    std::atomic<bool> rxEnded{false};
    std::atomic<bool> txEnded{false};
    // Set on the main thread when the shutdown is requested: the connect is
    // not attempted and the hello hand-over gives up.
    std::atomic<bool> stopping{false};
    bool shutdownStarted = false;  // main thread only
    HubEventRouter::Bindings bindings;  // on the hub event router; main thread

    Mutex txQueueMutex;
    std::condition_variable txQueueCondition;
    std::deque<uint8_t*> txQueue QV_GUARDED_BY(txQueueMutex);
    bool txAccepting QV_GUARDED_BY(txQueueMutex) = true;    // false once the send thread ended
    bool txWriting QV_GUARDED_BY(txQueueMutex) = false;     // a thread holds the turn to write
    bool txTurnWaited QV_GUARDED_BY(txQueueMutex) = false;  // the shutdown waits for the turn
    std::vector<uint8_t> sendBuffer;  // the turn holder's frame buffer

    // Taken by the connect thread, the receive thread in the hub's hello and
    // the shutdown worker.
    Mutex stateMutex QV_ACQUIRED_BEFORE(handlerBindMutex, txQueueMutex, hubDataMutex, isoOutQueueMutex);

    Mutex handlerBindMutex QV_ACQUIRED_BEFORE(txQueueMutex, hubDataMutex);
    std::condition_variable handlerBindCondition;
    bool handOverPending QV_GUARDED_BY(handlerBindMutex) = false;   // the receive thread waits
    bool handOverAnswered QV_GUARDED_BY(handlerBindMutex) = false;  // the main thread has answered

    Mutex isoOutQueueMutex;
    std::condition_variable isoOutQueueCondition;
    std::deque<IsoOutEntry*> isoOutQueue QV_GUARDED_BY(isoOutQueueMutex);
    const TransportSettings settings;  // read once, at construction

    Thread transportTxThread;
    Thread transportRxThread;
    Thread connectThread;
    bool pingScheduled QV_GUARDED_BY(stateMutex) = false;  // on the shared ping timer
    bool pingsSent = false;      // the ping timer's own
    Thread isoOutThread;

    ProtocolHandler* protocolHandler = nullptr;  // handlerBindMutex for the hand-over
    ClientDriverSlot* const clientDriverRef;
    Transport* const transport;

    std::atomic<int32_t> state{ConnectionStateValue::Created};
    std::atomic<bool> error{false};
    std::atomic<bool> remoteAdmin{false};
    Identity uuid QV_GUARDED_BY(hubDataMutex){};
    std::atomic<MonotonicTime> pingSentTime;
};
