#include "gui/GUIApplication.h"

#include <wx/msgdlg.h>

#include "gui/GUIController.h"

ApplicationComponents GUIApplication::withDesktopParts(ApplicationComponents components) {
    // A part the caller has already set is kept; only empty ones get the desktop version.
    if (!components.createDesktopController) {
        components.createDesktopController = [](const wxString& logTarget, LocalApplication& application,
                                                bool adminMode) -> std::unique_ptr<Controller> {
            return std::make_unique<GUIController>(logTarget, &application, adminMode);
        };
    }
    if (!components.askDesktopQuestion) {
        components.askDesktopQuestion = [](const wxString& text, const wxString& caption, long style) {
            return wxMessageBox(text, caption, style);
        };
    }
    return components;
}

GUIApplication::GUIApplication(ApplicationComponents components)
    : wxApp(), LocalApplication(this, withDesktopParts(std::move(components))) {
    Bind(wxEVT_QUERY_END_SESSION, &GUIApplication::handleQueryEndSession, this);
}

GUIApplication::~GUIApplication() {
    Unbind(wxEVT_QUERY_END_SESSION, &GUIApplication::handleQueryEndSession, this);
}

bool GUIApplication::OnInit() { return OnInitImpl(); }

void GUIApplication::OnInitCmdLine(wxCmdLineParser& parser) { initCmdLine(parser); }

bool GUIApplication::OnCmdLineParsed(wxCmdLineParser& parser) { return onCmdLineParsed(parser); }

bool GUIApplication::OnCmdLineError(wxCmdLineParser& parser) {
    onCmdLineRejected();
    return wxApp::OnCmdLineError(parser);
}

// Reaches the toolkit's own OnInit, which the override above replaces. That step parses the
// command line, so the parser callbacks run from inside it.
bool GUIApplication::runToolkitOnInit() { return wxApp::OnInit(); }

void GUIApplication::handleQueryEndSession(wxCloseEvent&) { onEndSession(); }
