// The thread-event handlers one object has bound on the application object,
// unbound together when the object says so or when the binding dies.  A
// dialog that waits for a hub's answer keeps one of these as a member, so no
// handler can outlive the dialog it belongs to.  Main thread only.
#pragma once

#include <functional>
#include <vector>

#include <wx/event.h>
#include <wx/weakref.h>

#include "core/ThreadEventId.h"
#include "core/ThreadEvents.h"

class ThreadEventBinding {
public:
    ThreadEventBinding() = default;
    ThreadEventBinding(const ThreadEventBinding&) = delete;
    ThreadEventBinding& operator=(const ThreadEventBinding&) = delete;
    ~ThreadEventBinding() { unbindAll(); }

    // Binds method of object for thread event id on the current thread-event
    // target; nothing when there is none.
    template <class Class, class Object>
    void bind(ThreadEventId id, void (Class::*method)(wxThreadEvent&), Object* object) {
        wxEvtHandler* target = threadEventTarget();
        if (!target) return;
        target->Bind(wxEVT_THREAD, method, object, toInt(id));
        wxWeakRef<wxEvtHandler> weak(target);
        unbinders_.push_back([weak, id, method, object] {
            if (weak) weak->Unbind(wxEVT_THREAD, method, object, toInt(id));
        });
    }

    // Unbinds every handler bound so far, in the order they were bound.
    void unbindAll() {
        for (auto& unbind : unbinders_) unbind();
        unbinders_.clear();
    }

    bool empty() const { return unbinders_.empty(); }

private:
    std::vector<std::function<void()>> unbinders_;
};
