/*
 * Runs "openssl s_server" as a child process on a loopback port and collects what it prints. The
 * constructor picks a port and calls start, which forks, waits for the word "ACCEPT" and then
 * leaves the reading to a background thread. That thread and output() share output_ under m_.
 * stopProcess undoes all of it, after a failed start as well as from the destructor; if no attempt
 * succeeds, port_ stays 0.
 */
#include "tests/hub/OpenSslServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace qvtest {

// Binding to port 0 lets the kernel choose, and getsockname tells which port it was. The socket is
// closed again, so the port is merely likely to be free. Returns 0 on failure.
int freeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

OpenSslServer::OpenSslServer(const std::vector<std::string>& args) {
    // The free port may be taken by someone else before s_server binds it:
    // try a few.
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
        int port = freeLoopbackPort();
        if (port > 0 && start(port, args)) port_ = port;
    }
}

OpenSslServer::~OpenSslServer() { stopProcess(); }

std::string OpenSslServer::output() {
    std::lock_guard<std::mutex> l(m_);
    return output_;
}

bool OpenSslServer::start(int port, const std::vector<std::string>& args) {
    int in[2], out[2];
    // Close-on-exec keeps the pipe ends out of the new program; the copies dup2 makes on 0, 1 and
    // 2 lose the flag and remain. Otherwise s_server would hold the write end of its own input and
    // never see it end.
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port)};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        std::vector<char*> a;
        for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        // Reached only if execvp fails. _exit skips the exit handlers and stream buffers copied
        // from the parent.
        _exit(127);
    }
    close(in[0]);
    // While the parent held this write end, reading would never report the end of output.
    close(out[1]);
    stdinFd_ = in[1];  // kept open: s_server ends on end of input
    outFd_ = out[0];

    // Wait for "ACCEPT", then drain the rest in the background.
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < end) {
        pollfd p{outFd_, POLLIN, 0};
        // The short timeout lets the loop look at its deadline even when nothing is printed.
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[1024];
        ssize_t n = read(outFd_, buf, sizeof buf);
        if (n <= 0) break;  // it ended (port taken, bad arguments)
        seen.append(buf, size_t(n));
        // Searches everything seen so far, as the word may be split over two reads.
        ready = seen.find("ACCEPT") != std::string::npos;
    }
    {
        std::lock_guard<std::mutex> l(m_);
        output_ += seen;
    }
    if (!ready) {
        stopProcess();
        return false;
    }
    // Without a reader the pipe would fill up and s_server would block while printing.
    drain_ = std::thread([this] {
        char buf[4096];
        ssize_t n;
        while ((n = read(outFd_, buf, sizeof buf)) > 0) {
            std::lock_guard<std::mutex> l(m_);
            output_.append(buf, size_t(n));
        }
    });
    return true;
}

// The order matters: the child's end closes its side of the pipe, which ends the drain thread's
// read; only after the join may outFd_ be closed. The members are reset, so a second call does
// nothing.
void OpenSslServer::stopProcess() {
    // A failed fork leaves -1 here, and kill(-1) would signal every process it may reach.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (drain_.joinable()) drain_.join();
    if (stdinFd_ >= 0) close(stdinFd_);
    if (outFd_ >= 0) close(outFd_);
    stdinFd_ = outFd_ = -1;
}

}  // namespace qvtest
