// The configuration of the running service, read and written over its
// control channel's socket: each call is one request ("CONFIG_READ_BOOL,key,
// default", "CONFIG_WRITE_STRING,key,value", ...).  Used by the desktop
// window of a client that runs as a service, which has no file of its own.
//
// A request that gets no answer reads as empty (0, false) and writes as
// failed.  Numbers are the answer's leading decimal number, read as every
// control-channel argument is (ipctext::leadingDecimal); configReadLong is
// true only when the whole answer is a number.
#pragma once

#include "control/IPCPaths.h"
#include "core/config/Configuration.h"

class ChannelConfiguration : public Configuration {
public:
    explicit ChannelConfiguration(const IPCPaths& paths) : paths_(paths) {}

    bool configWriteString(const wxString& key, const wxString& value) override;
    bool configWriteBool(const wxString& key, bool value) override;
    bool configWriteInt(const wxString& key, int value, bool flush) override;
    bool configReadString(const wxString& key, wxString* out) override;
    bool configReadStringDefault(const wxString& key, wxString* out, const wxString& def) override;
    wxString configGetString(const wxString& key, const wxString& def) override;
    bool configReadLong(const wxString& key, long* out, long def) override;
    long configGetLong(const wxString& key, long def) override;
    int configGetInt(const wxString& key, int def) override;
    bool configGetBool(const wxString& key, bool def) override;

private:
    bool request(const wxString& text, wxString& answer);

    const IPCPaths paths_;
};
