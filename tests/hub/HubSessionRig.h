// One live hub session for the device-message tests: a hub simulator with
// its device-sharing side, the real connection manager with one manual hub,
// and a recorder of every thread event the hub layer posts to the core.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/events/ConnectionStateValue.h"
#include "core/events/EventBindings.h"
#include "tools/hubsim/HubSim.h"
#include "tests/hub/ManagerRig.h"
#include "tools/hubsim/SimSharing.h"

namespace qvtest {

// Runs a simulated hub and the real manager against each other over loopback and keeps a copy of
// each recorded event. A test calls connect() first, drives the hub through sharing, then waits
// with waitForEvents and reads the result with lastPayload. Waiting pumps events through rig,
// which is how record() gets to fill the list.
class HubSessionRig {
public:
    static std::array<uint8_t, 16> helloUuid() {
        std::array<uint8_t, 16> u{};
        for (size_t i = 0; i < u.size(); ++i) u[i] = uint8_t(0xa0 + i);
        return u;
    }

    // Connects; false (with a failure message) when the hub was not taken.
    bool connect(const hubsim::ServerHelloSpec& hello = defaultHello()) {
        // Listening comes first because the settings below need the port it yields.
        if (hub.listen() == 0) return false;
        hub.setAutoHello(hello);
        // Bound before the manager exists, so that no early event is missed.
        for (ThreadEventId id : kRecordedIds) bindings_.add(id, &HubSessionRig::record);
        rig.app.set("/Settings/ManualHubs", wxString::Format("127.0.0.1:%d", hub.port()));
        rig.create();
        if (!rig.waitForCount(1) || !hub.acceptClient()) return false;
        const bool up = rig.pumpUntil([&] {
            for (const auto& r : rig.records())
                if (r.state == (ConnectionStateValue::Connected | ConnectionStateValue::HelloReceived)) {
                    connectionId = r.connectionId;
                    return true;
                }
            return false;
        });
        // Sharing starts once the manager has reported the hello as received, and not at all if
        // that state was never seen.
        if (up) sharing.start();
        return up;
    }

    static hubsim::ServerHelloSpec defaultHello() {
        hubsim::ServerHelloSpec h;
        h.uuid = helloUuid();
        return h;
    }

    ~HubSessionRig() {
        sharing.stop();
        bindings_.clear();
    }

    // The recorded events with that id, oldest first.
    std::vector<std::shared_ptr<wxEvent>> eventsWithId(int id) {
        std::vector<std::shared_ptr<wxEvent>> out;
        for (const auto& e : events)
            if (e->GetId() == id) out.push_back(e);
        return out;
    }
    bool waitForEvents(ThreadEventId id, size_t n, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        // Counts all events since the rig was made, not new ones: to wait for a second event, pass
        // 2.
        return rig.pumpUntil([&] { return eventsWithId(toInt(id)).size() >= n; }, bound);
    }
    template <class T>
    T lastPayload(ThreadEventId id) {
        auto list = eventsWithId(toInt(id));
        // No event and an event with another payload type both give a default T, so wait for the
        // event first if the difference matters.
        if (list.empty()) return T();
        const T* p = takePayload<T>(*list.back());
        return p ? *p : T();
    }

    ManagerRig rig;
    hubsim::HubSim hub;
    // Declared after hub, which it refers to, and so destroyed before it.
    hubsim::SimSharing sharing{hub, helloUuid()};
    uint16_t connectionId = 0;
    std::vector<std::shared_ptr<wxEvent>> events;

private:
    static constexpr ThreadEventId kRecordedIds[] = {
        ThreadEventId::DeviceChanged,           ThreadEventId::BindAck,
        ThreadEventId::UnbindAck,               ThreadEventId::PendingBindDevice,
        ThreadEventId::UseDevice,               ThreadEventId::DisplayCoalescableMessageBox,
        ThreadEventId::DisplaySingleMessageBox, ThreadEventId::ServerConfigChanged,
        ThreadEventId::ListReverseClientsAck,   ThreadEventId::ListIgnoredDevicesAck,
        ThreadEventId::StartServerAdmin,        ThreadEventId::RemoteExecResponse};

    void record(wxThreadEvent& event) {
        event.Skip();
        // The event ends with its dispatch, so a clone is stored; Skip() lets other handlers see
        // the original.
        events.emplace_back(event.Clone());
    }

    // Declared last and so destroyed first, before the list that record() writes to.
    EventBindings<HubSessionRig> bindings_{this, &rig};
};

}  // namespace qvtest
