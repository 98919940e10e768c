// The log sink of the desktop program: every record is handed to the System
// Messages window as a LogItemAdded thread event; a clear is announced with
// LogCleared.  The sink keeps nothing itself.
#pragma once

#include "core/log/CustomLog.h"

class MemoryCustomLog : public CustomLog {
public:
    explicit MemoryCustomLog(wxEvtHandler* hub = nullptr) : CustomLog(hub) {}

    void clearLog() override;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;
};
