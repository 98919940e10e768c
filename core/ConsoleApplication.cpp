#include "core/ConsoleApplication.h"

#include <wx/log.h>

// wxAppConsole is the first base, so it is already constructed when its pointer goes to
// LocalApplication.
ConsoleApplication::ConsoleApplication(ApplicationComponents components)
    : wxAppConsole(), LocalApplication(this, std::move(components)) {}

bool ConsoleApplication::OnInit() { return OnInitImpl(); }

void ConsoleApplication::OnInitCmdLine(wxCmdLineParser& parser) { initCmdLine(parser); }

bool ConsoleApplication::OnCmdLineParsed(wxCmdLineParser& parser) { return onCmdLineParsed(parser); }

bool ConsoleApplication::OnCmdLineError(wxCmdLineParser& parser) {
    onCmdLineRejected();
    return wxAppConsole::OnCmdLineError(parser);
}

void ConsoleApplication::ProcessPendingEvents() {
    wxAppConsole::ProcessPendingEvents();
    wxLog::FlushActive();
}

// The toolkit's own OnInit parses the command line, which calls back into the command line
// overrides above.
bool ConsoleApplication::runToolkitOnInit() { return wxAppConsole::OnInit(); }
