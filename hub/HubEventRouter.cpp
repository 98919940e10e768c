#include "hub/HubEventRouter.h"

#include <map>
#include <memory>

#include "core/Mutex.h"

HubEventRouter* HubEventRouter::of(wxEvtHandler* target) {
    if (!target) return nullptr;
    // One per target for the life of the process: a router is small, and
    // the targets (the application object, a test's stand-in) are few.
    static Mutex mutex;
    static std::map<wxEvtHandler*, std::unique_ptr<HubEventRouter>> routers;
    MutexLock lock(mutex);
    std::unique_ptr<HubEventRouter>& router = routers[target];
    if (!router) router.reset(new HubEventRouter(target));
    return router.get();
}

void HubEventRouter::forward(int id) {
    target->Unbind(wxEVT_THREAD, &HubEventRouter::onEvent, this, id);
    target->Bind(wxEVT_THREAD, &HubEventRouter::onEvent, this, id);
}

void HubEventRouter::onEvent(wxThreadEvent& event) {
    // Consumed by a per-hub handler: the event ends here, as it would have
    // on the target.  Otherwise it goes on to the target's other handlers.
    if (!ProcessEventLocally(event)) event.Skip();
}
