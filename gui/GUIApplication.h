// The toolkit application object of the desktop program, with the client
// core as its second base.  It adds what only a desktop has: the main
// window's controller, modal questions and the end of the desktop session.
#pragma once

#include <wx/app.h>

#include "core/LocalApplication.h"

class GUIApplication : public wxApp, public LocalApplication {
public:
    // Fills in the desktop parts of components (main window, questions).
    explicit GUIApplication(ApplicationComponents components);
    ~GUIApplication() override;

    bool OnInit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
    bool OnCmdLineError(wxCmdLineParser& parser) override;

protected:
    bool runToolkitOnInit() override;

private:
    static ApplicationComponents withDesktopParts(ApplicationComponents components);
    void handleQueryEndSession(wxCloseEvent& event);
};
