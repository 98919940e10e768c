// servicefront: the service front end as a program of its own, for the
// whole-program tests.  The delivered program never creates the front end;
// this one installs it as the toolkit's application creator, the way the
// program's entry installs its own classes, and runs the toolkit's entry:
// OnInit's checks against the running service, the window and the poll all
// run as they would in the product.
//
// Every message box is also written to standard output, one line each
// ("box STYLE TEXT", line feeds of the text as \n), before it is shown, and
// "box closed" once the user closed it, so that a test can read the text of
// the box it sees.
#include <cstdio>
#include <functional>

#include <wx/app.h>
#include <wx/init.h>

#include "core/sys/PlatformPaths.h"
#include "gui/ServiceGUIApplication.h"

namespace {

void say(const wxString& line) {
    std::printf("%s\n", line.utf8_str().data());
    std::fflush(stdout);
}

wxAppConsole* createFrontEnd() {
    auto* frontEnd = new ServiceGUIApplication();
    std::function<void(const wxString&, long)> show = frontEnd->showBox;
    frontEnd->showBox = [show](const wxString& text, long style) {
        wxString oneLine = text;
        oneLine.Replace("\n", "\\n");
        say(wxString::Format("box %#lx %s", style, oneLine));
        show(text, style);
        say("box closed");
    };
    return frontEnd;
}

const wxAppInitializer gFrontEndCreator(&createFrontEnd);

}  // namespace

int main(int argc, char** argv) {
    initPlatformPaths();
    const int result = wxEntry(argc, argv);
    say(wxString::Format("ended %d", result));
    return result;
}
