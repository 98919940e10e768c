// The control channel's server on this platform: a pair of named pipes that
// carries one exchange at a time (its askers take turns on a lock file made
// beside the pipes), and a unix socket that serves every client
// on a thread of its own.  Both hand their request lines to processRequest.
//
// Nodes are created owner-only; a node found at a path is used only when it
// has the right type and belongs to this process's user, and socket peers
// must be this user or root.  Every wait of the transport threads can be
// broken by stop, so stop never hangs on a client.
#pragma once

#include <string>

#include "control/IPCPaths.h"
#include "control/IPCServer.h"
#include "core/sys/Mutex.h"
#include "core/sys/Thread.h"
#include "core/sys/UniqueFd.h"
#include "core/sys/WakeFd.h"
#include "core/sys/WorkerGroup.h"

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
    // A socket client's connection; closed by its own thread when the
    // exchange ends (under clientsMutex_, so stop never cuts a reused number).
    struct Client {
        UniqueFd fd;
    };

    void afLocalConnectionThreadRoutine();
    void afSocketHandlerThreadRoutine(Client& client);

    // Pipe transport steps.
    UniqueFd openRequestPipe();
    bool readRequestLine(int fd, std::string* line);
    void sendPipeAnswer(const std::string& answer);

    bool prepareSocketFolder();
    bool removeStaleSocket();
    void closeListener(bool bound);

    IPCPaths paths_;
    WakeFd wake_;  // breaks every wait of the transport threads at stop
    UniqueFd requestFd_;        // the request pipe's first read end, opened by start
    int requestOpenError_ = 0;  // errno when it could not be opened
    bool started_ = false;
    bool stopped_ = false;
    Thread connectionThread;
    Thread listenerThread;
    Mutex listenMutex_;      // guards the listening socket's close against stop
    UniqueFd listenSocket_ QV_GUARDED_BY(listenMutex_);
    Mutex clientsMutex_;  // guards each client's descriptor; taken before the group's lock
    WorkerGroup<Client> clients_{threadkind::ControlClient};
};
