// The client core: the application object behind the Application interface.
// It is not a toolkit application itself but the second base of the two
// toolkit application classes (ConsoleApplication, GUIApplication), which
// forward OnInit, the fatal-exception hook and the command-line hooks here.
//
// It owns the configuration store, the controller, the connection manager,
// the client driver and the control-channel server.  The start flags are
// settled once: the command line's in onCmdLineParsed, the administrator
// mode and hub naming from the configuration early in start, before any part
// that reads them is made.  start creates the parts in order
// and shutdown tears them down in order at the end of the exit chain:
//   AppExitRequest -> StopClientDriver (only with a driver) -> StopConnections
//   -> ConnectionsStopped -> ShutdownApplication -> shutdown.
// Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <memory>

#include <wx/event.h>
#include <wx/string.h>
#include <wx/timer.h>

#include "core/Application.h"
#include "core/ApplicationComponents.h"
#include "core/seams/ClientDriverSlot.h"
#include "core/config/CommandLineOptions.h"
#include "core/config/ConfigStore.h"
#include "core/device/DeviceUseHost.h"
#include "core/events/EventBindings.h"
#include "core/sys/SigTermRelay.h"

class wxAppConsole;
class wxCmdLineParser;
class ClientDriver;
class DeviceUseService;
class ClientCommands;

class LocalApplication : public Application, private DeviceUseHost {
public:
    // owner: the toolkit application object that contains this one; thread
    // events are queued to it and handlers are bound on it.
    LocalApplication(wxAppConsole* owner, ApplicationComponents components);
    ~LocalApplication() override;
    LocalApplication(const LocalApplication&) = delete;
    LocalApplication& operator=(const LocalApplication&) = delete;

    // The configuration file (the store, under its mutex).
    Configuration& config() override { return store_; }
    wxString getConnectionIpAsString(uint16_t connectionId) override;
    wxString getSslPeerInfoString(uint16_t connectionId) override;

    // Toolkit hooks, forwarded by the application classes.
    bool OnInitImpl();
    void initCmdLine(wxCmdLineParser& parser);
    bool onCmdLineParsed(wxCmdLineParser& parser);
    // A rejected command line: the start failed.
    void onCmdLineRejected();
    // End of the desktop session: the process ends at once with status 0.
    void onEndSession();

    // The ordered start-up; true when the client runs.
    bool start();
    // The ordered tear-down at the end of the exit chain.
    void shutdown();
    // True when the USB bridge cannot drive the kernel's controller and
    // this process does not run as root.
    bool needsRootRights();
    bool startIPCServer();
    void initAdminIfSet();
    void createLogTarget();
    // A yes/no question; wxYES or wxNO.  In daemon mode nobody can answer:
    // logged and taken as yes.
    int askQuestion(const wxString& text, long style) override;
    // Runs the program's own executable again with the original arguments
    // and waits until it ends.
    void relaunchSelf();

    // True once OnInitImpl ran (main tells a toolkit that could not start at
    // all from a start that ended on purpose).
    static bool initReached();

    wxAppConsole* owner() const { return owner_; }

    // ---- devices (main thread) ----
    // The hub and device lines of "LIST" (the control channel adds its own
    // head and tail).
    wxString listServersAndDevices();
    // "SERVER INFO" of the first hub with that name (letter case ignored);
    // empty when there is none.
    wxString describeServer(const wxString& serverName);
    // "DEVICE INFO" of one device; empty when there is no such device.
    wxString describeDevice(uint32_t address, uint16_t connectionId);
    // The client-state XML document ("GET CLIENT STATE").
    wxString buildClientStateXml();
    // The connection id of the first hub whose reported host name equals the
    // text ignoring case; -1 when none.
    int getConnectionIdByHostname(const wxString& hostname);
    // A hub connection matches the host and port (HubLayer::hasHubAt).
    bool hasHubAt(const wxString& host, int port);
    // Creates and starts the client driver when there is none; the failure
    // is told through responseOutputter.
    void loadClientDriver();
    // The device logic (use, stop, auto-use, hooks, passwords); null before
    // start and after shutdown.
    DeviceUseService* deviceUse() { return deviceUse_.get(); }

    // The driver pointer the hub layer reads afresh at every use, from its
    // own threads; null until the first use request creates the driver.
    // Owned; written on the main thread only.
    ClientDriverSlot clientDriver{nullptr};

protected:
    // The toolkit's own OnInit of the owning class (parses the command line).
    virtual bool runToolkitOnInit() = 0;

private:
    void releaseComponents();
    enum class InstanceState { NoneRunning, Answered, Unreachable };

    void runControlCommand();
    InstanceState findRunningInstance(wxString* answer);
    bool answerRunningInstance(const wxString& answer);
    bool startDaemon();
    void failStart();

    void bindEventHandlers();
    void unbindEventHandlers();
    void handleAppExitRequest(wxThreadEvent& event);
    void handleShutdownApplication(wxThreadEvent& event);
    void handleInstallUninstallService(wxThreadEvent& event);
    void onSigTerm();
    void onExitWatchdog(wxTimerEvent& event);

    // DeviceUseHost
    bool ensureClientDriver() override;
    bool hasClientDriver() override { return clientDriver.load() != nullptr; }
    bool adminOrDaemonMode() override { return startFlags_.adminMode || startFlags_.daemonMode; }
    int connectionCount() override;
    bool askPassword(const wxString& prompt, wxString* answer) override;
    bool deleteConfigEntry(const wxString& key) override;
    bool deleteConfigGroup(const wxString& group) override;
    wxString passwordKeyFile() override;
    void createDeviceLogic();

    wxString programPath() const;
    wxString programName() const;

    wxAppConsole* owner_;
    ApplicationComponents parts_;
    // The command line as parsed; its switches are copied once into
    // startFlags_, its values are read by the start-up only.
    CommandLineOptions options_;
    ConfigStore store_;
    std::unique_ptr<IPCServerInterface> ipcServer;
    std::unique_ptr<HubLayer> connectionManager;
    std::unique_ptr<DeviceUseService> deviceUse_;
    std::unique_ptr<ClientCommands> clientCommands_;
    wxTimer exitWatchdog_;
    EventBindings<LocalApplication> bindings_;  // the exit chain's handlers
    bool started_ = false;
    bool shutDown_ = false;
    SigTermRelay sigTerm_;
};
