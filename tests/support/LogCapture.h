// The active log target while it lives: keeps every record it is given, with
// its level, for the tests to search.  Records written on worker threads are
// buffered by the toolkit until the main thread flushes them; every accessor
// flushes first when it is called on the main thread.  Records may arrive on
// any thread.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <wx/log.h>
#include <wx/string.h>

namespace qvtest {

class LogCapture : public wxLog {
public:
    struct Record {
        wxLogLevel level;
        wxString text;
    };

    LogCapture();
    ~LogCapture() override;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Record> records();
    std::vector<Record> atLevel(wxLogLevel level);
    // The texts of every record, as UTF-8.
    std::vector<std::string> texts();

    // Records whose whole text is `text`.
    size_t count(const std::string& text);
    bool contains(const std::string& text) { return count(text) > 0; }
    // Records that begin with `prefix`.
    std::vector<std::string> startingWith(const std::string& prefix);
    // Records that have `part` anywhere in their text.
    std::vector<std::string> containing(const std::string& part);
    bool anyContains(const std::string& part) { return !containing(part).empty(); }
    // Waits until a record has `part` in its text, or the bound passes.
    bool waitForLineContaining(const std::string& part,
                               std::chrono::milliseconds bound = std::chrono::seconds(10));

    // Every text, one per line, for failure messages.
    std::string all();

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    struct Stored {
        wxLogLevel level;
        std::string text;  // UTF-8
    };
    std::vector<Stored> stored();

    wxLog* previous_ = nullptr;
    std::mutex mutex_;
    std::vector<Stored> stored_;
};

}  // namespace qvtest
