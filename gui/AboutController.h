// The About dialog: the product's name and version, a link to the maker's
// web site and a button that opens the statistics window.  Modal; the whole
// dialog runs inside the constructor, on the main thread.  The opener makes
// the controller on its own stack and lets it die.
#pragma once

#include <wx/dialog.h>
#include <wx/object.h>

class Application;

class AboutController : public wxObject {
public:
    // The web site the dialog names and links to.
    static const char* const WebsiteAddress;

    // Runs the dialog; once it has closed by the statistics button, queues
    // ShowStatistics so that the statistics window opens after the dialog.
    AboutController(wxWindow* parent, Application* application);
    ~AboutController() override;

    bool statisticsRequested() const { return showStatistics; }

private:
    wxDialog dialog;
    bool showStatistics = false;
};
