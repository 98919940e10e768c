#include "core/log/CustomLog.h"

#include "core/events/ThreadEvents.h"

CustomLog::CustomLog(wxEvtHandler* hub) : bindings_(this, hub != nullptr ? hub : threadEventTarget()) {
    bindings_.add(ThreadEventId::ClearLog, &CustomLog::handleClearLog);
}

CustomLog::~CustomLog() = default;

const char* CustomLog::levelTag(wxLogLevel level) {
    switch (level) {
        case wxLOG_FatalError:
            return "FATAL :";
        case wxLOG_Error:
            return "ERROR :";
        case wxLOG_Warning:
            return "WARN  :";
        default:
            return "INFO  :";
    }
}

void CustomLog::handleClearLog(wxThreadEvent&) { clearLog(); }
