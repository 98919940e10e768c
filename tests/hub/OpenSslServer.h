// A real, independent TLS server for the tests: `openssl s_server` on a free
// port of 127.0.0.1.  Its output (stdout and stderr) is collected.  The
// process is ended and reaped when the object dies.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

// A port on 127.0.0.1 that nothing listens on at the moment of the call.
int freeLoopbackPort();

class OpenSslServer {
public:
    // Extra s_server arguments after -accept, e.g. {"-cert", c, "-key", k}.
    explicit OpenSslServer(const std::vector<std::string>& args);
    ~OpenSslServer();
    OpenSslServer(const OpenSslServer&) = delete;
    OpenSslServer& operator=(const OpenSslServer&) = delete;

    // True once the server announced that it accepts connections.
    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    std::string output();

private:
    bool start(int port, const std::vector<std::string>& args);
    void stopProcess();

    pid_t pid_ = -1;
    int port_ = 0;
    int stdinFd_ = -1;
    int outFd_ = -1;
    std::thread drain_;
    std::mutex m_;
    std::string output_;
};

}  // namespace qvtest
