#include "core/CustomLog.h"

#include "core/ThreadEvents.h"

CustomLog::CustomLog(wxEvtHandler* hub) : hub_(hub != nullptr ? hub : threadEventTarget()) {
    if (hub_)
        hub_->Bind(wxEVT_THREAD, &CustomLog::handleClearLog, this, toInt(ThreadEventId::ClearLog));
}

CustomLog::~CustomLog() {
    if (hub_)
        hub_->Unbind(wxEVT_THREAD, &CustomLog::handleClearLog, this,
                     toInt(ThreadEventId::ClearLog));
}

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
