// The desktop front end: the main window.  For now a plain frame with the
// product title; it comes forward on ShowMainWindow ("SHOW" on the control
// channel, or a second desktop start).
#pragma once

#include <wx/event.h>
#include <wx/frame.h>
#include <wx/weakref.h>

#include "Controller.h"

class GUIController : public Controller {
public:
    GUIController(const wxString& logTarget, Application* application, bool adminMode);
    ~GUIController() override;

    // Shows the main window, iconised when -g or "/General/AutoMinimize" asks.
    void start() override;
    // Saves the window position and closes the main window.
    void stop() override;

    wxFrame* mainFrame() const { return frame_; }

private:
    void handleShowMainWindow(wxThreadEvent& event);
    void handleCloseWindow(wxCloseEvent& event);
    void unbindHandlers();

    wxWeakRef<wxFrame> frame_;
    wxWeakRef<wxEvtHandler> hub_;
    bool bound_ = false;
};
