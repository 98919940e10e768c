// The thread-event handlers one object has bound on the thread-event
// target, unbound together by clear() or by the destructor, so that no
// handler is left pointing at an object that is gone.  Main thread only.
#pragma once

#include <vector>

#include <wx/event.h>

#include "core/ThreadEventId.h"

template <class Owner>
class EventBindings {
public:
    using Handler = void (Owner::*)(wxThreadEvent&);

    EventBindings(Owner* owner, wxEvtHandler* target) : owner_(owner), target_(target) {}
    ~EventBindings() { clear(); }
    EventBindings(const EventBindings&) = delete;
    EventBindings& operator=(const EventBindings&) = delete;

    void add(ThreadEventId id, Handler handler) {
        if (!target_) return;
        target_->Bind(wxEVT_THREAD, handler, owner_, toInt(id));
        bound_.push_back({toInt(id), handler});
    }
    void clear() {
        if (target_)
            for (const Bound& b : bound_) target_->Unbind(wxEVT_THREAD, b.handler, owner_, b.id);
        bound_.clear();
    }
    bool empty() const { return bound_.empty(); }

private:
    struct Bound {
        int id;
        Handler handler;
    };
    Owner* owner_;
    wxEvtHandler* target_;
    std::vector<Bound> bound_;
};
