#include "hub/LookupService.h"

#include <wx/log.h>

#include "hub/LookupStateChangePayload.h"
#include "core/LookupStateControlEvent.h"
#include "core/ThreadEvents.h"
#include "hub/Transport.h"

std::atomic<bool> LookupService::preferIPv6{false};

LookupService::LookupService(Application* application_, const wxString& name_, const wxString& description_)
    : name(name_.Clone()), application(application_), description(description_.Clone()) {
    eventTarget = threadEventTarget();
    if (eventTarget) {
        eventTarget->Bind(wxEVT_THREAD, &LookupService::handleLookupStateControl, this,
                          toInt(ThreadEventId::LookupStateControl));
        controlBound = true;
    } else {
        wxLogWarning("Lookup service %s: no thread-event target, it cannot receive commands", name);
    }
}

LookupService::~LookupService() {
    // A subclass has ended its worker before this runs; the handler must not
    // outlive the object in any case.
    if (controlBound && eventTarget) {
        eventTarget->Unbind(wxEVT_THREAD, &LookupService::handleLookupStateControl, this,
                            toInt(ThreadEventId::LookupStateControl));
        controlBound = false;
    }
}

void LookupService::unbindEvents() {
    if (!controlBound || !eventTarget) return;
    eventTarget->Unbind(wxEVT_THREAD, &LookupService::handleLookupStateControl, this,
                        toInt(ThreadEventId::LookupStateControl));
    controlBound = false;
}

void LookupService::addTransport(Transport* transport, const wxString& hubName) {
    if (!transport) return;
    // If the event cannot be queued, the payload's holder discards the
    // transport with the last copy.
    postThreadEvent(ThreadEventId::LookupStateChange, LookupStateChangePayload(transport, this, hubName));
}

void LookupService::handleLookupStateControl(wxThreadEvent& event) {
    // Every service sees every command.
    event.Skip();
    const LookupStateControlEvent* command = takePayload<LookupStateControlEvent>(event);
    if (!command) return;
    if (!command->serviceName.empty() && command->serviceName != name) return;
    switch (command->command) {
        case LookupStateControlEvent::Start:
            start();
            break;
        case LookupStateControlEvent::Stop:
            stop();
            break;
        case LookupStateControlEvent::Refresh:
            refresh();
            break;
        default:
            break;
    }
}
