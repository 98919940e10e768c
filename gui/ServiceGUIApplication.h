// The desktop window of a client that runs as a service.  This process keeps
// no hub connections, driver or control-channel server of its own: its
// configuration is the service's, over the control channel's socket
// (ChannelConfiguration), every window action is forwarded to the service ("EVT," with the
// payload's text form, or a toggle command), and once a second the service's
// client-state document is fetched and turned into hub and device records
// for the window.
//
// Lives in the desktop library because it shows the main window; the control
// library stays free of window code.  The application creator never makes it
// in the delivered program.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>

#include <tinyxml2.h>
#include <wx/app.h>

#include "core/Application.h"
#include "core/events/ConnectionEvent.h"
#include "core/events/DeviceEvent.h"
#include "core/events/EventBindings.h"
#include "core/sys/Mutex.h"
#include "core/sys/Thread.h"
#include "control/ChannelConfiguration.h"
#include "control/IPCPaths.h"

class ServiceGUIApplication : public wxApp, public Application {
public:
    ServiceGUIApplication();
    // For tests: the service's channel at other paths.
    explicit ServiceGUIApplication(const IPCPaths& paths);
    ~ServiceGUIApplication() override;

    bool OnInit() override;
    bool start();
    // The front end has no log file: its log lines go to standard error
    // rather than into the toolkit's error boxes, which a poll that logs
    // once a second would stack on the window.
    wxAppTraits* CreateTraits() override;

    Configuration& config() override { return config_; }
    wxString getConnectionIpAsString(uint16_t connectionId) override;
    wxString getSslPeerInfoString(uint16_t connectionId) override;

    void bindEventHandlers();
    void unbindEventHandlers();

    // One polled reply turned into queued ConnectionChanged and
    // DeviceChanged events (poll thread; public for tests).
    void processPolledState(const wxString& reply);
    static ConnectionEvent connectionFromXml(const tinyxml2::XMLElement& element);
    static DeviceEvent deviceFromXml(const tinyxml2::XMLElement& element);

    void handleAppExitRequest();

    // How the process ends (exit code); tests replace it.
    std::function<void(int)> endProcess;
    // Shows a message box (text, style); tests may replace it.
    std::function<void(const wxString&, long)> showBox;
    // Whether the poll thread runs (tests of start without polling).
    bool pollEnabled = true;

private:
    bool request(const wxString& text, wxString& answer, wxString& error);
    bool request(const wxString& text, wxString& answer);
    void send(const wxString& text);

    void statePollThreadRoutine();
    // Any thread but the poll thread: ends the poll thread and waits for it.
    void stopPolling();
    void pollFailed(const wxString& text);
    void onEndSession(wxCloseEvent& event);

    template <class T>
    void forwardPayload(wxThreadEvent& event);
    void onToggleAutoFind(wxThreadEvent& event);
    void onToggleAutoUseAll(wxThreadEvent& event);
    void onToggleReverseLookup(wxThreadEvent& event);
    void onToggleSSLReverseLookup(wxThreadEvent& event);
    void onListReverseClients(wxThreadEvent& event);
    void onAppExitRequest(wxThreadEvent& event);
    void onInstallUninstallService(wxThreadEvent& event);

    IPCPaths paths_;
    ChannelConfiguration config_{paths_};
    EventBindings<ServiceGUIApplication> bindings_{this, this};

    std::unique_ptr<Thread> pollThread;
    std::atomic<bool> pollStopping{false};
    Mutex pollMutex_;  // the poll thread waits under it for pollStopping
    std::condition_variable pollWake_;
    std::unique_ptr<tinyxml2::XMLDocument> previousStateDocument;
    wxString previousStateText;
    bool exiting_ = false;
};
