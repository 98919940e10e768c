#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <wx/cmdline.h>
#include <wx/filefn.h>

#include "core/config/CommandLine.h"
#include "core/sys/Platform.h"
#include "tests/support/TestSupport.h"

namespace {

// Owns a writable, null-terminated argument vector in the form main() and execv expect. The
// pointers refer into the strings of storage, so they hold only while those strings are neither
// moved nor reassigned. For {"-h"} argc() is 2 while pointers has three entries, the last being
// null.
struct Argv {
    explicit Argv(const std::vector<std::string>& args) : storage(args) {
        // The program name goes in before any pointer is taken, because inserting at the front
        // moves the strings and would leave earlier pointers stale.
        storage.insert(storage.begin(), "qvclient");
        for (auto& s : storage) pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(storage.size()); }
    char** argv() { return pointers.data(); }

    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

// Parses args without printing; the parser's result (0, -1 help, >0 error).
int parse(const std::vector<std::string>& args, CommandLineOptions* options) {
    Argv a(args);
    wxCmdLineParser parser(a.argc(), a.argv());
    initCmdLine(parser);
    // Passing false keeps wxWidgets from showing the usage text by itself.
    const int result = parser.Parse(false);
    // Options are filled in only after a successful parse; on help or an error the caller's object
    // stays as it was.
    if (result == 0) {
        EXPECT_TRUE(onCmdLineParsed(parser, *options));
    }
    return result;
}

wxString inCwd(const wxString& name) {
    wxString cwd = wxGetCwd();
    // Only the root directory already ends in a slash; without this check the expected path there
    // would start with "//".
    if (!cwd.EndsWith("/")) cwd += "/";
    return cwd + name;
}

TEST(CommandLine, NoOptionsGiveTheDefaults) {
    CommandLineOptions o;
    ASSERT_EQ(parse({}, &o), 0);
    EXPECT_FALSE(o.helpRequested);
    EXPECT_TRUE(o.configFile.empty());
    EXPECT_FALSE(o.adminMode);
    EXPECT_TRUE(o.controlCommand.empty());
    EXPECT_FALSE(o.preferIPv6);
    EXPECT_TRUE(o.language.empty());
    // This is the one flag that starts switched on, so its options turn it off.
    EXPECT_TRUE(o.autoFind);
    EXPECT_FALSE(o.startMinimized);
    EXPECT_TRUE(o.redirectFile.empty());
    EXPECT_TRUE(o.logTarget.empty());
    EXPECT_FALSE(o.traceMsgs);
    EXPECT_FALSE(o.daemonMode);
}

// One table row: the arguments to parse and a function that checks the resulting options.
struct OptionCase {
    std::vector<std::string> args;
    std::function<void(const CommandLineOptions&)> check;
};

class CommandLineOptionTable : public ::testing::TestWithParam<OptionCase> {};

TEST_P(CommandLineOptionTable, SetsItsMember) {
    CommandLineOptions o;
    ASSERT_EQ(parse(GetParam().args, &o), 0);
    GetParam().check(o);
}

// Each row runs as a test of its own with fresh options. The rows also fix some value rules:
// language codes are raised to upper case, so "fr-fr" gives "FR-FR". "OSEventLog" is recognised
// only in that exact spelling, so "oseventlog" counts as a relative file name. Making a path
// absolute also resolves its dots but keeps its letter case: "./sub/../Client.INI" becomes
// Client.INI in the current directory.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineOptionTable,
    ::testing::Values(
        OptionCase{{"-a", "-p", "-g", "-m"},
                   [](const CommandLineOptions& o) {
                       EXPECT_TRUE(o.adminMode);
                       EXPECT_TRUE(o.preferIPv6);
                       EXPECT_TRUE(o.startMinimized);
                       EXPECT_TRUE(o.traceMsgs);
                       EXPECT_FALSE(o.daemonMode);
                   }},
        OptionCase{{"--admin", "--preferipv6", "--start-minimized", "--autofind-off"},
                   [](const CommandLineOptions& o) {
                       EXPECT_TRUE(o.adminMode);
                       EXPECT_TRUE(o.preferIPv6);
                       EXPECT_TRUE(o.startMinimized);
                       EXPECT_FALSE(o.autoFind);
                   }},
        OptionCase{{"-e"}, [](const CommandLineOptions& o) { EXPECT_FALSE(o.autoFind); }},
        OptionCase{{"-q", "fr-fr"},
                   [](const CommandLineOptions& o) { EXPECT_EQ(o.language, "FR-FR"); }},
        OptionCase{{"--language=de-De"},
                   [](const CommandLineOptions& o) { EXPECT_EQ(o.language, "DE-DE"); }},
        OptionCase{{"-t", "USE,hub1.17", "-r", "/tmp/answer.txt"},
                   [](const CommandLineOptions& o) {
                       EXPECT_EQ(o.controlCommand, "USE,hub1.17");
                       EXPECT_EQ(o.redirectFile, "/tmp/answer.txt");
                       // A control command with a redirect file does not switch on daemon mode.
                       EXPECT_FALSE(o.daemonMode);
                   }},
        OptionCase{{"--control=LIST"},
                   [](const CommandLineOptions& o) { EXPECT_EQ(o.controlCommand, "LIST"); }},
        // -n logs to the system log unless -l names a target.
        OptionCase{{"-n"},
                   [](const CommandLineOptions& o) {
                       EXPECT_TRUE(o.daemonMode);
                       EXPECT_EQ(o.logTarget, "OSEventLog");
                   }},
        OptionCase{{"--daemon", "-l", "/var/log/qv.log"},
                   [](const CommandLineOptions& o) {
                       EXPECT_TRUE(o.daemonMode);
                       // The explicit target wins over the system log that daemon mode would
                       // otherwise choose.
                       EXPECT_EQ(o.logTarget, "/var/log/qv.log");
                   }},
        OptionCase{{"-l", "OSEventLog"},
                   [](const CommandLineOptions& o) { EXPECT_EQ(o.logTarget, "OSEventLog"); }},
        // Relative paths are made absolute at once (a daemon changes to "/").
        OptionCase{{"-l", "oseventlog"},
                   [](const CommandLineOptions& o) { EXPECT_EQ(o.logTarget, inCwd("oseventlog")); }},
        OptionCase{{"-n", "--log=logs/qv.log"},
                   [](const CommandLineOptions& o) { EXPECT_EQ(o.logTarget, inCwd("logs/qv.log")); }},
        OptionCase{{"-c", "client.ini"},
                   [](const CommandLineOptions& o) { EXPECT_EQ(o.configFile, inCwd("client.ini")); }},
        OptionCase{{"--config=./sub/../Client.INI"},
                   [](const CommandLineOptions& o) { EXPECT_EQ(o.configFile, inCwd("Client.INI")); }},
        OptionCase{{"-c", "/etc/qv/client.ini"},
                   [](const CommandLineOptions& o) {
                       EXPECT_EQ(o.configFile, "/etc/qv/client.ini");
                   }}));

TEST(CommandLine, HelpAndBadOptionsStopTheParse) {
    CommandLineOptions o;
    EXPECT_EQ(parse({"-h"}, &o), -1);
    EXPECT_EQ(parse({"--help"}, &o), -1);
    // Console words of the pre-scan that are not options, unknown options and
    // a missing value are errors.
    for (const char* bad : {"--drivers", "-d", "-i", "--install-service", "-w", "-u",
                            "--uninstall-service", "-x", "/n"}) {
        // On Unix the parser takes only "-" as an option sign, so "/n" is a stray parameter and
        // not the daemon switch.
        EXPECT_GT(parse({bad}, &o), 0) << bad;
    }
    EXPECT_GT(parse({"-c"}, &o), 0);
    // The valid -n does not rescue the call, since -t still lacks its value.
    EXPECT_GT(parse({"-n", "-t"}, &o), 0);
}

TEST(CommandLine, AndroidDefaultConfigFile) {
    qvtest::TempDir root;
    // mkdir makes one level at a time, so the outer directory has to come first.
    ASSERT_EQ(::mkdir(root.file("data").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(root.file("data/data").c_str(), 0700), 0);
    // The platform looks below the temporary root, where data/data now exists, yet the
    // configuration path it leads to is expected without that root in front.
    Platform android(root.path());
    setPlatform(&android);
    CommandLineOptions o;
    const int result = parse({}, &o);
    // The platform is reset before the result is asserted: a failing ASSERT leaves the function at
    // once, and the global pointer would then outlive the local object.
    setPlatform(nullptr);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(o.configFile, "/data/data/qvclient.ini");
}

TEST(CommandLine, LogoNamesProductAndVersion) {
    EXPECT_EQ(commandLineLogo(),
              "Quorvanta USB Share Client 5.2.3, Quorvanta USB Share Client");
}

TEST(CommandLine, ConsolePreScan) {
    struct Case {
        std::vector<const char*> argv;
        bool console;
    };
    // The pre-scan compares whole words and respects case. "--control" matches but
    // "--control=LIST" does not, "-nt" is not split into letters, and "-N" is not "-n". It also
    // looks past the first argument, so "-t" is found behind "-c x.ini".
    const Case cases[] = {
        {{"qvclient"}, false},
        {{"qvclient", "-n"}, true},
        {{"qvclient", "--daemon"}, true},
        {{"qvclient", "-c", "x.ini", "-t", "LIST"}, true},
        {{"qvclient", "--control", "LIST"}, true},
        {{"qvclient", "--control=LIST"}, false},
        {{"qvclient", "--daemon=1"}, false},
        {{"qvclient", "-d"}, true},
        {{"qvclient", "--drivers"}, true},
        {{"qvclient", "-i"}, true},
        {{"qvclient", "--install-service"}, true},
        {{"qvclient", "-w"}, true},
        {{"qvclient", "-u"}, true},
        {{"qvclient", "--uninstall-service"}, true},
        {{"qvclient", "-N"}, false},
        {{"qvclient", "-nt"}, false},
        {{"qvclient", "-g", "-a"}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isConsoleInvocation(static_cast<int>(c.argv.size()), c.argv.data()), c.console)
            << c.argv.back();
    }
    // The program's own name is never compared.
    const char* self[] = {"-n"};
    EXPECT_FALSE(isConsoleInvocation(1, self));
}

// --- the real program ---------------------------------------------------

struct RunResult {
    // A failed fork leaves -1 here as well. Death by a signal is reported as 128 plus its number,
    // so signal 11 gives 139.
    int status = -1;  // exit status, or -1 when it did not end in time
    std::string output;  // standard output and standard error together
};

// Starts the built client in a child process, waits for a limited time and returns its status with
// everything it printed. Output goes to a file and not a pipe, so a child that prints a lot cannot
// block on a full pipe while the parent only waits.
RunResult runQvclient(const std::vector<std::string>& args) {
    qvtest::TempDir dir;
    const std::string outFile = dir.file("out.txt");
    Argv a(args);
    a.storage[0] = qvtest::binaryDir() + "/app/qvclient";
    // Assigning the longer path may move the string's characters, so this pointer is taken again.
    // The other pointers stay valid because the vector itself does not grow.
    a.pointers[0] = a.storage[0].data();

    RunResult result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
        }
        ::execv(a.pointers[0], a.argv());
        // Reached only when execv fails. The message lands in the output file, because stderr is
        // already redirected and unbuffered, and _exit then ends the child without running the
        // test program's exit handlers.
        std::fprintf(stderr, "cannot run %s: %s\n", a.pointers[0], std::strerror(errno));
        ::_exit(127);
    }
    if (pid < 0) return result;
    int status = 0;
    // WNOHANG makes each call return at once, so waitFor can poll and give up. The child is reaped
    // by the call that returns its pid.
    const bool ended = qvtest::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    // A child that overran the time is killed and then waited for, which leaves no zombie and no
    // process still writing when the file is read. The result keeps status -1.
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else {
        result.status = 128 + WTERMSIG(status);
    }
    result.output = qvtest::readFile(outFile);
    return result;
}

TEST(QvclientProgram, HelpPrintsTheLogoAndUsageAndSucceeds) {
    const RunResult r = runQvclient({"-h"});
    // The parser reports help as -1, but the program must turn that into a successful exit.
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Quorvanta USB Share Client 5.2.3, Quorvanta USB Share Client\n"),
              std::string::npos)
        << r.output;
    for (const char* text : {"Usage:", "Display this help", "configuration file to use",
                             "--daemon", "run as a daemon", "Start with auto-find off",
                             "log file to write (\"OSEventLog\"=syslog)"}) {
        EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
    }
}

TEST(QvclientProgram, BadOptionsPrintTheErrorAndUsageAndFail) {
    // The first element names its type so that the element type of the list can be deduced; the
    // plain braces after it then convert to the same vector.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--drivers"}, {"-x"}, {"-c"}}) {
        const RunResult r = runQvclient(args);
        EXPECT_NE(r.status, 0) << args[0] << "\n" << r.output;
        // A run that timed out would also pass the check for a non-zero status, so -1 is ruled out
        // separately.
        EXPECT_NE(r.status, -1) << args[0] << " did not end";
        EXPECT_NE(r.output.find("Usage:"), std::string::npos) << r.output;
    }
    // The usage text alone is not enough: the output must also contain the word that was refused.
    EXPECT_NE(runQvclient({"--drivers"}).output.find("drivers"), std::string::npos);
}

}  // namespace
