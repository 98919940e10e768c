// Stands in for the connection that owns a transport.
#pragma once

#include <atomic>

#include "hub/TransportOwner.h"

namespace qvtest {

// Answers the stop and end queries from public atomic flags, which a test may set from another
// thread; setTransportError only raises error, and nothing here lowers it, so it can be checked
// later.
class FakeTransportOwner : public TransportOwner {
public:
    bool isRxStopRequested() const override { return rxStopRequested; }
    bool isRxEnded() const override { return rxEnded; }
    bool isTxEnded() const override { return txEnded; }
    uint16_t getConnectionId() const override { return 7; }
    void setTransportError() override { error = true; }

    std::atomic<bool> rxStopRequested{false};
    std::atomic<bool> rxEnded{false};
    std::atomic<bool> txEnded{false};
    std::atomic<bool> error{false};
};

}  // namespace qvtest
