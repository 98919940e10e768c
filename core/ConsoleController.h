// The controller of console mode: there are no windows, so every message box
// that any part of the program posts becomes one log record at message level
// (written literally: a hub's "%" never acts as a format).
#pragma once

#include <wx/event.h>

#include "core/seams/Controller.h"
#include "core/events/EventBindings.h"

class ConsoleController : public Controller {
public:
    // Binds the two message-box handlers on hub, the application object the
    // thread events are queued to (the current thread-event target when null).
    ConsoleController(const wxString& logTarget, Application* application, bool adminMode,
                      wxEvtHandler* hub = nullptr);
    ~ConsoleController() override;

    void start() override {}
    // Unbinds the handlers; later message boxes reach no console handler.
    void stop() override;

private:
    void handleDisplaySingleMessageBox(wxThreadEvent& event);
    void handleDisplayCoalescableMessageBox(wxThreadEvent& event);
    void logMessageBox(const wxThreadEvent& event);

    EventBindings<ConsoleController> bindings_;
};
