/*
 * Carries the exit chain from StopConnections to ShutdownApplication through thread events on the
 * hub handler. Each step posts the next event instead of calling it, so the second handler runs in
 * a later event dispatch. The flags bound_ and stopping_ keep each step from running twice.
 */
#include "StandInConnectionManager.h"

#include "ExitChain.h"
#include "ThreadEvents.h"

StandInConnectionManager::StandInConnectionManager(wxEvtHandler* hub) : hub_(hub) {
    if (!hub_) return;
    hub_->Bind(wxEVT_THREAD, &StandInConnectionManager::handleStopConnections, this,
               toInt(ThreadEventId::StopConnections));
    hub_->Bind(wxEVT_THREAD, &StandInConnectionManager::handleConnectionsStopped, this,
               toInt(ThreadEventId::ConnectionsStopped));
    bound_ = true;
}

StandInConnectionManager::~StandInConnectionManager() { unbindEvents(); }

// Runs from the last handler and again from the destructor; bound_ makes the second call do
// nothing. The weak reference turns null if the handler was destroyed first, and then there is
// nothing left to unbind.
void StandInConnectionManager::unbindEvents() {
    if (!bound_) return;
    bound_ = false;
    if (!hub_) return;
    hub_->Unbind(wxEVT_THREAD, &StandInConnectionManager::handleStopConnections, this,
                 toInt(ThreadEventId::StopConnections));
    hub_->Unbind(wxEVT_THREAD, &StandInConnectionManager::handleConnectionsStopped, this,
                 toInt(ThreadEventId::ConnectionsStopped));
}

// Only the exit chain stops the connections, and only once.
void StandInConnectionManager::handleStopConnections(wxThreadEvent&) {
    if (!exitChainActive() || stopping_) return;
    stopping_ = true;
    postThreadEvent(ThreadEventId::ConnectionsStopped);
}

void StandInConnectionManager::handleConnectionsStopped(wxThreadEvent&) {
    // Ignores a ConnectionsStopped event that no accepted StopConnections came before.
    if (!stopping_) return;
    // Unbinding comes first, so a repeated event cannot post a second shutdown.
    unbindEvents();
    postThreadEvent(ThreadEventId::ShutdownApplication);
}
