// The command line: the options described to the toolkit's parser, the
// copying of its results, and the pre-scan that picks the console
// application class before the toolkit starts.
#pragma once

#include <wx/string.h>

#include "core/config/CommandLineOptions.h"

class wxCmdLineParser;

// Exit status of a start that fails: a bad option, a daemon that could not
// start, no access to the USB driver.
constexpr int kExitStatusStartFailed = 1;

// "Quorvanta USB Share Client 5.2.3, Quorvanta USB Share Client", the first
// line of the usage text.
wxString commandLineLogo();

// Sets the logo, the switch character "-" and the option table.
void initCmdLine(wxCmdLineParser& parser);

// Copies the parser's results into options; always true.  Relative paths of
// -c and -l are made absolute against the current folder here, before a
// daemon changes its folder.
bool onCmdLineParsed(const wxCmdLineParser& parser, CommandLineOptions& options);

// True when any argument after the program name is, whole and exactly, one
// of the console words "-d", "--drivers", "-i", "--install-service", "-w",
// "-u", "--uninstall-service", "-t", "--control", "-n" or "--daemon".
bool isConsoleInvocation(int argc, const char* const argv[]);
