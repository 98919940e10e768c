// The thread-event handlers one object has bound, unbound together by
// clear() or by the destructor, so that no handler is left pointing at an
// object that is gone.  The owner keeps one as a member (declared after
// whatever its handlers use, so it dies first):
//
//     EventBindings<Foo> bindings_{this, target};
//     bindings_.add(ThreadEventId::DeviceChanged, &Foo::handleDeviceChanged);
//
// Each binding remembers its target weakly: a target that died first (a
// test's stand-in application) is simply skipped at unbinding.  A handler of
// a base class binds through the owner (the pointer converts implicitly).
// Main thread only.
#pragma once

#include <vector>

#include <wx/event.h>
#include <wx/weakref.h>

#include "core/events/ThreadEventId.h"
#include "core/events/ThreadEvents.h"

template <class Owner>
class EventBindings {
public:
    using Handler = void (Owner::*)(wxThreadEvent&);

    // Binds on the thread-event target current at each add (nothing while
    // there is none).
    explicit EventBindings(Owner* owner) : owner_(owner), fixedTarget_(false) {}
    // Binds on target; nothing when target is null.
    EventBindings(Owner* owner, wxEvtHandler* target) : owner_(owner), fixedTarget_(true), target_(target) {}
    ~EventBindings() { clear(); }
    EventBindings(const EventBindings&) = delete;
    EventBindings& operator=(const EventBindings&) = delete;

    // Binds handler for id on the default target (see the constructors).
    void add(ThreadEventId id, Handler handler) { add(fixedTarget_ ? target_.get() : threadEventTarget(), id, handler); }
    // Binds handler for id on target; nothing when target is null.
    void add(wxEvtHandler* target, ThreadEventId id, Handler handler) {
        if (!target) return;
        target->Bind(wxEVT_THREAD, handler, owner_, toInt(id));
        bound_.push_back({wxWeakRef<wxEvtHandler>(target), toInt(id), handler});
    }
    // Unbinds every handler bound so far, the most recent first.
    void clear() {
        for (auto b = bound_.rbegin(); b != bound_.rend(); ++b)
            if (b->target) b->target->Unbind(wxEVT_THREAD, b->handler, owner_, b->id);
        bound_.clear();
    }
    bool empty() const { return bound_.empty(); }

private:
    struct Bound {
        wxWeakRef<wxEvtHandler> target;
        int id;
        Handler handler;
    };
    Owner* const owner_;
    const bool fixedTarget_;
    wxWeakRef<wxEvtHandler> target_;
    std::vector<Bound> bound_;
};
