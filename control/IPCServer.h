// The control channel's dispatcher: the bridge between the transport
// threads that receive request lines and the main thread that owns every
// state a command touches.
//
// A transport thread calls processRequest, which queues the line as thread
// event IPCRequest and blocks until the main thread has run the command and
// stored its answer.  A command whose result only shows later registers a
// waiter (ListenFor) that a later thread event releases; the requesting
// thread waits for it at most 3000 ms, counted from the start of the wait.
//
// The command words live in a table (registerCommands); a command is a
// member that takes the split request and returns its answer (and, for
// "USE", "STOP USING" and "LIST REVERSE", the waiter the request awaits).
// Commands only post thread events, read or write configuration through
// Application, or ask the client core (ControlCoreAccess) for a text; they
// never block the main thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <wx/event.h>
#include <wx/object.h>
#include <wx/string.h>

#include "control/IPCCommandArgs.h"
#include "core/events/EventBindings.h"
#include "core/seams/IPCServerInterface.h"
#include "control/ListenFor.h"
#include "control/SyncClass.h"
#include "core/sys/Mutex.h"
#include "core/events/ThreadEventId.h"

class Application;
class ControlCoreAccess;

class IPCServer : public wxObject, public IPCServerInterface {
public:
    using CommandHandler = std::function<IPCCommandResult(const IPCCommandArgs&)>;

    // Binds the dispatcher's handlers on the thread-event target (the
    // application object); application and core may be null in tests.
    IPCServer(Application* application, bool isService, ControlCoreAccess* core = nullptr);
    ~IPCServer() override;
    IPCServer(const IPCServer&) = delete;
    IPCServer& operator=(const IPCServer&) = delete;

    // Opens the transports and starts their threads.
    bool start() override = 0;
    // Main thread.  Unbinds the handlers, answers every request still
    // waiting for the main thread with an empty text, gives up every waiter
    // and waits until no request is in progress.  Subclasses extend it and
    // call it first.  Safe to call more than once.
    void stop() override;

    // Transport thread: hands one request line to the main thread and
    // returns the answer.  Empty when the server is stopping.
    wxString processRequest(const wxString& request);

    // The path the program was invoked by, shown in the help examples.
    void setProgramPath(const wxString& path) { programPath_ = path; }

    // Adds or replaces a command word (upper case, blanks as sent).
    void registerCommand(const wxString& word, CommandHandler handler);

    // Waiters, main thread.  Each is removed by the request that awaits it.
    std::shared_ptr<ListenFor> createListenFor(uint32_t address, uint16_t connectionId, int32_t kind);
    std::shared_ptr<ListenFor> createListenForSerial(const wxString& serverSerial);
    void removeListenFor(const std::shared_ptr<ListenFor>& waiter);

    // Releasing waiters, main thread (from the device-record and
    // reverse-client-list handlers).  inUseByThisClient only counts when
    // inUse is set.
    void releaseAddressWaiters(uint32_t address, uint16_t connectionId, bool inUse, bool inUseByThisClient);
    void releaseSerialWaiters(const wxString& serverSerial, const wxString& clients);
    size_t waiterCount();

    // The device address forms: "<host name>.<address>" or one decimal
    // number holding connection id (bits 32..47) and address (low 32 bits).
    bool parseDeviceAddress(const wxString& text, uint32_t* address, uint16_t* connectionId);

    // Body of "EVT": a payload's XML text becomes a thread event.
    wxString dispatchEventXml(const wxString& xml);

protected:
    // Body of the pipe transport's thread.
    virtual void connectionThreadRoutine() = 0;

    std::atomic<bool> stopping{false};
    const bool isService;
    Application* const application;
    ControlCoreAccess* const core;

private:
    void dispatchIpcRequest(wxThreadEvent& event);
    IPCCommandResult runCommand(const IPCCommandArgs& args);
    void registerCommands();

    // Releasing waiters from the thread events (main thread; both let the
    // event go on to the other handlers).
    void signalListenFors(wxThreadEvent& event);
    void deliverReverseClientList(wxThreadEvent& event);

    bool configFlag(const char* key, bool def);
    bool autoFindOn();

    // Program control and texts (IPCServerCommands.cpp).
    IPCCommandResult buildHelpText(const IPCCommandArgs& args);
    IPCCommandResult buildDeviceListText(const IPCCommandArgs& args);
    IPCCommandResult isServiceCommand(const IPCCommandArgs& args);
    IPCCommandResult eventCommand(const IPCCommandArgs& args);
    IPCCommandResult setLookupState(ThreadEventId toggle, bool current, bool wanted);
    IPCCommandResult postCommand(ThreadEventId id);

    // Device commands (IPCDeviceCommands.cpp).
    IPCCommandResult handleUseCommand(const IPCCommandArgs& args);
    IPCCommandResult handleStopUsingCommand(const IPCCommandArgs& args);
    IPCCommandResult handleDeviceInfoCommand(const IPCCommandArgs& args);
    IPCCommandResult postDeviceText(ThreadEventId id, const IPCCommandArgs& args);
    IPCCommandResult postDeviceAddress(ThreadEventId id, const IPCCommandArgs& args);
    IPCCommandResult handleStopUsingAllCommand(const IPCCommandArgs& args);
    IPCCommandResult handleAutoUseHubCommand(const IPCCommandArgs& args);
    IPCCommandResult handleAutoUseClearAllCommand(const IPCCommandArgs& args);

    // Hubs and reverse clients (IPCHubCommands.cpp).
    IPCCommandResult handleServerInfoCommand(const IPCCommandArgs& args);
    IPCCommandResult handleServerRenameCommand(const IPCCommandArgs& args);
    IPCCommandResult handleManualHubCommand(const IPCCommandArgs& args, bool add);
    IPCCommandResult handleManualHubRemoveAllCommand(const IPCCommandArgs& args);
    IPCCommandResult handleManualHubListCommand(const IPCCommandArgs& args);
    IPCCommandResult handleReverseClientCommand(const IPCCommandArgs& args, bool add);
    IPCCommandResult handleListReverseCommand(const IPCCommandArgs& args);

    // Configuration and connection queries (IPCConfigCommands.cpp).
    IPCCommandResult configWriteString(const IPCCommandArgs& args);
    IPCCommandResult configWriteBool(const IPCCommandArgs& args);
    IPCCommandResult configWriteInt(const IPCCommandArgs& args);
    IPCCommandResult configReadString(const IPCCommandArgs& args);
    IPCCommandResult configReadLong(const IPCCommandArgs& args);
    IPCCommandResult configReadBool(const IPCCommandArgs& args);
    IPCCommandResult connectionIpText(const IPCCommandArgs& args);
    IPCCommandResult sslPeerInfoText(const IPCCommandArgs& args);
    bool refusedConfigKey(const wxString& key);
    // Adds a waiter whose target is set; a stopping server gives it up at once.
    std::shared_ptr<ListenFor> registerListenFor(std::shared_ptr<ListenFor> waiter);

    wxString programPath_;
    std::map<wxString, CommandHandler> commands_;

    // Taken before a request's or a waiter's own mutex, never after it.
    Mutex listenForMutex;
    std::vector<std::shared_ptr<ListenFor>> listenFors QV_GUARDED_BY(listenForMutex);
    std::set<std::shared_ptr<SyncClass>> pendingRequests QV_GUARDED_BY(listenForMutex);
    size_t activeRequests QV_GUARDED_BY(listenForMutex) = 0;
    std::condition_variable requestsIdle;

    EventBindings<IPCServer> bindings_;  // last: unbound before the rest goes
};
