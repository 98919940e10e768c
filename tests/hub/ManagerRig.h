// Runs a ConnectionManager in a test: the rig is the thread-event target,
// pumps queued events on the test's thread, keeps every hub record, and
// drives the manager's shutdown the way the exit chain does.  Tests that do
// not look for hubs by multicast DNS keep "/General/AutoFind" off, so
// nothing is ever sent to a multicast group.
#pragma once

#include "tests/support/EventPump.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <wx/event.h>

#include "core/seams/ClientDriverSlot.h"
#include "core/events/ConnectionEvent.h"
#include "core/events/EventBindings.h"
#include "hub/ConnectionManager.h"
#include "core/ExitChain.h"
#include "tests/support/FakeApplication.h"
#include "tests/support/TestSupport.h"
#include "core/events/ThreadEvents.h"

namespace qvtest {

class ManagerRig : public qvtest::PumpedEventHandler {
public:
    ManagerRig() {
        previous_ = threadEventTarget();
        setThreadEventTarget(this);
        // Bound before the manager: the manager's handlers run first.
        bindings_.add(ThreadEventId::ConnectionChanged, &ManagerRig::onRecord);
        bindings_.add(ThreadEventId::ShutdownApplication, &ManagerRig::onShutdownApplication);
        app.set("/General/AutoFind", "0");
        app.set("/General/ReverseLookup", "0");
        app.set("/General/SSLReverseLookup", "0");
        app.set("/Transport/PingInterval", "1");
    }
    ~ManagerRig() override {
        if (manager) shutdown();
        setThreadEventTarget(previous_);
    }

    ConnectionManager& create(bool preferIPv6 = false) {
        manager = std::make_unique<ConnectionManager>(&app, &driverRef, preferIPv6);
        return *manager;
    }

    bool waitForCount(int n, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        return pumpUntil([&] { return manager->getConnectionCount() == n; }, bound);
    }

    // The exit chain's part: StopConnections, then wait for the manager to
    // ask for the application's shutdown, then delete it.
    bool shutdown(std::chrono::milliseconds bound = std::chrono::seconds(30)) {
        beginExitChain();
        postThreadEvent(ThreadEventId::StopConnections);
        const bool done = pumpUntil([&] { return shutdownApplication_; }, bound);
        manager.reset();
        pump();
        return done;
    }

    bool sawState(uint16_t id, int state) const {
        for (const auto& r : records_)
            if (r.connectionId == id && r.state == state) return true;
        return false;
    }
    const std::vector<ConnectionEvent>& records() const { return records_; }
    bool shutdownApplicationPosted() const { return shutdownApplication_; }

    FakeApplication app;
    ClientDriverSlot driverRef{nullptr};
    std::unique_ptr<ConnectionManager> manager;

private:
    void onRecord(wxThreadEvent& event) {
        event.Skip();
        if (const auto* r = takePayload<ConnectionEvent>(event)) records_.push_back(*r);
    }
    void onShutdownApplication(wxThreadEvent&) { shutdownApplication_ = true; }

    wxEvtHandler* previous_ = nullptr;
    std::vector<ConnectionEvent> records_;
    bool shutdownApplication_ = false;
    EventBindings<ManagerRig> bindings_{this, this};
};

// A free TCP port of this machine (bound and released again): for listeners
// that take their port from the configuration.
inline int freeTcpPort() {
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    socklen_t len = sizeof a;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin6_port);
    if (fd >= 0) close(fd);
    return port;
}

}  // namespace qvtest
