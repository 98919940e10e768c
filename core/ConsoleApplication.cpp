#include "ConsoleApplication.h"

ConsoleApplication::ConsoleApplication(ApplicationComponents components)
    : wxAppConsole(), LocalApplication(this, std::move(components)) {}

bool ConsoleApplication::OnInit() { return OnInitImpl(); }

void ConsoleApplication::OnFatalException() { reportCrash(); }

void ConsoleApplication::OnInitCmdLine(wxCmdLineParser& parser) { initCmdLine(parser); }

bool ConsoleApplication::OnCmdLineParsed(wxCmdLineParser& parser) { return onCmdLineParsed(parser); }

bool ConsoleApplication::OnCmdLineError(wxCmdLineParser& parser) {
    onCmdLineRejected();
    return wxAppConsole::OnCmdLineError(parser);
}

bool ConsoleApplication::runToolkitOnInit() { return wxAppConsole::OnInit(); }
