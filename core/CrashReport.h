// The toolkit's assertion hook and the report written when the program
// crashes on a fatal signal.
#pragma once

#include <wx/string.h>

// Logs "assert:<file>,<line>,<function>,<condition>,<message>" at message
// level when that level is enabled; the program goes on.  Has the signature
// of the toolkit's assertion handler (wxSetAssertHandler).
void assertHandler(const wxString& file, int line, const wxString& func,
                   const wxString& cond, const wxString& msg);

// Writes the crash and a backtrace of at most 16 frames to the system log at
// error priority, then tells the user through responseOutputter.  Called
// from the toolkit's fatal-exception hook; the toolkit then aborts.
void reportCrash();
