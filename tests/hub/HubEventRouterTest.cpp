// The per-hub handlers bound through the router run as they would on the
// thread-event target itself: the most recently bound first, each passing
// the event on by skipping it; one that consumes it ends it; an event they
// all pass on reaches the target's other handlers.  A handler bound for one
// key sees only the events with that key or -1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/event.h>

#include "core/events/DeviceEvent.h"
#include "core/events/ThreadEvents.h"
#include "hub/HubEventRouter.h"

namespace {

constexpr ThreadEventId kEvent = ThreadEventId::DeviceChanged;
constexpr int kId = toInt(kEvent);

struct Recorder : public wxEvtHandler {
    Recorder(std::vector<std::string>* log_, std::string name_, bool consume_)
        : log(log_), name(std::move(name_)), consume(consume_) {}
    void onEvent(wxThreadEvent& event) {
        log->push_back(name);
        if (!consume) event.Skip();
    }
    std::vector<std::string>* log;
    std::string name;
    bool consume;
};

void deliver(wxEvtHandler& target, int id = kId, int key = 0) {
    wxThreadEvent event(wxEVT_THREAD, id);
    event.SetInt(key);
    target.ProcessEventLocally(event);
}

TEST(HubEventRouter, PerHubHandlersRunFirstMostRecentFirstAndPassOnWhatTheyDoNotConsume) {
    wxEvtHandler target;
    std::vector<std::string> log;
    Recorder other(&log, "target", false);
    target.Bind(wxEVT_THREAD, &Recorder::onEvent, &other, kId);
    HubEventRouter* router = HubEventRouter::of(&target);
    ASSERT_NE(router, nullptr);
    EXPECT_EQ(router, HubEventRouter::of(&target));

    Recorder hub1(&log, "hub1", false), hub2(&log, "hub2", false);
    HubEventRouter::Bindings bindings1, bindings2;
    router->bind(bindings1, kEvent, &hub1, &Recorder::onEvent);
    router->bind(bindings2, kEvent, &hub2, &Recorder::onEvent);
    EXPECT_EQ(router->handlerCount(kEvent), 2u);
    deliver(target);
    EXPECT_EQ(log, (std::vector<std::string>{"hub2", "hub1", "target"}));

    // A per-hub handler that consumes the event ends it.
    log.clear();
    hub1.consume = true;
    deliver(target);
    EXPECT_EQ(log, (std::vector<std::string>{"hub2", "hub1"}));

    // With no per-hub handler left the event goes straight on.
    log.clear();
    bindings1.clear();
    bindings2.clear();
    EXPECT_EQ(router->handlerCount(kEvent), 0u);
    deliver(target);
    EXPECT_EQ(log, (std::vector<std::string>{"target"}));

    // Events of other ids never walk the per-hub table.
    log.clear();
    wxThreadEvent otherId(wxEVT_THREAD, kId + 1);
    EXPECT_FALSE(target.ProcessEventLocally(otherId));
    EXPECT_TRUE(log.empty());
}

TEST(HubEventRouter, KeyedHandlersSeeTheirOwnKeyAndMinusOneOnly) {
    constexpr ThreadEventId keyedEvent = ThreadEventId::ShutdownConnection;
    constexpr int keyedId = toInt(keyedEvent);
    wxEvtHandler target;
    std::vector<std::string> log;
    Recorder other(&log, "target", false);
    target.Bind(wxEVT_THREAD, &Recorder::onEvent, &other, keyedId);
    HubEventRouter* router = HubEventRouter::of(&target);
    Recorder hub1(&log, "hub1", false), hub2(&log, "hub2", false), hub3(&log, "hub3", false);
    HubEventRouter::Bindings bindings1, bindings2, bindings3;
    router->bindKeyed(bindings1, keyedEvent, 1, &hub1, &Recorder::onEvent);
    router->bindKeyed(bindings2, keyedEvent, 2, &hub2, &Recorder::onEvent);
    router->bindKeyed(bindings3, keyedEvent, 3, &hub3, &Recorder::onEvent);

    struct Case {
        int key;
        std::vector<std::string> seen;
    };
    for (const Case& c : {Case{2, {"hub2", "target"}}, Case{-1, {"hub3", "hub2", "hub1", "target"}},
                          Case{7, {"target"}}, Case{0, {"target"}}}) {
        log.clear();
        deliver(target, keyedId, c.key);
        EXPECT_EQ(log, c.seen) << "key " << c.key;
    }

    // A consumed event ends at its hub; an unbound hub is never reached.
    hub2.consume = true;
    log.clear();
    deliver(target, keyedId, -1);
    EXPECT_EQ(log, (std::vector<std::string>{"hub3", "hub2"}));
    bindings2.clear();
    log.clear();
    deliver(target, keyedId, 2);
    EXPECT_EQ(log, (std::vector<std::string>{"target"}));
}

// A handler that unbinds another hub's handlers while the event walks the
// table: the unbound ones are not run, the rest are.
struct Unbinder : public wxEvtHandler {
    std::vector<std::string>* log = nullptr;
    HubEventRouter::Bindings* victim = nullptr;
    void onEvent(wxThreadEvent& event) {
        log->push_back("unbinder");
        victim->clear();
        event.Skip();
    }
};

TEST(HubEventRouter, HandlersUnboundDuringAnEventAreNotRun) {
    wxEvtHandler target;
    std::vector<std::string> log;
    HubEventRouter* router = HubEventRouter::of(&target);
    Recorder first(&log, "first", false), victim(&log, "victim", false);
    Unbinder unbinder;
    unbinder.log = &log;
    HubEventRouter::Bindings firstBindings, victimBindings, unbinderBindings;
    router->bind(firstBindings, kEvent, &first, &Recorder::onEvent);
    router->bind(victimBindings, kEvent, &victim, &Recorder::onEvent);
    unbinder.victim = &victimBindings;
    router->bind(unbinderBindings, kEvent, &unbinder, &Unbinder::onEvent);
    deliver(target);
    EXPECT_EQ(log, (std::vector<std::string>{"unbinder", "first"}));
    EXPECT_EQ(router->handlerCount(kEvent), 2u);
}

// A key read from the payload: a device record reaches the handler of the
// hub it names only; an event without such a payload reaches none of them
// and goes on to the target's own handlers.
int deviceConnection(const wxThreadEvent& event) {
    const auto* d = dynamic_cast<const PayloadThreadEvent*>(&event);
    const DeviceEvent* record = d ? std::any_cast<DeviceEvent>(&d->payload()) : nullptr;
    return record ? int{record->connectionId} : HubEventRouter::NoEventKey;
}

TEST(HubEventRouter, KeysReadFromThePayloadPickTheHub) {
    constexpr ThreadEventId deviceEvent = ThreadEventId::DeviceChanged;
    wxEvtHandler target;
    std::vector<std::string> log;
    Recorder other(&log, "target", false);
    target.Bind(wxEVT_THREAD, &Recorder::onEvent, &other, toInt(deviceEvent));
    HubEventRouter* router = HubEventRouter::of(&target);
    Recorder hub4(&log, "hub4", false), hub5(&log, "hub5", false);
    HubEventRouter::Bindings bindings4, bindings5;
    router->bindKeyed(bindings4, deviceEvent, 4, &hub4, &Recorder::onEvent, &deviceConnection);
    router->bindKeyed(bindings5, deviceEvent, 5, &hub5, &Recorder::onEvent, &deviceConnection);

    for (uint16_t hub : {uint16_t{5}, uint16_t{4}, uint16_t{9}}) {
        log.clear();
        DeviceEvent record;
        record.connectionId = hub;
        PayloadThreadEvent event(toInt(deviceEvent), std::any(record));
        target.ProcessEventLocally(event);
        std::vector<std::string> seen;
        if (hub != 9) seen.push_back("hub" + std::to_string(hub));
        seen.push_back("target");
        EXPECT_EQ(log, seen) << "hub " << hub;
    }
    log.clear();
    deliver(target, toInt(deviceEvent), 4);  // no payload: no hub's handler
    EXPECT_EQ(log, (std::vector<std::string>{"target"}));
}

}  // namespace
