// The debug mode's log extract: the system log is read as bytes, so a line
// of another program that is not UTF-8 costs no other line; without a
// system log the user is told so instead of where an empty extract lies.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <unistd.h>

#include "core/events/MessageBoxEvent.h"
#include "tests/core/DeviceUseTestRig.h"

namespace {

using Id = ThreadEventId;
using qvtest::DeviceUseRig;

// Debug mode on and off again, with the system log written in between.
void runDebugMode(DeviceUseRig& r, const std::string* log) {
    r.host.connections = 1;
    r.post(Id::ToggleDebugMode);
    ASSERT_TRUE(r.app.debugMode);
    const std::string ts(r.commands->debugTimestamp().utf8_str().data());
    if (log) {
        std::ofstream out(r.paths().systemLog.utf8_str().data(), std::ios::binary);
        std::string text = *log;
        for (size_t at = text.find("TS"); at != std::string::npos; at = text.find("TS", at + ts.size()))
            text.replace(at, 2, ts);
        out << text;
    }
    const size_t boxes = r.count(Id::DisplaySingleMessageBox);
    r.post(Id::ToggleDebugMode);
    ASSERT_FALSE(r.app.debugMode);
    ASSERT_TRUE(r.pumpUntil([&] { return r.count(Id::DisplaySingleMessageBox) == boxes + 1; }));
}

TEST(DebugExtract, BytesThatAreNotUtf8KeepEveryLine) {
    DeviceUseRig r;
    const std::string log = "before \xff\nqvui debug on TS, 1\nusb \xc3\x28 1\nusb 2\xfe\nqvui debug off TS, 0\nafter\n";
    runDebugMode(r, &log);
    const std::string ts(r.commands->debugTimestamp().utf8_str().data());
    EXPECT_EQ(qvtest::readFile(r.paths().debugExtract.utf8_str().data()),
              "qvui debug on " + ts + ", 1\nusb \xc3\x28 1\nusb 2\xfe\nqvui debug off " + ts + ", 0\n");
    const MessageBoxEvent box = r.last<MessageBoxEvent>(Id::DisplaySingleMessageBox);
    EXPECT_TRUE(box.text.StartsWith("Debugging information can be found on this machine in ")) << box.text;
}

TEST(DebugExtract, NoSystemLogIsSaidAndNoExtractIsReported) {
    DeviceUseRig r;
    runDebugMode(r, nullptr);
    const MessageBoxEvent box = r.last<MessageBoxEvent>(Id::DisplaySingleMessageBox);
    EXPECT_EQ(box.text, "The debug log cannot be extracted: there is no system log at " + r.paths().systemLog);
    EXPECT_EQ(box.style, kMessageBoxStyleError);
    EXPECT_NE(::access(r.paths().debugExtract.utf8_str().data(), F_OK), 0);
}

TEST(DebugExtract, RangesAreCutAsSedCutsThem) {
    const std::string log = "a\nx T, 1\nb\nx T, 0\nc\nx T, 1\nd";
    EXPECT_EQ(ClientCommands::cutDebugLines(log, "T"), "x T, 1\nb\nx T, 0\nx T, 1\nd\n");
    EXPECT_EQ(ClientCommands::cutDebugLines("", "T"), "");
}

}  // namespace
