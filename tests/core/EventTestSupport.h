// Helpers of the core tests that handle thread events without a main loop:
// an event hub that can be drained on the test's thread, a scoped
// thread-event target, and a log target that keeps every record.
#pragma once

#include <atomic>
#include <vector>

#include <wx/event.h>
#include <wx/log.h>
#include <wx/string.h>

#include "ThreadEvents.h"

namespace qvtest {

// Stands in for the application object: events queued to it wait until
// drain() runs them on the calling thread.
class TestEventHub : public wxEvtHandler {
public:
    void QueueEvent(wxEvent* event) override {
        ++queued_;
        wxEvtHandler::QueueEvent(event);
    }
    // Runs every queued event, including those queued by the handlers.
    void drain() {
        for (int guard = 0; processed_ < queued_ && guard < 100000; ++guard) {
            ++processed_;
            ProcessPendingEvents();
        }
    }

private:
    std::atomic<int> queued_{0};
    int processed_ = 0;
};

// Makes hub the thread-event target for the life of the object.
class ScopedThreadEventTarget {
public:
    explicit ScopedThreadEventTarget(wxEvtHandler* hub) : previous_(threadEventTarget()) {
        setThreadEventTarget(hub);
    }
    ~ScopedThreadEventTarget() { setThreadEventTarget(previous_); }
    ScopedThreadEventTarget(const ScopedThreadEventTarget&) = delete;
    ScopedThreadEventTarget& operator=(const ScopedThreadEventTarget&) = delete;

private:
    wxEvtHandler* previous_;
};

// The active log target while it lives; keeps every record it is given.
class LogCapture : public wxLog {
public:
    struct Record {
        wxLogLevel level;
        wxString text;
    };

    LogCapture() : previous_(wxLog::SetActiveTarget(this)) {}
    ~LogCapture() override { wxLog::SetActiveTarget(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Record> records;

    std::vector<Record> atLevel(wxLogLevel level) const {
        std::vector<Record> out;
        for (const Record& r : records)
            if (r.level == level) out.push_back(r);
        return out;
    }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
        records.push_back({level, msg});
    }

private:
    wxLog* previous_;
};

}  // namespace qvtest
