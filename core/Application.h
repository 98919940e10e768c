// The interface through which every component reads and writes the
// configuration and asks about a hub connection, plus the process-wide flags
// the front ends share.  LocalApplication implements it over one
// configuration file guarded by one mutex.
#pragma once

#include <atomic>
#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

class Controller;

class Application : public wxObject {
public:
    ~Application() override = default;

    virtual bool configWriteString(const wxString& key, const wxString& value) = 0;
    virtual bool configWriteBool(const wxString& key, bool value) = 0;
    virtual bool configWriteInt(const wxString& key, int value, bool flush) = 0;
    virtual bool configReadString(const wxString& key, wxString* out) = 0;
    virtual bool configReadStringDefault(const wxString& key, wxString* out, const wxString& def) = 0;
    virtual wxString configGetString(const wxString& key, const wxString& def) = 0;
    virtual bool configReadLong(const wxString& key, long* out, long def) = 0;
    virtual long configGetLong(const wxString& key, long def) = 0;
    virtual int configGetInt(const wxString& key, int def) = 0;
    virtual bool configGetBool(const wxString& key, bool def) = 0;
    virtual wxString getConnectionIpAsString(uint16_t connectionId) = 0;
    virtual wxString getSslPeerInfoString(uint16_t connectionId) = 0;

    // Process-wide state, in declared order.
    bool qualifyByName = false;
    bool qualifyByInterface = false;
    bool debugMode = false;
    bool autoFind = true;
    bool startMinimized = false;
    bool isServiceFrontEnd = false;
    bool restartRequested = false;
    bool deleteConfigOnExit = false;
    Controller* controller = nullptr;
    bool restartSuppressed = false;

    // Set by -m or the user command "traceMsgs=on": the USB bridge logs every
    // driver message.  Read from worker threads.
    std::atomic<bool> traceMsgs{false};
};
