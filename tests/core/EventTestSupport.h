// Helper of the core tests that handle thread events without a main loop: a
// scoped thread-event target.  The event handler to pump is
// qvtest::PumpedEventHandler (EventPump.h).
#pragma once

#include <wx/event.h>

#include "core/events/ThreadEvents.h"

namespace qvtest {

// Makes hub the thread-event target for the life of the object.
class ScopedThreadEventTarget {
public:
    explicit ScopedThreadEventTarget(wxEvtHandler* hub) : previous_(threadEventTarget()) {
        setThreadEventTarget(hub);
    }
    ~ScopedThreadEventTarget() { setThreadEventTarget(previous_); }
    ScopedThreadEventTarget(const ScopedThreadEventTarget&) = delete;
    ScopedThreadEventTarget& operator=(const ScopedThreadEventTarget&) = delete;

private:
    wxEvtHandler* previous_;
};

}  // namespace qvtest
