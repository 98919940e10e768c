// An event handler that stands in for the application object in tests: the
// thread events queued to it run when the test's thread pumps it.
#pragma once

#include <chrono>
#include <functional>

#include <wx/event.h>

#include "tests/support/TestSupport.h"

namespace qvtest {

class PumpedEventHandler : public wxEvtHandler {
public:
    // Runs every queued event, and those they queue, on this thread.
    void pump() {
        for (int guard = 0; guard < 10000 && hasPending(); ++guard) ProcessPendingEvents();
    }
    // wx 3.2 has no public test for queued events; ProcessPendingEvents with
    // nothing queued trips a toolkit assertion.
    bool hasPending() {
        wxCriticalSectionLocker lock(m_pendingEventsLock);
        return m_pendingEvents && !m_pendingEvents->IsEmpty();
    }
    // Pumps until cond holds or the bound passes; the last value of cond.
    bool pumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
        return waitFor(
            [&] {
                pump();
                return cond();
            },
            bound);
    }
};

}  // namespace qvtest
