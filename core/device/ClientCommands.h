// The smaller device services of the client core: custom device events
// (hook settings, port power, events for the hub), port power cycles, debug
// mode with its log extract, custom and user commands, the lookup toggles
// and device renames.  Handlers run on the main thread; the power cycle's
// second half and the extract's pause wait on the device logic's
// DelayedPoster and come back as thread events or main-thread calls.
#pragma once

#include <string>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>

#include "core/events/EventBindings.h"
#include "core/events/ThreadEventId.h"

class Application;
class DeviceUseHost;
class DeviceUseService;

class ClientCommands {
public:
    struct Paths {
        wxString systemLog = "/var/log/syslog";
        wxString debugExtract = "/tmp/kestrelwire_driver.log";
    };

    ClientCommands(Application& application, DeviceUseHost& host, DeviceUseService& devices, wxEvtHandler* target,
                   Paths paths);
    ClientCommands(Application& application, DeviceUseHost& host, DeviceUseService& devices, wxEvtHandler* target)
        : ClientCommands(application, host, devices, target, Paths()) {}
    ~ClientCommands();
    ClientCommands(const ClientCommands&) = delete;
    ClientCommands& operator=(const ClientCommands&) = delete;

    void bindHandlers();
    void unbindHandlers();

    // A serial that may stand in a hook text: letters, digits, "._:-", not
    // starting with "-" (an empty one too).
    static bool isShellSafe(const wxString& text);
    // The lines of the log from a line holding "<ts>, 1" to the next one
    // holding "<ts>, 0" (each such range), as sed's range does.
    // Bytes in, bytes out: the log may hold any bytes.
    static std::string cutDebugLines(const std::string& log, const std::string& timestamp);

    void handleClientCommand(wxThreadEvent& event);
    void handleSetEventHook(wxThreadEvent& event);
    void handlePowerCyclePort(wxThreadEvent& event);
    void handleToggleDebugMode(wxThreadEvent& event);
    void handleExtractDebugLog(wxThreadEvent& event);
    void handleCustomCommand(wxThreadEvent& event);
    void handleUserCommand(wxThreadEvent& event);
    void handleToggleAutoFind(wxThreadEvent& event);
    void handleToggleReverseLookup(wxThreadEvent& event);
    void handleToggleSSLReverseLookup(wxThreadEvent& event);
    void handleAutoFindOff(wxThreadEvent& event);
    void handleRenameDevice(wxThreadEvent& event);

    const wxString& debugTimestamp() const { return debugTimestamp_; }

private:
    void toggleLookup(const char* key, bool def, std::initializer_list<const char*> services);
    void writeDebugExtract();

    Application& application_;
    DeviceUseHost& host_;
    DeviceUseService& devices_;
    Paths paths_;
    wxString debugTimestamp_;
    EventBindings<ClientCommands> bindings_;
};
