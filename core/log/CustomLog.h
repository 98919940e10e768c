// Base of the log sinks.  Exactly one sink is the toolkit's active log target
// for the life of the process.  Each sink answers the thread event ClearLog
// in its own way; the base binds it on the application object at
// construction and unbinds it again when the sink dies (unless the
// application object is gone already).
#pragma once

#include <wx/event.h>
#include <wx/log.h>
#include <wx/object.h>

#include "core/events/EventBindings.h"

#include "core/sys/Mutex.h"

class CustomLog : public wxLog, public wxObject {
public:
    // hub: the application object the thread events are queued to (the
    // current thread-event target when null).
    explicit CustomLog(wxEvtHandler* hub = nullptr);
    ~CustomLog() override;
    CustomLog(const CustomLog&) = delete;
    CustomLog& operator=(const CustomLog&) = delete;

    // The seven-character tag of a level: "FATAL :", "ERROR :", "WARN  :" or
    // "INFO  :" for every other level.
    static const char* levelTag(wxLogLevel level);

    virtual void clearLog() = 0;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg,
                     const wxLogRecordInfo& info) override = 0;

    // Taken by a sink for each record and for clearLog.
    mutable Mutex mutex;

private:
    void handleClearLog(wxThreadEvent& event);

    EventBindings<CustomLog> bindings_;
};
