// The three log sinks: the file line format, the system log's priority and
// ident, the memory sink's thread events, and what each does on ClearLog.
#include <fcntl.h>

#include <cstdio>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/EventPump.h"
#include "tests/core/EventTestSupport.h"
#include "core/log/FileCustomLog.h"
#include "core/events/LogItemEvent.h"
#include "core/log/MemoryCustomLog.h"
#include "core/events/MessageBoxEvent.h"
#include "core/sys/Platform.h"
#include "core/log/PosixEventLog.h"
#include "tests/support/TestSupport.h"

namespace {

using qvtest::PumpedEventHandler;
using qvtest::ScopedThreadEventTarget;
using qvtest::TempDir;

// The caller passes the line so that a test can compare it later. The other arguments are
// literals, so pointers to them stay valid for the whole run.
wxLogRecordInfo recordInfo(int line) {
    return wxLogRecordInfo(__FILE__, line, "testFunction", "qvtest");
}

// A newline ends a line rather than separating two: "a\n" gives one entry, "a\n\nb" gives "a", ""
// and "b", and empty text gives none. A missing final newline therefore doesn't show in the result
// and has to be checked apart.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        // An unterminated last line runs to the end of the text; from then becomes size + 1 and
        // the loop stops.
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return out;
}

// Collects the message boxes posted to the hub.
struct MessageBoxes {
    // The handler keeps this pointer and is not unbound here, so the object must stay where it was
    // built and the hub must not be pumped once it is gone. The tests declare it after the hub and
    // pump only while both live.
    explicit MessageBoxes(PumpedEventHandler& hub) {
        hub.Bind(
            wxEVT_THREAD,
            [this](wxThreadEvent& e) {
                // The payload is copied, so the boxes can still be checked after the event has
                // been destroyed.
                if (const auto* box = takePayload<MessageBoxEvent>(e)) boxes.push_back(*box);
            },
            toInt(ThreadEventId::DisplaySingleMessageBox));
    }
    std::vector<MessageBoxEvent> boxes;
};

// The time takes 8 characters and a space follows, so substr(9) of a matching line starts at the
// tag, while substr(8) keeps the space. Hours run from 00 to 23, and the shorter tags are padded
// so that the colon falls in the same column.
const std::regex kTimeAndTag(
    R"(^([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9] (FATAL :|ERROR :|WARN  :|INFO  :))");

TEST(FileCustomLog, WritesOneTimestampedTaggedLinePerRecord) {
    TempDir dir;
    PumpedEventHandler hub;
    ScopedThreadEventTarget target(&hub);
    const std::string path = dir.file("client.log");
    FileCustomLog sink(wxString::FromUTF8(path.c_str()), &hub);
    ASSERT_TRUE(sink.isOpen());

    // Eight levels go in but only four tags come out: message, status, info, debug and trace all
    // become INFO. The percent sign in "info 100% done" must come through as plain text.
    const std::pair<wxLogLevel, const char*> records[] = {
        {wxLOG_FatalError, "fatal"},   {wxLOG_Error, "an error"},
        {wxLOG_Warning, "a warning"},  {wxLOG_Message, "a message"},
        {wxLOG_Status, "a status"},    {wxLOG_Info, "info 100% done"},
        {wxLOG_Debug, "debug detail"}, {wxLOG_Trace, "trace detail"},
    };
    for (const auto& r : records) sink.LogRecord(r.first, r.second, recordInfo(__LINE__));
    sink.LogRecord(wxLOG_Error, wxString::FromUTF8("Gerät ✓"), recordInfo(__LINE__));
    sink.LogRecord(wxLOG_Warning, "first line\nsecond line", recordInfo(__LINE__));

    // Flushed per line: the file is complete while the sink still lives.
    const std::vector<std::string> got = lines(qvtest::readFile(path));
    // Ten records give twelve lines: the sink writes "Log Started" by itself on opening, and the
    // record with a line break takes up two.
    const std::vector<std::string> expected = {
        "INFO  :Log Started",  "FATAL :fatal",    "ERROR :an error",       "WARN  :a warning",
        "INFO  :a message",    "INFO  :a status", "INFO  :info 100% done", "INFO  :debug detail",
        "INFO  :trace detail", "ERROR :Gerät ✓",  "WARN  :first line",     "second line"};
    // The loop indexes expected by the size of got, so a difference in length has to end the test
    // here.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(got[i]);
        if (i == got.size() - 1) {
            EXPECT_EQ(got[i], expected[i]);  // the rest of a multi-line text is written as is
            continue;
        }
        // The match also proves that the line has at least 9 characters; on a shorter one
        // substr(9) would throw.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(got[i], m, kTimeAndTag));
        EXPECT_EQ(got[i].substr(9), expected[i]);
    }
    // lines() gives the same result with or without the last newline, so it is checked on the raw
    // text.
    EXPECT_EQ(qvtest::readFile(path).back(), '\n');
}

TEST(FileCustomLog, AppendsToAnExistingFile) {
    TempDir dir;
    PumpedEventHandler hub;
    const std::string path = dir.file("old.log");
    qvtest::writeFile(path, "earlier line\n");
    {
        // The inner block destroys the sink before the file is read.
        FileCustomLog sink(wxString::FromUTF8(path.c_str()), &hub);
        sink.LogRecord(wxLOG_Message, "new", recordInfo(__LINE__));
    }
    const std::vector<std::string> got = lines(qvtest::readFile(path));
    // One old line, the start line and the new record: opening must neither truncate the file nor
    // run the new text into the old line.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "earlier line");
    EXPECT_EQ(got[1].substr(8), " INFO  :Log Started");
    EXPECT_EQ(got[2].substr(8), " INFO  :new");
}

TEST(FileCustomLog, ClearLogStartsTheFileAnew) {
    TempDir dir;
    PumpedEventHandler hub;
    ScopedThreadEventTarget target(&hub);
    const std::string path = dir.file("client.log");
    FileCustomLog sink(wxString::FromUTF8(path.c_str()), &hub);
    sink.LogRecord(wxLOG_Error, "before the clear", recordInfo(__LINE__));

    // The clear reaches the sink as an event through the hub, so the file is read only after the
    // pump.
    ASSERT_TRUE(postThreadEvent(ThreadEventId::ClearLog));
    hub.pump();
    std::vector<std::string> got = lines(qvtest::readFile(path));
    // Both the record and the first start line are gone; the one line left is a new start line.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(std::regex_search(got[0], kTimeAndTag));
    EXPECT_EQ(got[0].substr(9), "INFO  :Log Started");

    // The sink must still write to the same path after the clear, adding below the new start line.
    sink.LogRecord(wxLOG_Warning, "after the clear", recordInfo(__LINE__));
    got = lines(qvtest::readFile(path));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].substr(9), "WARN  :after the clear");
}

TEST(FileCustomLog, AnUnopenablePathGivesOneMessageBoxAndDropsRecords) {
    TempDir dir;
    PumpedEventHandler hub;
    ScopedThreadEventTarget target(&hub);
    MessageBoxes seen(hub);
    const std::string path = dir.file("missing-folder/client.log");
    {
        FileCustomLog sink(wxString::FromUTF8(path.c_str()), &hub);
        EXPECT_FALSE(sink.isOpen());
        EXPECT_EQ(sink.path(), wxString::FromUTF8(path.c_str()));
        // Logging to a sink without an open file must do no harm and must not raise a second box;
        // the count below covers both the failed opening and this record.
        sink.LogRecord(wxLOG_Error, "dropped", recordInfo(__LINE__));
        hub.pump();
    }
    ASSERT_EQ(seen.boxes.size(), 1u);
    EXPECT_EQ(seen.boxes[0].style, kMessageBoxStyleError);
    EXPECT_EQ(seen.boxes[0].text,
              wxString::FromUTF8(("The log file " + path + " cannot be opened (2)").c_str()));
    // The sink must not create the missing folder to make its path work.
    EXPECT_NE(access(dir.file("missing-folder").c_str(), F_OK), 0);
}

TEST(FileCustomLog, AFolderCreatedLaterIsUsedAfterAClear) {
    TempDir dir;
    PumpedEventHandler hub;
    ScopedThreadEventTarget target(&hub);
    MessageBoxes seen(hub);
    const std::string folder = dir.file("later");
    FileCustomLog sink(wxString::FromUTF8((folder + "/client.log").c_str()), &hub);
    ASSERT_FALSE(sink.isOpen());
    // Only the folder is made here. The log file itself has to come from the new attempt to open
    // it that the clear sets off.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_TRUE(postThreadEvent(ThreadEventId::ClearLog));
    hub.pump();
    EXPECT_TRUE(sink.isOpen());
    EXPECT_EQ(seen.boxes.size(), 1u);  // only the first failure
    // The one line is the start line, written once the opening succeeds.
    EXPECT_EQ(lines(qvtest::readFile(folder + "/client.log")).size(), 1u);
}

// The system log through a platform that records what it is given.
class RecordingPlatform : public Platform {
public:
    explicit RecordingPlatform(bool android) : Platform("/"), android_(android) {}
    bool isAndroid() override { return android_; }
    void openSystemLog(const std::string& ident) override { idents.push_back(ident); }
    void writeSystemLog(int priority, const std::string& text) override {
        records.emplace_back(priority, text);
    }
    std::vector<std::string> idents;
    std::vector<std::pair<int, std::string>> records;

private:
    bool android_;
};

// Declare it after the platform it installs and before the sink under test: destruction runs in
// reverse, so the pointer is reset before the platform dies. The destructor sets null and does not
// bring back an earlier platform, so these don't nest.
class ScopedPlatform {
public:
    explicit ScopedPlatform(Platform* p) { setPlatform(p); }
    ~ScopedPlatform() { setPlatform(nullptr); }
};

// A log file that cannot be opened is said where a daemon's launcher still
// sees it (standard error) and in the system log, not only in the box.
TEST(FileCustomLog, AnUnopenablePathIsReportedOnStandardErrorAndInTheSystemLog) {
    TempDir dir;
    RecordingPlatform recorder(false);
    ScopedPlatform installed(&recorder);
    PumpedEventHandler hub;
    ScopedThreadEventTarget target(&hub);
    const std::string path = dir.file("missing-folder/client.log");
    const std::string expected = "The log file " + path + " cannot be opened (2)";
    // Text still buffered from before must go to the real standard error, not into the capture
    // file.
    std::fflush(stderr);
    // This copy of the descriptor is what brings standard error back after the capture.
    const int saved = ::dup(2);
    const int capture = ::open(dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Checked before the redirection, so a failure here leaves standard error as it was.
    ASSERT_GE(capture, 0);
    ::dup2(capture, 2);
    ::close(capture);
    { FileCustomLog sink(wxString::FromUTF8(path.c_str()), &hub); }
    // Flushed while descriptor 2 still points at the capture file; otherwise buffered output would
    // end up on the restored one.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    hub.pump();
    // Comparing the whole file also shows that the message came once and with nothing around it.
    EXPECT_EQ(qvtest::readFile(dir.file("stderr")), expected + "\n");
    ASSERT_EQ(recorder.records.size(), 1u);
    EXPECT_EQ(recorder.records[0], std::make_pair(int(LOG_ERR), expected));
}

TEST(PosixEventLog, SendsEveryRecordAtAlertPriorityUnderTheProductTitle) {
    RecordingPlatform recorder(false);
    ScopedPlatform installed(&recorder);
    PumpedEventHandler hub;
    PosixEventLog sink(&hub);
    // The ident is already there before the first record, so the sink opens the system log in its
    // constructor, and just once. The recorder must be installed by then.
    ASSERT_EQ(recorder.idents, std::vector<std::string>{"Quorvanta USB Share Client"});

    sink.LogRecord(wxLOG_Warning, "a warning", recordInfo(__LINE__));
    // Record text must be handed on as data: read as a format string, %s and %n would make
    // printf-style code use arguments that don't exist.
    sink.LogRecord(wxLOG_Info, "100% %s %n done", recordInfo(__LINE__));
    sink.LogRecord(wxLOG_Error, wxString::FromUTF8("Gerät"), recordInfo(__LINE__));
    // The level is not kept: warning, info and error all arrive as LOG_ALERT.
    const std::vector<std::pair<int, std::string>> expected = {
        {LOG_ALERT, "a warning"}, {LOG_ALERT, "100% %s %n done"}, {LOG_ALERT, "Gerät"}};
    EXPECT_EQ(recorder.records, expected);

    // Nothing to clear in the system log.
    ScopedThreadEventTarget target(&hub);
    ASSERT_TRUE(postThreadEvent(ThreadEventId::ClearLog));
    hub.pump();
    EXPECT_EQ(recorder.records.size(), 3u);
}

TEST(PosixEventLog, OnAndroidWritesDatedLinesToStandardOutput) {
    RecordingPlatform recorder(true);
    ScopedPlatform installed(&recorder);
    PosixEventLog sink(nullptr);
    ::testing::internal::CaptureStdout();
    sink.LogRecord(wxLOG_Error, "on the phone", recordInfo(__LINE__));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(recorder.records.empty());
    // The expected ending ": on the phone\n" is 15 characters long. With less output, size() - 15
    // would wrap around, as it is unsigned.
    ASSERT_GE(out.size(), 15u);
    EXPECT_EQ(out.substr(out.size() - 15), ": on the phone\n");
    EXPECT_GT(out.size(), 16u);  // a date and time come first
}

TEST(MemoryCustomLog, PostsEveryRecordAndEveryClear) {
    PumpedEventHandler hub;
    ScopedThreadEventTarget target(&hub);
    std::vector<LogItemEvent> items;
    int cleared = 0;
    hub.Bind(
        wxEVT_THREAD,
        [&](wxThreadEvent& e) {
            if (const auto* item = takePayload<LogItemEvent>(e)) items.push_back(*item);
        },
        toInt(ThreadEventId::LogItemAdded));
    hub.Bind(
        wxEVT_THREAD, [&](wxThreadEvent&) { ++cleared; }, toInt(ThreadEventId::LogCleared));

    {
        MemoryCustomLog sink(&hub);
        // Kept in a variable because __LINE__ changes with each source line; the records carry
        // line and line + 1, and the check below expects the first.
        const int line = __LINE__;
        sink.LogRecord(wxLOG_Warning, "careful", recordInfo(line));
        sink.LogRecord(wxLOG_Error, "50% broken", recordInfo(line + 1));
        hub.pump();
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].level, static_cast<wxLogLevel>(wxLOG_Warning));
        EXPECT_EQ(items[0].text, "careful");
        EXPECT_EQ(items[0].info.line, line);
        // func is a C string, so its characters are compared and not its address.
        EXPECT_STREQ(items[0].info.func, "testFunction");
        EXPECT_EQ(items[1].level, static_cast<wxLogLevel>(wxLOG_Error));
        EXPECT_EQ(items[1].text, "50% broken");

        ASSERT_TRUE(postThreadEvent(ThreadEventId::ClearLog));
        hub.pump();
        EXPECT_EQ(cleared, 1);
    }
    // A sink that is gone no longer answers ClearLog.
    ASSERT_TRUE(postThreadEvent(ThreadEventId::ClearLog));
    // The count stays at 1 only if the destroyed sink has stopped listening on the hub, which is
    // still alive here.
    hub.pump();
    EXPECT_EQ(cleared, 1);
}

TEST(MemoryCustomLog, AsTheActiveTargetItCarriesToolkitLogCalls) {
    PumpedEventHandler hub;
    ScopedThreadEventTarget target(&hub);
    std::vector<LogItemEvent> items;
    hub.Bind(
        wxEVT_THREAD,
        [&](wxThreadEvent& e) {
            if (const auto* item = takePayload<LogItemEvent>(e)) items.push_back(*item);
        },
        toInt(ThreadEventId::LogItemAdded));
    auto* sink = new MemoryCustomLog(&hub);
    // The target is global to the toolkit, so the previous one is kept and put back before the
    // sink is deleted; otherwise later log calls would use a freed object.
    wxLog* previous = wxLog::SetActiveTarget(sink);
    wxLogError("hub %s refused", "alpha");
    wxLog::SetActiveTarget(previous);
    delete sink;
    // Pumped after the sink is gone: the posted item must not depend on the sink that sent it.
    hub.pump();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].level, static_cast<wxLogLevel>(wxLOG_Error));
    // The toolkit fills in %s before the sink sees the text, so the item holds the finished
    // message.
    EXPECT_EQ(items[0].text, "hub alpha refused");
}

// Here the hub dies first and the sink at the end of the test, the reverse of the other tests.
// There is no value to compare: the test passes if the sink's destructor runs without a crash.
TEST(CustomLog, SinkOutlivingItsHubDoesNotTouchIt) {
    auto* hub = new PumpedEventHandler;
    MemoryCustomLog sink(hub);
    delete hub;  // the sink's destructor must not unbind from freed memory
    SUCCEED();
}

}  // namespace
