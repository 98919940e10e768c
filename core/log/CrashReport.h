// The toolkit's assertion hook and the report written when the program
// crashes on a fatal signal.
#pragma once

#include <wx/string.h>

// Logs "assert:<file>,<line>,<function>,<condition>,<message>" at message
// level when that level is enabled; the program goes on.  Has the signature
// of the toolkit's assertion handler (wxSetAssertHandler).
void assertHandler(const wxString& file, int line, const wxString& func,
                   const wxString& cond, const wxString& msg);

// Installs the handler of the fatal signals (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT).  The handler writes the crash record with write(2) only
// (to the log file, the system log's socket when that is the log, and
// standard error), then the signal's default action ends the process:
// whatever lock the crashing thread held, the process never stays behind.
// Everything the record needs beyond the signal is prepared here and by the
// two calls below, outside signal context.
void installCrashHandler();

// The descriptor of the log file the record also goes to; -1 for none.  A
// sink that closes its descriptor withdraws it first (only its own).
void setCrashLogDescriptor(int fd);
void withdrawCrashLogDescriptor(int fd);
// A sink of the system log begins (true) or ends (false): while one is
// there, the record also goes to the system log.
void setCrashSystemLog(bool on);

// Writes the crash record of signal to every place above; async-signal-safe.
// The handler calls it; tests call it directly.
void reportCrash(int signal);
