/*
 * Checks crash and assertion reporting by redirecting each output to something the test can read.
 * A recording platform collects system log lines, a temporary file receives the text for the user,
 * and a log capture holds assertion messages. The platform, the output mode and the log level are
 * global, so each test puts back what it changed.
 */
#include <gtest/gtest.h>

#include <string>
#include <syslog.h>
#include <utility>
#include <vector>

#include "core/CrashReport.h"
#include "tests/support/LogCapture.h"
#include "core/Platform.h"
#include "core/ResponseOutputter.h"
#include "tests/support/TestSupport.h"

namespace {

class RecordingPlatform : public Platform {
public:
    using Platform::Platform;
    void writeSystemLog(int priority, const std::string& text) override {
        records.emplace_back(priority, text);
    }
    std::vector<std::pair<int, std::string>> records;
};

TEST(CrashReport, LogsABacktraceToTheSystemLogAndTellsTheUser) {
    qvtest::TempDir dir;
    RecordingPlatform recorder;
    setPlatform(&recorder);
    const std::string answer = dir.file("crash.txt");
    setResponseOutputMode(wxString(answer), false);

    reportCrash();

    setResponseOutputMode(wxString(), false);
    // The global pointer refers to a local object, so it is cleared before that object goes away.
    setPlatform(nullptr);

    const auto& r = recorder.records;
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(r.front().second, "Quorvanta USB Share Client crashed, backtrace follows...");
    EXPECT_EQ(r.back().second, "Quorvanta USB Share Client backtrace complete");
    // At most 16 backtrace lines, plus the opening and closing ones.
    EXPECT_LE(r.size(), 16u + 2u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    for (size_t i = 1; i + 1 < r.size(); ++i) EXPECT_EQ(r[i].second.rfind("[bt]: ", 0), 0u);
    for (const auto& rec : r) EXPECT_EQ(rec.first, LOG_ERR);
    EXPECT_EQ(qvtest::readFile(answer),
              "Unfortunately Quorvanta USB Share Client has crashed.\n\n"
              "Please see syslog for more information.\n");
}

TEST(CrashReport, AssertionsAreLoggedAndTheProgramGoesOn) {
    qvtest::LogCapture log;
    assertHandler("Connection.cpp", 42, "sendMsg", "len > 0", "empty message");
    ASSERT_EQ(log.atLevel(wxLOG_Message).size(), 1u);
    EXPECT_EQ(log.atLevel(wxLOG_Message)[0].text,
              "assert:Connection.cpp,42,sendMsg,len > 0,empty message");

    const wxLogLevel previous = wxLog::GetLogLevel();
    // Message records rank below warnings and are filtered out at this level, so the count stays
    // at one.
    wxLog::SetLogLevel(wxLOG_Warning);
    assertHandler("a.cpp", 1, "f", "c", "m");
    wxLog::SetLogLevel(previous);
    EXPECT_EQ(log.records().size(), 1u);
}

}  // namespace
