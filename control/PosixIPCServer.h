// The control channel's server on this platform: a pair of named pipes that
// carries one exchange at a time, and a unix socket that serves every client
// on a thread of its own.  Both hand their request lines to processRequest.
//
// Nodes are created owner-only; a node found at a path is used only when it
// has the right type and belongs to this process's user, and socket peers
// must be this user or root.  Every wait of the transport threads can be
// broken by stop, so stop never hangs on a client.
#pragma once

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "control/IPCPaths.h"
#include "control/IPCServer.h"

class PosixIPCServer : public IPCServer {
public:
    PosixIPCServer(Application* application, bool isService, const IPCPaths& paths = IPCPaths::standard(),
                   ControlCoreAccess* core = nullptr);
    ~PosixIPCServer() override;

    // Creates (or accepts) both pipes and starts the pipe thread and the
    // socket listener; true when both pipes are ready.  Socket failures are
    // logged by the listener and do not count.
    bool start() override;
    // Ends both transports and joins every thread.
    void stop() override;

    const IPCPaths& paths() const { return paths_; }

protected:
    void connectionThreadRoutine() override;

private:
    struct Client {
        int fd = -1;  // -1 once the client thread closed it
        std::thread thread;
        bool finished = false;
    };

    void afLocalConnectionThreadRoutine();
    void afSocketHandlerThreadRoutine(Client* client);
    void reapFinishedClients();

    // Pipe transport steps.
    int openRequestPipe();
    bool readRequestLine(int fd, std::string* line);
    void sendPipeAnswer(const std::string& answer);

    bool prepareSocketFolder();
    bool removeStaleSocket();
    void closeListener(bool bound);

    IPCPaths paths_;
    int wakeFd_ = -1;
    int requestFd_ = -1;        // the request pipe's first read end, opened by start
    int requestOpenError_ = 0;  // errno when it could not be opened
    bool started_ = false;
    bool stopped_ = false;
    std::thread connectionThread;
    std::thread listenerThread;
    std::mutex listenMutex_;  // guards the listening socket's close against stop
    std::atomic<int> listenSocket{-1};
    std::mutex clientsMutex_;
    std::list<Client> clients_;
};
