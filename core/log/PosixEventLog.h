// The log sink of daemon mode and of "-l OSEventLog": every record goes to
// the system log under the product title, at alert priority whatever its
// level.  On Android each record is one line on standard output instead.
#pragma once

#include "core/log/CustomLog.h"

class PosixEventLog : public CustomLog {
public:
    explicit PosixEventLog(wxEvtHandler* hub = nullptr);
    ~PosixEventLog() override;

    // The system log keeps its records; nothing to clear.
    void clearLog() override {}

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;
};
