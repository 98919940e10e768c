// The per-hub handlers bound through the router run as they would on the
// thread-event target itself: the most recently bound first, each passing
// the event on by skipping it; one that consumes it ends it; an event they
// all pass on reaches the target's other handlers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/event.h>

#include "core/EventBindings.h"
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

void deliver(wxEvtHandler& target) {
    wxThreadEvent event(wxEVT_THREAD, kId);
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
    EventBindings<Recorder> bindings1(&hub1), bindings2(&hub2);
    router->bind(bindings1, kEvent, &Recorder::onEvent);
    router->bind(bindings2, kEvent, &Recorder::onEvent);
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
    deliver(target);
    EXPECT_EQ(log, (std::vector<std::string>{"target"}));

    // Events of other ids never walk the per-hub table.
    log.clear();
    wxThreadEvent otherId(wxEVT_THREAD, kId + 1);
    EXPECT_FALSE(target.ProcessEventLocally(otherId));
    EXPECT_TRUE(log.empty());
}

}  // namespace
