#include "hub/LookupService.h"

#include <wx/log.h>

#include "hub/LookupStateChangePayload.h"
#include "core/events/LookupStateControlEvent.h"
#include "core/events/ThreadEvents.h"
#include "hub/Transport.h"

std::atomic<bool> LookupService::preferIPv6{false};

LookupService::LookupService(Application* application_, const wxString& name_, const wxString& description_)
    : name(name_.Clone()), application(application_), description(description_.Clone()),
      eventTarget(threadEventTarget()) {
    if (eventTarget)
        controlBinding.add(ThreadEventId::LookupStateControl, &LookupService::handleLookupStateControl);
    else
        wxLogWarning("Lookup service %s: no thread-event target, it cannot receive commands", name);
}

// A subclass has ended its worker before this runs; the handler goes with
// the binding.
LookupService::~LookupService() = default;

void LookupService::unbindEvents() { controlBinding.clear(); }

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
