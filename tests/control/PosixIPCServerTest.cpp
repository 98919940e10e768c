// The transports against real named pipes and a real unix socket in a
// temporary folder, with independent clients (the shell, python3) next to
// the program's own requesting side.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/control/ControlTestSupport.h"
#include "tests/support/FakeApplication.h"
#include "control/IPCClient.h"
#include "tests/support/LogCapture.h"
#include "control/PosixIPCServer.h"
#include "control/SingleInstanceLock.h"
#include "core/sys/UniqueFd.h"

using namespace qvtest;

namespace {

constexpr uid_t kNobody = 65534;

// The python client: connects, sends the request and 0x04, prints what
// comes back until the server closes.
const char* const kSocketClient = R"(import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.sendall(os.fsencode(sys.argv[2]) + b"\x04")
data = b""
while True:
    chunk = s.recv(4096)
    if not chunk:
        break
    data += chunk
sys.stdout.buffer.write(data)
)";

bool isNode(const std::string& path, mode_t type, mode_t perms) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type && (st.st_mode & 07777) == perms;
}

// True when the process has path open.
bool holdsOpen(pid_t pid, const std::string& path) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        if (std::filesystem::read_symlink(entry.path(), ec) == path) return true;
    }
    return false;
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A connected unix socket to path, or -1.
int connectTo(const std::string& path) {
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

class TransportTest : public ::testing::Test {
protected:
    TransportTest() : paths(IPCPaths::forPipePath(dir.file("qvclient"), dir.file("qvclient_ipc"))) {}

    void TearDown() override {
        pump.stopPumping();
        if (server) server->stop();
        setIpcClientMode(false);
    }

    // Makes the server, lets the test add commands, then starts it.
    void startServer(const std::function<void(PosixIPCServer&)>& setup = {}) {
        server = std::make_unique<PosixIPCServer>(&app, false, paths);
        if (setup) setup(*server);
        ASSERT_TRUE(server->start());
        pump.start();
        ASSERT_TRUE(waitFor([&] { return socketServed(); }));
    }

    bool socketServed() {
        const int s = connectTo(paths.socketPath);
        if (s >= 0) close(s);
        return s >= 0;
    }

    std::string viaShellPipes(const std::string& request) {
        return shellOutput("printf '%s' " + shellQuote(request) + " > " + shellQuote(paths.ipcPath) + "; cat " +
                           shellQuote(paths.responsePath));
    }
    std::string viaPython(const std::string& request) {
        const std::string script = dir.file("client.py");
        writeFile(script, kSocketClient);
        return shellOutput("python3 " + shellQuote(script) + " " + shellQuote(paths.socketPath) + " " +
                           shellQuote(request));
    }

    TempDir dir;
    IPCPaths paths;
    FakeApplication app;
    MainThreadPump pump;
    std::unique_ptr<PosixIPCServer> server;
};

TEST_F(TransportTest, BothTransportsGiveTheSameAnswerToIndependentClients) {
    startServer();
    // Owner-only nodes.
    EXPECT_TRUE(isNode(paths.ipcPath, S_IFIFO, 0600));
    EXPECT_TRUE(isNode(paths.responsePath, S_IFIFO, 0600));
    EXPECT_TRUE(isNode(paths.socketDir, S_IFDIR, 0700));
    EXPECT_TRUE(isNode(paths.socketPath, S_IFSOCK, 0600));
    EXPECT_TRUE(isNode(paths.requestLockPath, S_IFREG, 0600));

    for (const char* request : {"IS SERVICE", "HELP", "no such command"}) {
        SCOPED_TRACE(request);
        const std::string pipeAnswer = viaShellPipes(request);
        ASSERT_FALSE(pipeAnswer.empty());
        EXPECT_EQ(pipeAnswer.back(), '\x01');  // the pipe answer's end mark
        const std::string socketAnswer = viaPython(request);
        EXPECT_EQ(pipeAnswer.substr(0, pipeAnswer.size() - 1), socketAnswer);

        wxString answer, error;
        ASSERT_TRUE(ipcRequest(paths, request, answer, error)) << error;
        EXPECT_EQ(answer.ToStdString(wxConvUTF8), socketAnswer);
        setIpcClientMode(true);
        ASSERT_TRUE(ipcRequest(paths, request, answer, error)) << error;
        EXPECT_EQ(answer.ToStdString(wxConvUTF8), socketAnswer);
        setIpcClientMode(false);
    }
    EXPECT_EQ(viaPython("IS SERVICE"), "FALSE");
    EXPECT_EQ(viaPython(std::string("\xff\xfe")), "ERROR: Unknown IPC request \"\"");  // not UTF-8

    pump.stopPumping();  // stop unbinds the handlers the pump runs
    server->stop();
    EXPECT_FALSE(exists(paths.ipcPath));
    EXPECT_FALSE(exists(paths.responsePath));
    EXPECT_FALSE(exists(paths.requestLockPath));
    EXPECT_FALSE(exists(paths.socketDir));
}

// Askers on the pipe pair at once take turns, so each reads the answer to
// its own request, never another's or two run together.
TEST_F(TransportTest, AskersAtOnceOnThePipesEachGetTheirOwnAnswer) {
    startServer([](PosixIPCServer& s) {
        s.registerCommand("ECHO", [](const IPCCommandArgs& args) { return args.arg1; });
    });
    constexpr int kAskers = 16;
    constexpr int kRounds = 5;
    std::vector<std::future<std::string>> askers;
    for (int i = 0; i < kAskers; ++i) {
        askers.push_back(std::async(std::launch::async, [this, i] {
            std::string wrong;
            for (int round = 0; round < kRounds; ++round) {
                const std::string value = "asker" + std::to_string(i) + "-" + std::to_string(round) +
                                          std::string(static_cast<size_t>(i) * 50, 'v');
                wxString answer, error;
                if (!ipcRequestFifo(paths, wxString("ECHO,") + value, answer, error))
                    wrong += "error: " + error.ToStdString() + "\n";
                else if (answer.ToStdString() != value)
                    wrong += "asked " + value.substr(0, 20) + ", got " + answer.ToStdString().substr(0, 40) + "\n";
            }
            return wrong;
        }));
    }
    for (auto& asker : askers) EXPECT_EQ(asker.get(), "");
}

TEST_F(TransportTest, LargeAnswersArriveWholeOnBothTransports) {
    const std::string big(300 * 1024, 'x');
    startServer([&](PosixIPCServer& s) {
        s.registerCommand("BIG", [&](const IPCCommandArgs&) { return wxString::FromUTF8(big + "\xc3\xa9" "end"); });
    });
    const wxString expected = wxString::FromUTF8(big + "\xc3\xa9" "end");
    for (bool socketMode : {false, true}) {
        SCOPED_TRACE(socketMode);
        setIpcClientMode(socketMode);
        wxString answer, error;
        ASSERT_TRUE(ipcRequest(paths, "BIG", answer, error)) << error;
        EXPECT_TRUE(answer == expected);
    }
}

// The next client may write its request as soon as it has the last answer
// (a second start asks "IS SERVICE" and then "SHOW" at once): the request is
// served, not thrown away with what followed the last one.  Here it is
// written while the server is still writing a large answer, and the reader
// of that answer stays to take the next one.
TEST_F(TransportTest, ARequestWrittenWhileTheLastAnswerIsSentIsServed) {
    const std::string big(300 * 1024, 'x');
    startServer([&](PosixIPCServer& s) {
        s.registerCommand("BIG", [&](const IPCCommandArgs&) { return wxString::FromUTF8(big); });
    });
    auto send = [&](const std::string& request) {
        const int fd = ::open(paths.ipcPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
        ::close(fd);
    };
    send("BIG");
    const int fd = ::open(paths.responsePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A writer of our own keeps the answer pipe from ending between the two
    // answers.
    const int keep = ::open(paths.responsePath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(keep, 0);
    const std::string expected = big + "\x01" + "FALSE\x01";
    std::string got;
    while (got.size() < expected.size()) {
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1) break;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno != EAGAIN) break;
        // The answer fills the pipe: the server is still writing it.
        if (n > 0 && got.empty()) send("IS SERVICE");
        if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    ::close(keep);
    ::close(fd);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << got.substr(big.size());
}

// The two pipes of the channel with nobody but the test behind them: the
// test plays the server and writes the answers itself.
class FakePipeServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkfifo(paths.ipcPath.c_str(), 0600), 0);
        ASSERT_EQ(mkfifo(paths.responsePath.c_str(), 0600), 0);
        writeFile(paths.requestLockPath, "");  // made by a server beside its pipes
        requests.reset(::open(paths.ipcPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(requests.valid());
    }
    // The answer pipe's write end, once the client has opened its end
    // (after it has written its request); -1 if it never did.
    int openAnswerEnd() {
        int out = -1;
        waitFor([&] { return (out = ::open(paths.responsePath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
                std::chrono::seconds(20));
        return out;
    }

    TempDir dir;
    const IPCPaths paths = IPCPaths::forPipePath(dir.file("qvclient"), dir.file("qvclient_ipc"));
    UniqueFd requests;
};

// A server that writes its answer in many pieces, each after the client has
// taken the one before (as a loaded machine schedules them): the client
// waits for every piece, however many times it finds the pipe empty.
TEST_F(FakePipeServer, ReadsAnAnswerThatComesInManyPieces) {
    constexpr int kPieces = 20;
    std::string expected;
    for (int i = 0; i < kPieces; ++i) expected += "piece " + std::to_string(i) + ";";

    std::thread server([&] {
        const int out = openAnswerEnd();
        if (out < 0) return;
        for (int i = 0; i < kPieces; ++i) {
            const std::string piece = "piece " + std::to_string(i) + ";" + (i + 1 == kPieces ? "\x01" : "");
            if (::write(out, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) break;
            // Until the client has read it, and a moment for it to find the
            // pipe empty again.
            waitFor([&] {
                int queued = 0;
                return ::ioctl(out, FIONREAD, &queued) == 0 && queued == 0;
            }, std::chrono::seconds(20));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::close(out);
    });
    wxString answer, error;
    EXPECT_TRUE(ipcRequestFifo(paths, "LIST", answer, error)) << error;
    EXPECT_EQ(answer.ToStdString(), expected);
    server.join();
}

// An answer that its client left unread comes before this client's own in
// the same read: only the last one is this request's answer.
TEST_F(FakePipeServer, KeepsOnlyTheLastOfSeveralAnswersReadAtOnce) {
    std::thread server([&] {
        const int out = openAnswerEnd();
        if (out < 0) return;
        const std::string both = std::string("FALSE\x01") + "TRUE\x01";
        (void)!::write(out, both.data(), both.size());
        ::close(out);
    });
    wxString answer, error;
    EXPECT_TRUE(ipcRequestFifo(paths, "IS SERVICE", answer, error)) << error;
    EXPECT_EQ(answer.ToStdString(), "TRUE");
    server.join();
}

TEST_F(TransportTest, WaitingRequestsTimeOutWithFailed) {
    startServer([](PosixIPCServer& s) {
        s.registerCommand("WAIT", [&s](const IPCCommandArgs&) {
            return IPCCommandResult("OK", s.createListenFor(1, 1, 0));
        });
    });
    setIpcClientMode(true);
    wxString answer, error;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(ipcRequest(paths, "WAIT", answer, error)) << error;
    EXPECT_EQ(answer, "FAILED");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900));
    EXPECT_EQ(server->waiterCount(), 0u);
}

// A node left at one of the channel's paths that must not be used.
struct BadNode {
    const char* name;
    const char* which;  // "pipe", "response", "lock" (the request lock), "dir" or "socket"
    std::function<void(const IPCPaths&, const std::string& elsewhere)> make;
    const char* logPart;
};

void PrintTo(const BadNode& node, std::ostream* os) { *os << node.name; }

class RefusedNodeTest : public TransportTest, public ::testing::WithParamInterface<BadNode> {};

TEST_P(RefusedNodeTest, IsRefusedWithALogLineAndLeftAlone) {
    const BadNode& bad = GetParam();
    const std::string target = std::string(bad.which) == "pipe"       ? paths.ipcPath
                               : std::string(bad.which) == "response" ? paths.responsePath
                               : std::string(bad.which) == "lock"     ? paths.requestLockPath
                               : std::string(bad.which) == "dir"      ? paths.socketDir
                                                                      : paths.socketPath;
    if (std::string(bad.which) == "socket") {
        ASSERT_EQ(mkdir(paths.socketDir.c_str(), 0700), 0);
    }
    const std::string elsewhere = dir.file("elsewhere");
    bad.make(paths, elsewhere);
    struct stat before;
    ASSERT_EQ(lstat(target.c_str(), &before), 0);

    LogCapture log;
    server = std::make_unique<PosixIPCServer>(&app, false, paths);
    const bool pipeSide = std::string(bad.which) == "pipe" || std::string(bad.which) == "response" ||
                          std::string(bad.which) == "lock";
    EXPECT_EQ(server->start(), !pipeSide);
    EXPECT_TRUE(log.waitForLineContaining(bad.logPart)) << bad.name;
    if (!pipeSide) {
        EXPECT_FALSE(socketServed());
        EXPECT_TRUE(exists(paths.ipcPath));  // the pipes still serve
    } else {
        EXPECT_FALSE(exists(paths.ipcPath) && std::string(bad.which) != "pipe");
    }
    server->stop();

    struct stat after;
    ASSERT_EQ(lstat(target.c_str(), &after), 0) << "the foreign node was removed";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
}

void regularFile(const std::string& path) { writeFile(path, "data"); }
void fifoOfNobody(const std::string& path) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    ASSERT_EQ(lchown(path.c_str(), kNobody, kNobody), 0);
}
void linkToOwnFifo(const std::string& path, const std::string& elsewhere) {
    ASSERT_EQ(mkfifo(elsewhere.c_str(), 0600), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, RefusedNodeTest,
    ::testing::Values(
        BadNode{"FileAtPipe", "pipe", [](const IPCPaths& p, const std::string&) { regularFile(p.ipcPath); },
                "not a named pipe of this user"},
        BadNode{"LinkAtPipe", "pipe",
                [](const IPCPaths& p, const std::string& e) { linkToOwnFifo(p.ipcPath, e); },
                "not a named pipe of this user"},
        BadNode{"ForeignPipe", "pipe", [](const IPCPaths& p, const std::string&) { fifoOfNobody(p.ipcPath); },
                "not a named pipe of this user"},
        BadNode{"FileAtResponse", "response",
                [](const IPCPaths& p, const std::string&) { regularFile(p.responsePath); },
                "not a named pipe of this user"},
        BadNode{"ForeignResponse", "response",
                [](const IPCPaths& p, const std::string&) { fifoOfNobody(p.responsePath); },
                "not a named pipe of this user"},
        BadNode{"ForeignRequestLock", "lock",
                [](const IPCPaths& p, const std::string&) {
                    regularFile(p.requestLockPath);
                    ASSERT_EQ(lchown(p.requestLockPath.c_str(), kNobody, kNobody), 0);
                },
                "not a file of this user"},
        BadNode{"LinkAtRequestLock", "lock",
                [](const IPCPaths& p, const std::string& e) {
                    regularFile(e);
                    ASSERT_EQ(symlink(e.c_str(), p.requestLockPath.c_str()), 0);
                },
                "not a file of this user"},
        BadNode{"FifoAtRequestLock", "lock",
                [](const IPCPaths& p, const std::string&) {
                    ASSERT_EQ(mkfifo(p.requestLockPath.c_str(), 0600), 0);
                },
                "not a file of this user"},
        BadNode{"FileAtSocketDir", "dir", [](const IPCPaths& p, const std::string&) { regularFile(p.socketDir); },
                "not a folder of this user"},
        BadNode{"LinkAtSocketDir", "dir",
                [](const IPCPaths& p, const std::string& e) {
                    ASSERT_EQ(mkdir(e.c_str(), 0700), 0);
                    ASSERT_EQ(symlink(e.c_str(), p.socketDir.c_str()), 0);
                },
                "not a folder of this user"},
        BadNode{"ForeignSocketDir", "dir",
                [](const IPCPaths& p, const std::string&) {
                    ASSERT_EQ(mkdir(p.socketDir.c_str(), 0755), 0);
                    ASSERT_EQ(lchown(p.socketDir.c_str(), kNobody, kNobody), 0);
                },
                "not a folder of this user"},
        BadNode{"FileAtSocket", "socket", [](const IPCPaths& p, const std::string&) { regularFile(p.socketPath); },
                "not a socket of this user"},
        BadNode{"LinkAtSocket", "socket",
                [](const IPCPaths& p, const std::string& e) {
                    regularFile(e);
                    ASSERT_EQ(symlink(e.c_str(), p.socketPath.c_str()), 0);
                },
                "not a socket of this user"}),
    [](const ::testing::TestParamInfo<BadNode>& info) { return std::string(info.param.name); });

TEST_F(TransportTest, ExistingOwnNodesAreReused) {
    // What a crashed instance leaves behind: its pipes (kept) and its
    // socket file (replaced), with the loose modes of an older version.
    ASSERT_EQ(mkfifo(paths.ipcPath.c_str(), 0600), 0);
    ASSERT_EQ(chmod(paths.ipcPath.c_str(), 0666), 0);
    ASSERT_EQ(mkdir(paths.socketDir.c_str(), 0700), 0);
    ASSERT_EQ(chmod(paths.socketDir.c_str(), 0777), 0);
    {
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", paths.socketPath.c_str());
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        close(s);
    }
    // Before the new instance starts, a request finds no reader.
    wxString answer, error;
    ASSERT_TRUE(exists(paths.ipcPath));
    ASSERT_EQ(mkfifo(paths.responsePath.c_str(), 0600), 0);
    EXPECT_FALSE(ipcRequest(paths, "IS SERVICE", answer, error));
    EXPECT_EQ(error, "No response from IPC server");

    startServer();
    EXPECT_TRUE(isNode(paths.ipcPath, S_IFIFO, 0600));
    EXPECT_TRUE(isNode(paths.socketDir, S_IFDIR, 0700));
    EXPECT_EQ(viaPython("IS SERVICE"), "FALSE");
    ASSERT_TRUE(ipcRequest(paths, "IS SERVICE", answer, error)) << error;
    EXPECT_EQ(answer, "FALSE");
}

TEST_F(TransportTest, SocketPeersOfOtherUsersAreRefused) {
    startServer();
    // Open the file system path to everybody, so that only the peer check
    // stands between another user and the server.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(paths.socketDir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(paths.socketPath.c_str(), 0777), 0);
    LogCapture log;

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
        const int s = connectTo(paths.socketPath);
        if (s < 0) _exit(2);
        const char request[] = "IS SERVICE\x04";
        if (send(s, request, sizeof request - 1, MSG_NOSIGNAL) < 0) _exit(0);  // already closed on us
        char buffer[64];
        const ssize_t n = recv(s, buffer, sizeof buffer, 0);
        _exit(n > 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 2: could not connect, 3: setuid failed";
    EXPECT_TRUE(log.waitForLineContaining("refused a control connection from user 65534"));
    EXPECT_EQ(viaPython("IS SERVICE"), "FALSE");  // root and the owner still get through
}

TEST_F(TransportTest, StopNeverHangsOnStuckClients) {
    const std::string big(8 * 1024 * 1024, 'y');
    startServer([&](PosixIPCServer& s) {
        s.registerCommand("BIG", [&](const IPCCommandArgs&) { return wxString(big); });
    });

    // A socket client that asks for a large answer and never reads it.
    const int lazy = connectTo(paths.socketPath);
    ASSERT_GE(lazy, 0);
    ASSERT_EQ(send(lazy, "BIG\x04", 4, 0), 4);

    // Another process holding the request pipe open without writing.
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // Only the pipe: a copy of the server's listening socket kept here
        // would take connections after the server closed it.
        closefrom(3);
        const int fd = open(paths.ipcPath.c_str(), O_WRONLY);
        if (fd < 0) _exit(2);
        pause();
        _exit(0);
    }

    ASSERT_TRUE(waitFor([&] {
        int queued = 0;
        return ioctl(lazy, FIONREAD, &queued) == 0 && queued > 0;  // the server is stuck writing
    }));
    ASSERT_TRUE(waitFor([&] { return holdsOpen(holder, paths.ipcPath); }));

    // A request that half arrived, and one that waits for a main thread
    // that no longer serves.
    const int half = connectTo(paths.socketPath);
    ASSERT_GE(half, 0);
    ASSERT_EQ(send(half, "IS SER", 6, 0), 6);
    ASSERT_TRUE(waitFor([&] { return pump.eventCount() == 0; }));
    pump.stopPumping();
    auto waiting = std::async(std::launch::async, [&] {
        wxString answer, error;
        IPCPaths p = paths;
        setIpcClientMode(true);
        ipcRequest(p, "IS SERVICE", answer, error);
        return answer;
    });

    auto stopped = std::async(std::launch::async, [&] { server->stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "stop hangs";
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), "");

    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(lazy);
    close(half);
    stopped.wait();
    EXPECT_FALSE(exists(paths.ipcPath));
    EXPECT_FALSE(exists(paths.socketDir));
}

TEST(IPCClient, ReportsAMissingOrUntrustedServer) {
    TempDir dir;
    const IPCPaths paths = IPCPaths::forPipePath(dir.file("qvclient"), dir.file("qvclient_ipc"));
    wxString answer, error;
    EXPECT_FALSE(ipcRequestFifo(paths, "LIST", answer, error));
    EXPECT_EQ(error, "An existing client is not running. Start the client first so it can be connected to");
    EXPECT_FALSE(exists(paths.ipcPath));  // asking creates nothing
    EXPECT_FALSE(ipcRequestSocket(paths, "LIST", answer, error));
    EXPECT_EQ(error, "IPC client AF_UNIX connect error 2 (No such file or directory)");

    // Nodes of another user are not written to.
    ASSERT_EQ(mkfifo(paths.ipcPath.c_str(), 0666), 0);
    ASSERT_EQ(mkfifo(paths.responsePath.c_str(), 0666), 0);
    ASSERT_EQ(lchown(paths.ipcPath.c_str(), kNobody, kNobody), 0);
    EXPECT_FALSE(ipcRequestFifo(paths, "LIST", answer, error));
    EXPECT_TRUE(error.Contains("is not a node of the expected user")) << error;

    // Trusted pipes, but a turn lock of another user: not taken, not written.
    ASSERT_EQ(lchown(paths.ipcPath.c_str(), 0, 0), 0);
    writeFile(paths.requestLockPath, "");
    ASSERT_EQ(lchown(paths.requestLockPath.c_str(), kNobody, kNobody), 0);
    EXPECT_FALSE(ipcRequestFifo(paths, "LIST", answer, error));
    EXPECT_EQ(error, "IPC server node " + paths.requestLockPath + " is not a node of the expected user; request not sent");

    // A pipe planted there does not hold the asker up.
    ASSERT_EQ(unlink(paths.requestLockPath.c_str()), 0);
    ASSERT_EQ(mkfifo(paths.requestLockPath.c_str(), 0600), 0);
    EXPECT_FALSE(ipcRequestFifo(paths, "LIST", answer, error));
    EXPECT_EQ(error, "IPC server node " + paths.requestLockPath + " is not a node of the expected user; request not sent");
}

TEST(SingleInstanceLock, OnlyOneOfTwoAcquirersWins) {
    TempDir dir;
    const std::string path = dir.file("qvclient.lock");
    SingleInstanceLock first(path), second(path);
    ASSERT_TRUE(first.acquire());
    EXPECT_FALSE(second.acquire());
    // Another process sees it taken as well.
    EXPECT_NE(system(("flock -n " + shellQuote(path) + " true").c_str()), 0);
    EXPECT_TRUE(isNode(path, S_IFREG, 0600));

    first.release();
    EXPECT_TRUE(second.acquire());
    EXPECT_FALSE(first.acquire());
    second.release();
    EXPECT_EQ(system(("flock -n " + shellQuote(path) + " true").c_str()), 0);

    // A link planted at the lock path is not followed.
    ASSERT_TRUE(first.acquire());
    const std::string linked = dir.file("linked.lock");
    ASSERT_EQ(symlink(path.c_str(), linked.c_str()), 0);
    LogCapture log;
    SingleInstanceLock viaLink(linked);
    EXPECT_FALSE(viaLink.acquire());
    EXPECT_TRUE(log.anyContains("could not be opened"));
}

TEST(SingleInstanceLock, LettingGoRemovesTheFileSoAnotherUserCanStartLater) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    const std::string path = dir.file("qvclient.lock");
    {
        SingleInstanceLock rootLock(path);
        ASSERT_TRUE(rootLock.acquire());
        EXPECT_TRUE(isNode(path, S_IFREG, 0600));
    }
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the lock file outlived its holder";

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
        SingleInstanceLock userLock(path);
        _exit(userLock.acquire() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
