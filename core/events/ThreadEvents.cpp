#include "core/events/ThreadEvents.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <set>
#include <utility>

#include <wx/log.h>

#include "core/sys/Mutex.h"

namespace {
Mutex gTargetMutex;
wxEvtHandler* gTarget QV_GUARDED_BY(gTargetMutex) = nullptr;

Mutex gWarnMutex;
std::set<std::pair<int, std::string>> gWarned QV_GUARDED_BY(gWarnMutex);

// "QualifiedAddressPayload" rather than the compiler's mangled name.
std::string readableTypeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}
}  // namespace

void setThreadEventTarget(wxEvtHandler* target) {
    MutexLock lock(gTargetMutex);
    gTarget = target;
}

wxEvtHandler* threadEventTarget() {
    MutexLock lock(gTargetMutex);
    return gTarget;
}

bool queueThreadEvent(wxEvent* event) {
    MutexLock lock(gTargetMutex);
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
        MutexLock lock(gWarnMutex);
        if (!gWarned.insert({event.GetId(), key}).second) return;
    }
    const std::string haveName =
        (have && have->has_value()) ? readableTypeName(have->type()) : std::string("none");
    wxLogWarning("Thread event %d (%s): expected payload %s, got %s; event ignored", event.GetId(),
                 threadEventIdName(event.GetId()), readableTypeName(wanted), haveName);
}
}  // namespace detail
