// Output for the user of this invocation: the answer of a -t command, start-up
// texts such as "Please run with sudo", failures of the driver loading, the
// last line of the crash report.
#pragma once

#include <wx/string.h>

// Chooses where responseOutputter writes; set once after the command line is
// parsed (-r and -n).  Until then texts go to standard output.
void setResponseOutputMode(const wxString& redirectFile, bool daemonMode);

// With a redirect file: the file is created or emptied and holds the text and
// "\n" (UTF-8); when it cannot be opened the text is logged instead.
// Otherwise, in daemon mode: the text on standard error, with a line end
// added when it has none; else the text and a line end on standard output.
void responseOutputter(const wxString& text);
