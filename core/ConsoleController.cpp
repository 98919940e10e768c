#include "core/ConsoleController.h"

#include <wx/log.h>

#include "core/events/MessageBoxEvent.h"
#include "core/events/ThreadEvents.h"

// Without a hub the handlers are bound to the target returned by threadEventTarget.
ConsoleController::ConsoleController(const wxString& logTarget, Application* application,
                                     bool adminMode, wxEvtHandler* hub)
    : Controller(logTarget, application, adminMode),
      bindings_(this, hub != nullptr ? hub : threadEventTarget()) {
    bindings_.add(ThreadEventId::DisplaySingleMessageBox, &ConsoleController::handleDisplaySingleMessageBox);
    bindings_.add(ThreadEventId::DisplayCoalescableMessageBox,
                  &ConsoleController::handleDisplayCoalescableMessageBox);
}

// A controller deleted without stop still leaves no handler behind.
ConsoleController::~ConsoleController() = default;

void ConsoleController::stop() { bindings_.clear(); }

void ConsoleController::handleDisplaySingleMessageBox(wxThreadEvent& event) {
    logMessageBox(event);
}

void ConsoleController::handleDisplayCoalescableMessageBox(wxThreadEvent& event) {
    logMessageBox(event);
}

void ConsoleController::logMessageBox(const wxThreadEvent& event) {
    // An event that yields no MessageBoxEvent is dropped without a log line.
    const MessageBoxEvent* box = takePayload<MessageBoxEvent>(event);
    if (box == nullptr) return;
    // The text is passed as an argument, so a percent sign in it is not read as a format.
    wxLogMessage("%s", box->text);
}
