// Detaching into a daemon, with its pid file "/var/run/<name>.pid" (resolved
// through the platform root, so tests can point it elsewhere).
#pragma once

#include <wx/string.h>

// The program's short invocation name: the last component of argv[0].
wxString programShortName(const char* argv0);

// The pid file of a daemon started under that name.
wxString daemonPidFilePath(const wxString& programName);

// Forks; the launching process ends as soon as the daemon has detached, with
// status 0 (non-zero when the daemon failed before that).  The child starts
// a new session, changes to "/", writes its pid file (when the pid-file
// folder exists) and puts standard input, output and error on /dev/null.
// True in the daemon; false (after a message on standard error) when the
// fork, the new session or the change of folder failed.
bool daemonize(const wxString& programName);

// Same, but the launching process keeps waiting, and standard input, output
// and error stay as they are, until finishDaemonStart reports how the
// daemon's start went: so start-up messages still reach the user and a
// daemon that cannot start makes the launcher end non-zero.
bool daemonizeDeferred(const wxString& programName);
// In the daemon after daemonizeDeferred: started puts the standard streams
// on /dev/null and lets the launcher end with status 0; otherwise the
// launcher ends with a non-zero status.  Once only; later calls do nothing.
void finishDaemonStart(bool started);

// Removes the pid file at the end of the daemon.  A missing file is no
// error; any other failure is written to standard error and gives false.
bool removeDaemonPidFile(const wxString& programName);
