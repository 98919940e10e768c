#include "core/ConsoleController.h"

#include <wx/log.h>

#include "core/MessageBoxEvent.h"
#include "core/ThreadEvents.h"

ConsoleController::ConsoleController(const wxString& logTarget, Application* application,
                                     bool adminMode, wxEvtHandler* hub)
    : Controller(logTarget, application, adminMode),
      hub_(hub != nullptr ? hub : threadEventTarget()) {
    if (!hub_) return;
    hub_->Bind(wxEVT_THREAD, &ConsoleController::handleDisplaySingleMessageBox, this,
               toInt(ThreadEventId::DisplaySingleMessageBox));
    hub_->Bind(wxEVT_THREAD, &ConsoleController::handleDisplayCoalescableMessageBox, this,
               toInt(ThreadEventId::DisplayCoalescableMessageBox));
    bound_ = true;
}

// A controller deleted without stop still leaves no handler behind.
ConsoleController::~ConsoleController() { unbindHandlers(); }

void ConsoleController::stop() { unbindHandlers(); }

void ConsoleController::unbindHandlers() {
    if (!bound_) return;
    bound_ = false;
    if (!hub_) return;
    hub_->Unbind(wxEVT_THREAD, &ConsoleController::handleDisplaySingleMessageBox, this,
                 toInt(ThreadEventId::DisplaySingleMessageBox));
    hub_->Unbind(wxEVT_THREAD, &ConsoleController::handleDisplayCoalescableMessageBox, this,
                 toInt(ThreadEventId::DisplayCoalescableMessageBox));
}

void ConsoleController::handleDisplaySingleMessageBox(wxThreadEvent& event) {
    logMessageBox(event);
}

void ConsoleController::handleDisplayCoalescableMessageBox(wxThreadEvent& event) {
    logMessageBox(event);
}

void ConsoleController::logMessageBox(const wxThreadEvent& event) {
    const MessageBoxEvent* box = takePayload<MessageBoxEvent>(event);
    if (box == nullptr) return;
    wxLogMessage("%s", box->text);
}
