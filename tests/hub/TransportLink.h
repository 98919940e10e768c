// A TCPTransport connected to a hub simulator on 127.0.0.1, with a fake
// owner (connection id 7) and an in-memory configuration.
#pragma once

#include <future>
#include <memory>
#include <string>

#include "tests/support/FakeApplication.h"
#include "tests/hub/FakeTransportOwner.h"
#include "tools/hubsim/HubSim.h"
#include "hub/TCPTransport.h"
#include "tests/support/TestSupport.h"

namespace qvtest {

class TransportLink {
public:
    TransportLink() = default;
    ~TransportLink() { closeTransport(); }

    // Makes the transport (reading the configuration now) and connects it to
    // the simulator, which must be listening (and have TLS enabled for a
    // secure link).  Returns the connect error text, "" when connected and
    // accepted.
    std::string connect(bool secure, const std::string& host = "127.0.0.1") {
        transport = std::make_unique<TCPTransport>(-1, &app, wxString::FromUTF8(host), hub.port(), secure);
        transport->setConnection(&owner);
        auto pending = std::async(std::launch::async, [this] { return std::string(transport->connect().utf8_str()); });
        bool accepted = hub.acceptClient();
        std::string error = pending.get();
        if (error.empty() && !accepted) error = "simulator did not accept: " + hub.lastError();
        return error;
    }

    void closeTransport() {
        if (!transport) return;
        transport->close();
        transport->release();
    }

    FakeApplication app;
    FakeTransportOwner owner;
    hubsim::HubSim hub;
    std::unique_ptr<TCPTransport> transport;
};

}  // namespace qvtest
