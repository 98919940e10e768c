// The self-unbinding holder of thread-event handlers: an owner that dies
// takes its handlers with it, each handler is unbound from the target it
// was bound on (even when the thread-event target has changed since), a
// target that died first is skipped, and a base-class handler binds through
// the owner with its override running.
#include <memory>

#include <gtest/gtest.h>

#include "core/events/EventBindings.h"
#include "tests/core/EventTestSupport.h"
#include "tests/support/EventPump.h"

namespace {

using qvtest::PumpedEventHandler;
using qvtest::ScopedThreadEventTarget;

constexpr ThreadEventId kId = ThreadEventId::DeviceChanged;

struct Counter {
    int calls = 0;
};

class Owner {
public:
    explicit Owner(Counter* counter) : counter_(counter) {}
    explicit Owner(Counter* counter, wxEvtHandler* target) : counter_(counter), bindings_(this, target) {}
    void bind() { bindings_.add(kId, &Owner::onEvent); }
    void bindOn(wxEvtHandler* target) { bindings_.add(target, kId, &Owner::onEvent); }
    void unbind() { bindings_.clear(); }
    bool bound() const { return !bindings_.empty(); }

private:
    void onEvent(wxThreadEvent&) { ++counter_->calls; }

    Counter* counter_;
    EventBindings<Owner> bindings_{this};
};

// True when a handler took the event (the owner's handler never skips).
bool deliver(wxEvtHandler& target) {
    wxThreadEvent event(wxEVT_THREAD, toInt(kId));
    return target.ProcessEventLocally(event);
}

TEST(EventBindings, AnOwnerThatDiesTakesItsHandlersWithIt) {
    PumpedEventHandler hub;
    ScopedThreadEventTarget target(&hub);
    Counter counter;
    {
        Owner owner(&counter);
        owner.bind();
        EXPECT_TRUE(owner.bound());
        EXPECT_TRUE(deliver(hub));
        EXPECT_EQ(counter.calls, 1);
    }
    // A queued event posted after the owner went reaches no handler.
    postThreadEvent(kId);
    hub.pump();
    EXPECT_FALSE(deliver(hub));
    EXPECT_EQ(counter.calls, 1);
}

TEST(EventBindings, ClearUnbindsEveryHandlerAndAddBindsAgain) {
    PumpedEventHandler hub;
    Counter counter;
    Owner owner(&counter, &hub);
    owner.bind();
    owner.bind();  // two handlers: both run, the first consumes the event
    owner.unbind();
    EXPECT_FALSE(owner.bound());
    EXPECT_FALSE(deliver(hub));
    owner.bind();
    EXPECT_TRUE(deliver(hub));
    EXPECT_EQ(counter.calls, 1);
}

TEST(EventBindings, EachHandlerIsUnboundFromTheTargetItWasBoundOn) {
    PumpedEventHandler first, second;
    Counter counter;
    {
        ScopedThreadEventTarget target(&first);
        Owner owner(&counter);
        owner.bind();
        // The application's target changes while the owner lives.
        ScopedThreadEventTarget later(&second);
        owner.bind();
    }
    EXPECT_FALSE(deliver(first));
    EXPECT_FALSE(deliver(second));
    EXPECT_EQ(counter.calls, 0);
}

TEST(EventBindings, ATargetThatDiedFirstIsSkipped) {
    Counter counter;
    Owner owner(&counter);
    {
        PumpedEventHandler shortLived;
        owner.bindOn(&shortLived);
        EXPECT_TRUE(owner.bound());
    }
    owner.unbind();  // must not touch the dead target
    EXPECT_FALSE(owner.bound());
}

TEST(EventBindings, NothingIsBoundWithoutATarget) {
    ScopedThreadEventTarget none(nullptr);
    Counter counter;
    Owner current(&counter);
    current.bind();
    EXPECT_FALSE(current.bound());
    Owner fixed(&counter, nullptr);
    fixed.bind();
    EXPECT_FALSE(fixed.bound());
}

class Base {
public:
    virtual ~Base() = default;
    virtual void onEvent(wxThreadEvent&) { ++baseCalls; }
    int baseCalls = 0;
};

class Derived : public Base {
public:
    explicit Derived(wxEvtHandler* target) : bindings_(this, target) {
        bindings_.add(kId, &Base::onEvent);
    }
    void onEvent(wxThreadEvent&) override { ++derivedCalls; }
    int derivedCalls = 0;

private:
    EventBindings<Derived> bindings_;
};

TEST(EventBindings, ABaseClassHandlerRunsItsOverride) {
    PumpedEventHandler hub;
    Derived derived(&hub);
    EXPECT_TRUE(deliver(hub));
    EXPECT_EQ(derived.derivedCalls, 1);
    EXPECT_EQ(derived.baseCalls, 0);
}

}  // namespace
