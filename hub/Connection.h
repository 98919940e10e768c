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
// one-shot delayed close after a failed connect, and a detached shutdown
// worker; the pings run on one timer thread that every connection shares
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
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>

#include "core/ConnectionEvent.h"
#include "core/EventBindings.h"
#include "core/Settings.h"
#include "core/ConnectionStateValue.h"
#include "hub/TransportOwner.h"

class Application;
class ClientDriver;
class HubEventRouter;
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
               ClientDriver** clientDriverRef);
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
    // The hub's host name ignoring case, or the numeric peer address exactly
    // (before the hello: the transport's host text ignoring case); and the
    // port.
    bool matchesHostnameOrAddress(const wxString& text, int port) const;

    // ---- hub data (copies, safe from any thread) ----
    uint16_t getConnectionId() const override { return connectionId; }
    wxString getServerName() const;
    wxString getServerSerial() const;
    wxString getInterfaceName() const;
    wxString getHostname() const;
    Identity getUuid() const;
    bool isUaspSupported() const { return uaspSupported.load(); }
    bool isRemoteAdmin() const { return remoteAdmin.load(); }
    uint8_t getServerMajor() const { return serverMajor.load(); }
    uint8_t getServerMinor() const { return serverMinor.load(); }
    uint8_t getServerRevision() const { return serverRevision.load(); }
    int32_t getState() const { return state.load(); }
    bool hasError() const { return error.load(); }
    wxString getHost() const;
    int getPort() const;
    bool isSecure() const;
    wxString getPeerAddressText() const;
    wxString getPeerCertificateInfo() const;
    ClientDriver** getClientDriverRef() const { return clientDriverRef; }
    Application* getApplication() const { return application; }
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

    // ---- hub messages the connection builds itself ----
    // ClientHello: identity text at 33, host name at 97, each cut to 63
    // bytes (whole characters).
    static uint8_t* buildClientHello(const wxString& identity, const wxString& hostName);
    // This client's hello (client identity, node name up to its first dot).
    static uint8_t* buildClientHello();
    static uint8_t* buildServerPing();
    // GetTimeAck with the low 32 bits of the given seconds since the epoch.
    static uint8_t* buildGetTimeAck(uint64_t secondsSinceEpoch);
    // SetDebugLevel: the level and the first 32 bytes of the text.
    static uint8_t* buildSetDebugLevelMsg(uint8_t level, const wxString& text);
    // The local completion (IsoTransferAck) of an isochronous OUT request,
    // or nullptr when the message is not one or is too short for what the
    // completion needs.
    static uint8_t* buildIsoOutCompletion(const uint8_t* request);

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

    // Called with stateMutex held.
    void onConnected();
    void closeOnConnectError(const wxString& errorText);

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
    // Waits up to `duration`; true when the ping thread is to stop.
    bool waitWhileRunning(std::chrono::milliseconds duration);
    // Sets `stopping` and wakes every wait of the connection's own.
    void signalStopping();
    // signalStopping, and closes the transport (wakes connect, read, write).
    void beginStopping();
    // Ends and joins every thread of the connection and deletes the
    // protocol handler.
    void stopThreads();

    // ---- hub data ----
    wxString serverName;  // hubDataMutex
    const uint16_t connectionId;
    std::atomic<MonotonicTime> lastReceiveTime;
    wxString serverSerial;   // hubDataMutex
    const wxString createdName;  // the constructor's name, never changed
    wxString hostname;       // hubDataMutex
    wxString interfaceName;  // hubDataMutex
    std::atomic<uint8_t> serverMajor{0};
    std::atomic<uint8_t> serverMinor{0};
    std::atomic<uint8_t> serverRevision{0};
    bool vantorelAvailable = false;  // hubDataMutex
    bool vantorelEnabled = false;    // hubDataMutex
    Identity vantorelId{};           // hubDataMutex
    std::array<uint8_t, 4> vantorelPin{};  // hubDataMutex
    uint8_t vantorelAuthorized = 0;  // hubDataMutex
    std::atomic<bool> uaspSupported{false};

    std::atomic<int64_t> connectedTime{0};

    std::atomic<bool> pingStopRequested{false};
    std::atomic<bool> rxStopRequested{false};
    std::atomic<bool> rxEnded{false};
    std::atomic<bool> txEnded{false};
    // Set on the main thread when the shutdown is requested: the connect is
    // not attempted, the hello hand-over gives up, sleeps end early.
    std::atomic<bool> stopping{false};
    bool shutdownStarted = false;  // main thread only
    EventBindings<Connection> bindings{this};  // on the hub event router; main thread

    std::mutex txQueueMutex;
    std::condition_variable txQueueCondition;
    std::deque<uint8_t*> txQueue;
    bool txAccepting = true;  // txQueueMutex: false once the send thread ended
    bool txWriting = false;   // txQueueMutex: a thread holds the turn to write
    bool txTurnWaited = false;  // txQueueMutex: the shutdown waits for the turn
    std::vector<uint8_t> sendBuffer;  // the turn holder's frame buffer

    std::mutex stateMutex;
    mutable std::mutex hubDataMutex;

    std::mutex handlerBindMutex;
    std::condition_variable handlerBindCondition;
    bool handOverPending = false;   // handlerBindMutex: the receive thread waits
    bool handOverAnswered = false;  // handlerBindMutex: the main thread has answered

    std::mutex isoOutQueueMutex;
    std::condition_variable isoOutQueueCondition;
    std::deque<IsoOutEntry*> isoOutQueue;
    const TransportSettings settings;  // read once, at construction

    std::mutex sleepMutex;
    std::condition_variable sleepCondition;

    std::thread transportTxThread;
    std::thread transportRxThread;
    std::thread connectThread;
    bool pingScheduled = false;  // on the shared ping timer (stateMutex)
    bool pingsSent = false;      // the ping timer's own
    std::thread isoOutThread;

    ProtocolHandler* protocolHandler = nullptr;  // handlerBindMutex for the hand-over
    ClientDriver** const clientDriverRef;
    Application* const application;
    Transport* const transport;

    std::atomic<int32_t> state{ConnectionStateValue::Created};
    std::atomic<bool> error{false};
    std::atomic<bool> remoteAdmin{false};
    Identity uuid{};  // hubDataMutex
    std::atomic<MonotonicTime> pingSentTime;
};
