// The seam between the client core and its front end: the desktop main
// window or the console controller of daemon mode.  The application that
// creates a controller owns it, calls start once the connection manager
// exists, and stop before it deletes it.
#pragma once

#include <wx/event.h>
#include <wx/string.h>

class Application;

class Controller : public wxEvtHandler {
public:
    // logTarget: the "-l" value (a file path, "OSEventLog" or empty).
    Controller(const wxString& logTarget_, Application* application_, bool adminMode_)
        : logTarget(logTarget_), application(application_), adminMode(adminMode_) {}
    ~Controller() override = default;
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    virtual void start() = 0;
    virtual void stop() = 0;

    wxString logTarget;
    Application* application;  // not owned
    bool adminMode;
};
