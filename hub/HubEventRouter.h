// Where the per-hub objects (connections, protocol handlers) bind their
// thread-event handlers.
//
// The toolkit looks a bound handler up by walking every handler bound on
// the thread-event target, for every event that reaches it.  With a few
// dozen handlers per hub, a thousand hubs put tens of thousands of entries
// on the target, and each event of any kind (a latency report at every
// ping, a log record) paid for the walk.  The router keeps the per-hub
// handlers in a table of its own and binds one forwarder on the target for
// each id they use: only those events walk the per-hub table.  Within it
// the handlers run as they would on the target (the most recently bound
// first, each passing the event on by skipping it); an event no handler
// there consumed goes on to the target's other handlers.  The forwarder is
// bound again at each per-hub binding, so it holds the place on the target
// that the most recent per-hub handler would have held.
//
// Main thread only, like the binding it replaces.
#pragma once

#include <mutex>
#include <set>

#include <wx/event.h>

#include "core/EventBindings.h"
#include "core/ThreadEventId.h"

class HubEventRouter : public wxEvtHandler {
public:
    // The router of a thread-event target (made on first use).
    static HubEventRouter* of(wxEvtHandler* target);

    // Binds handler for id through the router, held by the owner's
    // bindings (which unbind it when the owner goes).
    template <class Owner>
    void bind(EventBindings<Owner>& bindings, ThreadEventId id, typename EventBindings<Owner>::Handler handler) {
        bindings.add(this, id, handler);
        forward(toInt(id));
    }

private:
    explicit HubEventRouter(wxEvtHandler* target_) : target(target_) {}
    void forward(int id);
    void onEvent(wxThreadEvent& event);

    wxEvtHandler* const target;
};
