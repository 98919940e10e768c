// The configuration as every component reads and writes it: keys are paths
// ("/General/AutoFind"), values strings, numbers or booleans.  Two
// implementations: ConfigStore, the client core's own file, and
// ChannelConfiguration, the running service's configuration over the control
// channel (the desktop window of a service).  Callable from any thread.
#pragma once

#include <wx/string.h>

class Configuration {
public:
    virtual ~Configuration() = default;

    // Writes of strings and booleans are written to disk when they succeed;
    // configWriteInt only when flush is set.
    virtual bool configWriteString(const wxString& key, const wxString& value) = 0;
    virtual bool configWriteBool(const wxString& key, bool value) = 0;
    virtual bool configWriteInt(const wxString& key, int value, bool flush) = 0;
    // The reads give def (or false) where the key is absent or cannot be
    // read; see each implementation for the details.
    virtual bool configReadString(const wxString& key, wxString* out) = 0;
    virtual bool configReadStringDefault(const wxString& key, wxString* out, const wxString& def) = 0;
    virtual wxString configGetString(const wxString& key, const wxString& def) = 0;
    virtual bool configReadLong(const wxString& key, long* out, long def) = 0;
    virtual long configGetLong(const wxString& key, long def) = 0;
    virtual int configGetInt(const wxString& key, int def) = 0;
    virtual bool configGetBool(const wxString& key, bool def) = 0;
};
