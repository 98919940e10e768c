// What the client core's device logic (DeviceUseService) asks of the
// application object that owns it.  LocalApplication implements it; tests
// give their own.  Main thread only.
#pragma once

#include <wx/string.h>

class DeviceUseHost {
public:
    virtual ~DeviceUseHost() = default;

    // Creates and starts the client driver when there is none; the failure
    // is reported to the user.  True when a driver runs afterwards.
    virtual bool ensureClientDriver() = 0;
    virtual bool hasClientDriver() = 0;
    // A stop request for a device this client does not use goes on only in
    // administrator or daemon mode.
    virtual bool adminOrDaemonMode() = 0;
    // The number of hub connections the connection manager holds.
    virtual int connectionCount() = 0;
    // A yes/no question (wxYES or wxNO).
    virtual int askQuestion(const wxString& text, long style) = 0;
    // Asks the user for a password (a key password for TLS); false when
    // nobody can answer (no window) or the user cancelled.
    virtual bool askPassword(const wxString& prompt, wxString* answer) = 0;
    // Configuration access beyond the Configuration interface.
    virtual bool deleteConfigEntry(const wxString& key) = 0;
    virtual bool deleteConfigGroup(const wxString& group) = 0;
    // The file that holds the key protecting saved device passwords (never
    // the configuration file itself); empty when none can be had.
    virtual wxString passwordKeyFile() = 0;
};
