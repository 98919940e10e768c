// The values of the command-line options, as the start-up code reads them.
#pragma once

#include <wx/string.h>

struct CommandLineOptions {
    bool helpRequested = false;   // -h
    wxString configFile;          // -c, absolute; "/data/data/qvclient.ini" on Android
    bool adminMode = false;       // -a
    wxString controlCommand;      // -t
    bool preferIPv6 = false;      // -p
    wxString language;            // -q, upper-cased
    bool autoFind = true;         // false after -e
    bool startMinimized = false;  // -g
    wxString redirectFile;        // -r
    wxString logTarget;           // -l (a path made absolute, or "OSEventLog");
                                  // "OSEventLog" by default with -n
    bool traceMsgs = false;       // -m
    bool daemonMode = false;      // -n
};
