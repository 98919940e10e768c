// Base of the ways of finding hubs: the multicast DNS finders, the manual
// hub list and the listeners for hubs that call in.
//
// Every service binds its command handler for LookupStateControl on the
// thread-event target and acts on the commands addressed to its short name
// or to every service (""); the command always goes on to the other
// services.  A hub a service finds is handed to the connection manager with
// addTransport, from any thread, as thread event LookupStateChange.
//
// The worker thread of a subclass (search or listener) is started and
// stopped under lookupStateMutex on the main thread; the worker reads
// stopRequested without the mutex.
#pragma once

#include <atomic>

#include <wx/event.h>
#include <wx/string.h>

#include "core/sys/Mutex.h"
#include "core/events/EventBindings.h"
#include "core/sys/Thread.h"

class Application;
class Transport;

class LookupService : public wxEvtHandler {
public:
    static constexpr int32_t Running = 0;
    static constexpr int32_t Stopped = 1;

    LookupService(Application* application, const wxString& name, const wxString& description);
    ~LookupService() override;
    LookupService(const LookupService&) = delete;
    LookupService& operator=(const LookupService&) = delete;

    // Unbinds the command handler (and a subclass's own handlers).  Called by
    // the manager before it deletes the services; safe to call twice.
    virtual void unbindEvents();
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void refresh() = 0;

    // Posts LookupStateChange with the transport (owned by the event from now
    // on), this service and the name.  Any thread.  When the event cannot be
    // posted the transport is closed and deleted.
    void addTransport(Transport* transport, const wxString& hubName);

    const wxString& getName() const { return name; }
    const wxString& getDescription() const { return description; }
    bool isRunning() const { return state.load() == Running; }

    // The command-line switch -p, process-wide: prefer IPv6 (the address of
    // a found hub, the dual-stack listening socket).  Set by the manager
    // before it creates the services.
    static void setPreferIPv6(bool on) { preferIPv6 = on; }
    static bool isPreferIPv6() { return preferIPv6.load(); }

protected:
    void handleLookupStateControl(wxThreadEvent& event);

    wxString name;
    Application* application;
    wxString description;
    std::atomic<int32_t> state{Stopped};
    Mutex lookupStateMutex;
    // Started and joined under lookupStateMutex.
    Thread thread QV_GUARDED_BY(lookupStateMutex);
    std::atomic<bool> stopRequested{false};
    // Where the handlers were bound (the thread-event target at construction).
    wxEvtHandler* eventTarget = nullptr;

private:
    static std::atomic<bool> preferIPv6;
    EventBindings<LookupService> controlBinding{this, eventTarget};
};
