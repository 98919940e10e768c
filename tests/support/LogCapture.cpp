/*
 * Gathers log records while an object lives and answers searches over them. The constructor makes
 * the object the active wxLog target and keeps the former one, which the destructor puts back, so
 * nested captures must end in reverse order. wxLog delivers records to DoLogRecord, which stores
 * them under the mutex; stored() hands out a copy, and the searches run on such copies without
 * holding the lock.
 */
#include "tests/support/LogCapture.h"

#include <wx/thread.h>

#include "tests/support/TestSupport.h"

namespace qvtest {

namespace {

// Hands buffered records of worker threads to the active target; only the
// main thread may do that.
void flushWorkerRecords() {
    // On a worker thread this does nothing, so a search made there sees only records that have
    // already been delivered.
    if (wxThread::IsMain()) wxLog::FlushActive();
}

std::string utf8(const wxString& text) { return std::string(text.utf8_str()); }

}  // namespace

LogCapture::LogCapture() {
    // Records still buffered from earlier work belong to the old target.
    flushWorkerRecords();
    previous_ = wxLog::SetActiveTarget(this);
}

LogCapture::~LogCapture() { wxLog::SetActiveTarget(previous_); }

std::vector<LogCapture::Record> LogCapture::records() {
    std::vector<Record> out;
    for (const Stored& s : stored()) out.push_back({s.level, wxString::FromUTF8(s.text)});
    return out;
}

std::vector<LogCapture::Record> LogCapture::atLevel(wxLogLevel level) {
    std::vector<Record> out;
    for (const Record& r : records())
        if (r.level == level) out.push_back(r);
    return out;
}

std::vector<std::string> LogCapture::texts() {
    std::vector<std::string> out;
    for (const Stored& s : stored()) out.push_back(s.text);
    return out;
}

std::vector<LogCapture::Stored> LogCapture::stored() {
    // The flush must come before the lock: it delivers records through DoLogRecord, which takes
    // the same non-recursive mutex and would deadlock.
    flushWorkerRecords();
    std::lock_guard<std::mutex> lock(mutex_);
    return stored_;
}

size_t LogCapture::count(const std::string& text) {
    size_t n = 0;
    for (const std::string& t : texts())
        if (t == text) ++n;
    return n;
}

std::vector<std::string> LogCapture::startingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& t : texts())
        if (t.compare(0, prefix.size(), prefix) == 0) out.push_back(t);
    return out;
}

std::vector<std::string> LogCapture::containing(const std::string& part) {
    std::vector<std::string> out;
    for (const std::string& t : texts())
        if (t.find(part) != std::string::npos) out.push_back(t);
    return out;
}

// Each poll searches afresh and so flushes again on the main thread; records that workers write
// during the wait are therefore found.
bool LogCapture::waitForLineContaining(const std::string& part, std::chrono::milliseconds bound) {
    return waitFor([&] { return anyContains(part); }, bound);
}

std::string LogCapture::all() {
    std::string s;
    for (const std::string& t : texts()) s += t + "\n";
    return s;
}

void LogCapture::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) {
    // A deep copy: the text may come from another thread.
    Stored s{level, utf8(msg)};
    std::lock_guard<std::mutex> lock(mutex_);
    stored_.push_back(std::move(s));
}

}  // namespace qvtest
