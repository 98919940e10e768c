#include "ThreadEvents.h"

#include <mutex>
#include <set>
#include <utility>

#include <wx/log.h>

namespace {
std::mutex gTargetMutex;
wxEvtHandler* gTarget = nullptr;

std::mutex gWarnMutex;
std::set<std::pair<int, std::string>> gWarned;
}  // namespace

void setThreadEventTarget(wxEvtHandler* target) {
    std::lock_guard<std::mutex> lock(gTargetMutex);
    gTarget = target;
}

wxEvtHandler* threadEventTarget() {
    std::lock_guard<std::mutex> lock(gTargetMutex);
    return gTarget;
}

bool queueThreadEvent(wxEvent* event) {
    std::lock_guard<std::mutex> lock(gTargetMutex);
    if (!gTarget) {
        delete event;
        return false;
    }
    gTarget->QueueEvent(event);
    return true;
}

bool postThreadEvent(ThreadEventId id) {
    return queueThreadEvent(new wxThreadEvent(wxEVT_THREAD, toInt(id)));
}

bool postThreadEventString(ThreadEventId id, const wxString& text) {
    auto* ev = new wxThreadEvent(wxEVT_THREAD, toInt(id));
    // Clone gives the event its own text buffer, not one shared with the posting thread.
    ev->SetString(text.Clone());
    return queueThreadEvent(ev);
}

bool postThreadEventInt(ThreadEventId id, int value) {
    auto* ev = new wxThreadEvent(wxEVT_THREAD, toInt(id));
    ev->SetInt(value);
    return queueThreadEvent(ev);
}

namespace detail {
void warnPayloadMismatch(const wxEvent& event, const std::type_info& wanted, const std::any* have) {
    const std::string key = wanted.name();
    {
        std::lock_guard<std::mutex> lock(gWarnMutex);
        if (!gWarned.insert({event.GetId(), key}).second) return;
    }
    const char* haveName = (have && have->has_value()) ? have->type().name() : "none";
    wxLogWarning("Thread event %d (%s): expected payload %s, got %s; event ignored", event.GetId(),
                 threadEventIdName(event.GetId()), wanted.name(), haveName);
}
}  // namespace detail
