// What a start of the program settles once, before the parts that read it
// are made: the command line's switches and the settings read with the
// configuration at start.  The application fills it in its start-up; after
// that it is read only.
#pragma once

struct StartFlags {
    bool daemonMode = false;      // -n
    bool adminMode = false;       // -a, or the configuration's AdminMode
    bool preferIPv6 = false;      // -p
    bool autoFind = true;         // false after -e: the default of AutoFind
    bool startMinimized = false;  // -g
    // The desktop window of a client that runs as a service: this process
    // has no hub connections of its own.
    bool serviceFrontEnd = false;
    // How hubs are named in auto-use keys and lists (HubNamingSettings).
    bool qualifyByName = false;
    bool qualifyByInterface = false;
};
