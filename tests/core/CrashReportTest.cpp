/*
 * Checks what a crash leaves behind: a line in the log file, a text for the user on standard
 * error, and a process ended by the original signal. The report is first called directly, which
 * returns and lets the test inspect both outputs, and then through the installed handler in forked
 * children. The log descriptor is handed over by the test and withdrawn again before it is closed.
 * Assertions take another path: they go to the ordinary log and the program continues.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "core/log/CrashReport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace {

const char* const kUserText =
    "Unfortunately Quorvanta USB Share Client has crashed.\n\nPlease see syslog for more information.\n";

// Standard error sent to a file for the life of the object.
class StderrToFile {
public:
    // Duplicates the real standard error first, so it can be put back later. The file is emptied
    // on opening, so a second object on the same path starts afresh.
    explicit StderrToFile(const std::string& path)
        : saved_(dup(STDERR_FILENO)), file_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {
        dup2(file_, STDERR_FILENO);
    }
    ~StderrToFile() {
        // Puts the real standard error back before the saved copy is closed; after that the copy
        // would be gone.
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        close(file_);
    }

private:
    int saved_;
    int file_;
};

// The time-of-day head of a log line: "14:03:07 ".
bool startsWithTimeOfDay(const std::string& line) {
    // The checks below read up to index 8, so shorter lines are turned away first.
    if (line.size() < 9) return false;
    for (size_t i : {0u, 1u, 3u, 4u, 6u, 7u})
        if (line[i] < '0' || line[i] > '9') return false;
    return line[2] == ':' && line[5] == ':' && line[8] == ' ';
}

TEST(CrashReport, WritesItsRecordToTheLogFileAndTellsTheUser) {
    qvtest::TempDir dir;
    const std::string logPath = dir.file("qv.log");
    const std::string errPath = dir.file("stderr.txt");
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);
    setCrashLogDescriptor(log);
    {
        StderrToFile err(errPath);
        reportCrash(SIGBUS);
    }
    // Withdrawn before closing, because the system may give the same number to another file, which
    // would then receive crash records.
    withdrawCrashLogDescriptor(log);
    close(log);

    const std::string line = "Quorvanta USB Share Client crashed on signal SIGBUS (7)";
    const std::string logged = qvtest::readFile(logPath);
    EXPECT_TRUE(startsWithTimeOfDay(logged)) << logged;
    // Skips the nine characters of the time. The minimum keeps substr from throwing on a shorter
    // log, so the comparison simply fails instead.
    EXPECT_EQ(logged.substr(std::min<size_t>(9, logged.size())), "ERROR :" + line + "\n");
    EXPECT_EQ(qvtest::readFile(errPath), line + "\n" + kUserText);

    // A withdrawn descriptor gets nothing more.
    {
        StderrToFile err(errPath);
        reportCrash(SIGSEGV);
    }
    EXPECT_EQ(qvtest::readFile(logPath), logged);
}

// The handler in a process of its own: a real fault, and a fault sent by
// another process; the record is in the log and the signal's default
// action ended the process.
TEST(CrashReport, AFatalSignalIsRecordedAndEndsTheProcess) {
    struct Case {
        const char* name;
        int signal;
        bool fault;
        const char* cause;
    };
    const Case cases[] = {
        {"fault", SIGSEGV, true, " at address 0x8"},
        {"sent", SIGSEGV, false, ", sent by process "},
        {"abort", SIGABRT, false, ", sent by process "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempDir dir;
        const std::string logPath = dir.file("qv.log");
        // The crash must end a child and not the test runner.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            installCrashHandler();
            setCrashLogDescriptor(log);
            if (c.fault) {
                // The volatile variable keeps the compiler from reasoning about the constant
                // address. The write to 8 faults, which gives the "at address 0x8" expected in the
                // table.
                volatile uintptr_t address = 8;
                *reinterpret_cast<volatile int*>(address) = 1;
            } else {
                // The child signals itself, and the record still names a sending process, unlike
                // the one for a real fault.
                kill(getpid(), c.signal);
            }
            // Reached if the signal did not end the child; the parent then sees a normal exit and
            // fails. _exit also skips the destructors, so the child does not clean up objects it
            // shares by copy with the parent.
            _exit(0);
        }
        int status = 0;
        // Waiting first ensures that the child has finished writing before the log is read.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);
        const std::string logged = qvtest::readFile(logPath);
        // Searches for a part of the line because the time before it and the process number after
        // it vary.
        EXPECT_NE(logged.find(std::string("ERROR :Quorvanta USB Share Client crashed on signal ") +
                              (c.signal == SIGABRT ? "SIGABRT (6)" : "SIGSEGV (11)") + c.cause),
                  std::string::npos)
            << logged;
    }
}

TEST(CrashReport, AssertionsAreLoggedAndTheProgramGoesOn) {
    qvtest::LogCapture log;
    assertHandler("Connection.cpp", 42, "sendMsg", "len > 0", "empty message");
    ASSERT_EQ(log.atLevel(wxLOG_Message).size(), 1u);
    EXPECT_EQ(log.atLevel(wxLOG_Message)[0].text,
              "assert:Connection.cpp,42,sendMsg,len > 0,empty message");

    const wxLogLevel previous = wxLog::GetLogLevel();
    // Messages rank below warnings, so the second assertion must add no record. The level is
    // global and is put back for later tests.
    wxLog::SetLogLevel(wxLOG_Warning);
    assertHandler("a.cpp", 1, "f", "c", "m");
    wxLog::SetLogLevel(previous);
    EXPECT_EQ(log.records().size(), 1u);
}

}  // namespace
