// The log sink of "-l FILE": appends one timestamped line per record to the
// file ("14:03:07 ERROR :text"), flushed after every line.  When the file
// cannot be opened the user gets one message box, the message also goes to
// standard error and the system log, and records are dropped until the log
// is cleared, which deletes the file and starts it anew.
#pragma once

#include <cstdio>
#include <memory>

#include <wx/string.h>

#include "core/log/CustomLog.h"

class FileCustomLog : public CustomLog {
public:
    FileCustomLog(const wxString& path, wxEvtHandler* hub = nullptr);
    ~FileCustomLog() override;

    void clearLog() override;

    bool isOpen() const;
    const wxString& path() const { return logPath; }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    void openLogFile() QV_REQUIRES(mutex);
    void writeLine(const char* tag, const wxString& text) QV_REQUIRES(mutex);

    const wxString logPath;
    std::unique_ptr<std::FILE, FileCloser> logFile QV_GUARDED_BY(mutex);
    wxString lineEnd = "\n";
};
