// Collects the log records written while it lives (it is the active log
// target for that time).  Records written on worker threads are buffered by
// the toolkit; the accessors flush them first when called on the main thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <wx/log.h>
#include <wx/thread.h>

namespace qvtest {

class LogCapture : public wxLog {
public:
    LogCapture() {
        // Records still buffered from earlier work belong to the old target.
        if (wxThread::IsMain()) wxLog::FlushActive();
        previous_ = wxLog::SetActiveTarget(this);
    }
    ~LogCapture() override { wxLog::SetActiveTarget(previous_); }

    std::vector<std::string> texts() {
        if (wxThread::IsMain()) wxLog::FlushActive();
        std::lock_guard<std::mutex> l(m_);
        return texts_;
    }
    size_t count(const std::string& text) {
        size_t n = 0;
        for (const auto& t : texts())
            if (t == text) ++n;
        return n;
    }
    bool contains(const std::string& text) { return count(text) > 0; }
    // Records that begin with `prefix`.
    std::vector<std::string> startingWith(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& t : texts())
            if (t.compare(0, prefix.size(), prefix) == 0) out.push_back(t);
        return out;
    }
    std::string all() {
        std::string s;
        for (const auto& t : texts()) s += t + "\n";
        return s;
    }

protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override {
        std::lock_guard<std::mutex> l(m_);
        texts_.push_back(std::string(msg.utf8_str()));
    }

private:
    wxLog* previous_ = nullptr;
    std::mutex m_;
    std::vector<std::string> texts_;
};

}  // namespace qvtest
