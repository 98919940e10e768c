#include "core/LocalApplication.h"

#include <chrono>
#include <climits>
#include <csignal>
#include <string>
#include <syslog.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "core/payloads/AppExitRequestPayload.h"
#include "core/seams/ClientDriver.h"
#include "core/config/CommandLine.h"
#include "core/config/ConfigKeys.h"
#include "core/ConsoleController.h"
#include "core/seams/Controller.h"
#include "core/log/CrashReport.h"
#include "core/sys/Daemon.h"
#include "core/device/ClientCommands.h"
#include "core/device/DeviceUseService.h"
#include "core/ExitChain.h"
#include "core/log/FileCustomLog.h"
#include "core/text/Language.h"
#include "core/log/MemoryCustomLog.h"
#include "core/events/MessageBoxEvent.h"
#include "core/sys/Platform.h"
#include "core/sys/PlatformPaths.h"
#include "core/log/PosixEventLog.h"
#include "core/text/ProductInfo.h"
#include "core/log/ResponseOutputter.h"
#include "core/config/Settings.h"
#include "core/events/ThreadEvents.h"

namespace {

constexpr const char* kSystemLogTarget = "OSEventLog";
// Used both when the running instance gives no answer and when its answer starts with "ERROR".
constexpr int kExitStatusNoAnswer = 2;
// How long a start waits for another instance that holds the instance lock
// to answer (it may still be starting, or be on its way out).
constexpr std::chrono::seconds kInstanceWaitLimit{10};
constexpr std::chrono::milliseconds kInstanceRetryPause{100};
// The exit chain is bounded in every step; should a step still never report
// back, the core shuts down after this long anyway.
constexpr int kExitWatchdogMs = 30000;
// Both Bind and Unbind name this id, so other timers that share the owner as handler do not reach
// the watchdog's handler.
constexpr int kExitWatchdogTimerId = 29029;
// Message box style: error icon with an OK button.
constexpr long kErrorBoxStyle = 0x204;

// Set on entry to OnInitImpl and not cleared again, so it tells that initialisation was reached,
// not that it succeeded.
bool gInitReached = false;

void setExitCode(int code) { platformPaths().exitCode = code; }

}  // namespace

LocalApplication::LocalApplication(wxAppConsole* owner, ApplicationComponents components)
    : owner_(owner), parts_(std::move(components)), bindings_(this, owner) {
    setThreadEventTarget(owner_);
    wxSetAssertHandler(&assertHandler);
    // The end of the desktop session is bound by the desktop application
    // class: its event belongs to the window library.
    std::signal(SIGPIPE, SIG_IGN);
    // sigTerm_ installed the SIGTERM hook; its watcher starts with start().
    // The fatal signals get the program's own handler, not the toolkit's,
    // which formats and logs in signal context.
    installCrashHandler();
    exitWatchdog_.SetOwner(owner_, kExitWatchdogTimerId);
    owner_->Bind(wxEVT_TIMER, &LocalApplication::onExitWatchdog, this, kExitWatchdogTimerId);
}

// The tear-down order of the client core's parts: handlers first, then the
// control channel, the front end, the driver and the connection manager.
void LocalApplication::releaseComponents() {
    // The handlers go first so that no queued thread event reaches a part that is already deleted.
    // Each later step tests or resets its pointer, which lets the destructor repeat this after
    // shutdown().
    unbindEventHandlers();
    if (ipcServer) {
        ipcServer->stop();
        ipcServer.reset();
    }
    if (controller) {
        controller->stop();
        delete controller;
        controller = nullptr;
    }
    // The commands were built with a reference to the device service, so they must go before it.
    clientCommands_.reset();
    deviceUse_.reset();
    // The exchange clears the shared pointer before the delete runs, so a load made from then on
    // gives null and not a dying driver.
    delete clientDriver.exchange(nullptr);
    connectionManager.reset();
}

LocalApplication::~LocalApplication() {
    exitWatchdog_.Stop();
    owner_->Unbind(wxEVT_TIMER, &LocalApplication::onExitWatchdog, this, kExitWatchdogTimerId);
    // A start that failed half-way leaves its objects here.
    releaseComponents();
    store_.close();
    if (parts_.channel) parts_.channel->releaseInstanceLock();
    setThreadEventTarget(nullptr);
}

// ---------------------------------------------------------------------------
// Application

wxString LocalApplication::getConnectionIpAsString(uint16_t connectionId) {
    // The connection manager is created near the end of start() and released at shutdown. Outside
    // that time the answer is empty text.
    return connectionManager ? connectionManager->getConnectionIpAsString(connectionId) : wxString();
}

wxString LocalApplication::getSslPeerInfoString(uint16_t connectionId) {
    return connectionManager ? connectionManager->getSslPeerInfoString(connectionId) : wxString();
}

// ---------------------------------------------------------------------------
// Command line and initialisation

bool LocalApplication::initReached() { return gInitReached; }

void LocalApplication::initCmdLine(wxCmdLineParser& parser) { ::initCmdLine(parser); }

bool LocalApplication::onCmdLineParsed(wxCmdLineParser& parser) {
    ::onCmdLineParsed(parser, options_);
    startFlags_.daemonMode = options_.daemonMode;
    startFlags_.adminMode = options_.adminMode;
    startFlags_.preferIPv6 = options_.preferIPv6;
    startFlags_.autoFind = options_.autoFind;
    startFlags_.startMinimized = options_.startMinimized;
    traceMsgs = options_.traceMsgs;
    setResponseOutputMode(options_.redirectFile, options_.daemonMode);
    return true;
}

void LocalApplication::onCmdLineRejected() { setExitCode(kExitStatusStartFailed); }

// Ends the process at once with status 0: no destructors, no exit handlers and no exit chain run.
void LocalApplication::onEndSession() { ::_exit(0); }

wxString LocalApplication::programPath() const {
    return owner_->argc > 0 ? owner_->argv[0] : wxString("qvclient");
}

wxString LocalApplication::programName() const {
    return programShortName(programPath().utf8_str().data());
}

void LocalApplication::failStart() { setExitCode(kExitStatusStartFailed); }

bool LocalApplication::OnInitImpl() {
    gInitReached = true;
    // Until start-up chooses the sink, records go to standard error (never
    // to a window: nothing may pop up before the instance check).
    delete wxLog::SetActiveTarget(new wxLogStderr);

    if (!runToolkitOnInit()) return false;

    if (!options_.controlCommand.empty()) {
        runControlCommand();
        return false;
    }

    // A user who could not drive the USB bridge stops here, before taking
    // the instance lock (whose file would otherwise stay behind as theirs).
    if (needsRootRights()) {
        responseOutputter("Please run with sudo");
        failStart();
        return false;
    }

    wxString answer;
    switch (findRunningInstance(&answer)) {
    case InstanceState::NoneRunning:
        break;
    case InstanceState::Answered:
        return answerRunningInstance(answer);
    case InstanceState::Unreachable:
        responseOutputter(wxString::Format("%s cannot be started", kProductTitle));
        failStart();
        return false;
    }

    if (startFlags_.daemonMode) return startDaemon();
    if (!start()) {
        failStart();
        return false;
    }
    return true;
}

void LocalApplication::runControlCommand() {
    wxString answer, error;
    if (!parts_.channel || !parts_.channel->request(options_.controlCommand, answer, error)) {
        responseOutputter(error);
        setExitCode(kExitStatusNoAnswer);
        return;
    }
    responseOutputter(answer);
    if (answer.StartsWith("FAILED"))
        setExitCode(1);
    else if (answer.StartsWith("ERROR"))
        setExitCode(kExitStatusNoAnswer);
}

// The instance lock decides; the probe only tells which kind of instance
// holds it.  An instance that holds the lock but does not answer yet is
// still starting (or ending): it is given a bounded time.
LocalApplication::InstanceState LocalApplication::findRunningInstance(wxString* answer) {
    // Without a channel there is no lock to ask, so the start goes on as the sole instance.
    if (!parts_.channel) return InstanceState::NoneRunning;
    const auto deadline = std::chrono::steady_clock::now() + kInstanceWaitLimit;
    for (;;) {
        // The lock is tried again in every round, so this process takes over as soon as the other
        // instance ends. An unusable lock file stops the wait at once, since waiting would not
        // settle who runs.
        switch (parts_.channel->acquireInstanceLock()) {
        case InstanceChannel::LockResult::Acquired:
            return InstanceState::NoneRunning;
        case InstanceChannel::LockResult::Unusable:
            return InstanceState::Unreachable;
        case InstanceChannel::LockResult::HeldElsewhere:
            break;
        }
        wxString error;
        if (parts_.channel->request("IS SERVICE", *answer, error)) return InstanceState::Answered;
        // Checked after the request, so at least one probe is made. With a limit of 10 s and
        // pauses of 100 ms there are about 100 rounds at most, fewer when the requests themselves
        // take time.
        if (std::chrono::steady_clock::now() >= deadline) {
            wxLogError("Another instance holds the instance lock but does not answer: %s", error);
            return InstanceState::Unreachable;
        }
        std::this_thread::sleep_for(kInstanceRetryPause);
    }
}

bool LocalApplication::answerRunningInstance(const wxString& answer) {
    if (startFlags_.daemonMode) {
        wxLogError("An instance of %s service is already running!", kProductTitle);
        failStart();
        return false;
    }
    if (answer == "TRUE") {
        responseOutputter(wxString::Format(
            "%s is currently running as a service, run:\n\n%s -t \"HELP\"\n\non the command line for help.",
            kProductTitle, programPath()));
        return false;
    }
    if (!startFlags_.startMinimized) {
        wxString ignored, error;
        if (!parts_.channel->request("SHOW", ignored, error))
            wxLogWarning("The running instance was not brought forward: %s", error);
    }
    return false;
}

// The launcher waits until the daemon has started (or failed), so its
// start-up messages still reach the user and a failure ends it non-zero.
bool LocalApplication::startDaemon() {
    if (!daemonizeDeferred(programName())) {
        failStart();
        return false;
    }
    const bool ok = start();
    if (!ok) {
        // Removed before the launcher is told of the failure, so no pid file is left behind when
        // the user sees the result.
        removeDaemonPidFile(programName());
        failStart();
    }
    // Called for both outcomes, as the launcher is still waiting for one of them.
    finishDaemonStart(ok);
    return ok;
}

// ---------------------------------------------------------------------------
// Start-up

bool LocalApplication::needsRootRights() {
    return parts_.driver && parts_.driver->lacksControllerAccess() && platform().effectiveUser() != 0;
}

void LocalApplication::createLogTarget() {
    CustomLog* sink = nullptr;
    const wxString& logTarget = options_.logTarget;
    if (logTarget == kSystemLogTarget)
        sink = new PosixEventLog(owner_);
    else if (!logTarget.empty())
        sink = new FileCustomLog(logTarget, owner_);
    else if (startFlags_.daemonMode)
        sink = new PosixEventLog(owner_);
    else
        sink = new MemoryCustomLog(owner_);
    delete wxLog::SetActiveTarget(sink);
}

void LocalApplication::initAdminIfSet() {
    if (!startFlags_.adminMode)
        startFlags_.adminMode = store_.configGetBool(configkeys::AdminMode, configkeys::AdminModeDefault);
    if (startFlags_.adminMode) wxLogMessage("Administrator mode");
}

bool LocalApplication::startIPCServer() {
    if (!parts_.channel) return false;
    ipcServer = parts_.channel->createServer(*this, startFlags_.daemonMode);
    if (ipcServer && ipcServer->start()) {
        wxLogMessage("IPC available at %s", platformPaths().ipcPath);
        return true;
    }
    if (ipcServer) ipcServer->stop();
    ipcServer.reset();
    return false;
}

bool LocalApplication::start() {
    // SIGTERM from here on becomes an exit request on the main thread.
    sigTerm_.startWatching([this] { owner_->CallAfter([this] { onSigTerm(); }); });

    bindEventHandlers();
    createLogTarget();
    wxLogMessage("%s %s starting (Compiled: %s %s)", kProductTitle, kProductVersion, __DATE__, __TIME__);
    if (platformPaths().isAndroid == 1) {
        wxLogMessage("Android detected");
    } else {
        KernelIdentity kernel;
        if (platform().kernelIdentity(&kernel))
            wxLogMessage("Client OS is %s %s %s", kernel.sysname, kernel.release, kernel.machine);
    }

    store_.setConfigFile(options_.configFile);
    store_.initializeAndLoadConfig();

    setLanguageCode(!options_.language.empty()
                        ? options_.language
                        : store_.configGetString(configkeys::Language, configkeys::LanguageDefault));
    if (!startFlags_.autoFind) store_.configWriteBool(configkeys::AutoFind, false);
    initAdminIfSet();

    bool ok = !options_.helpRequested;
    if (needsRootRights()) {
        responseOutputter("Please run with sudo");
        ok = false;
    }

    if (parts_.driver && parts_.driver->shouldPreloadClientDriver() &&
        !parts_.driver->preloadClientDriver(*this)) {
        const wxString detail = parts_.driver->getPreloadClientDriverError();
        if (!detail.empty()) responseOutputter(detail);
        wxLogError("Error preloading client driver, %s", detail);
        return false;
    }
    if (!ok) return false;

    HubNamingSettings naming;
    naming.load(store_);
    startFlags_.qualifyByName = naming.qualifyByName;
    startFlags_.qualifyByInterface = naming.qualifyByInterface;

    const bool channelUp = startIPCServer();
    if (startFlags_.daemonMode) {
        if (!channelUp) {
            responseOutputter(wxString::Format("%s cannot be started", kProductTitle));
            wxLogError("%s cannot be started", kProductTitle);
            return false;
        }
        controller = new ConsoleController(options_.logTarget, this, startFlags_.adminMode, owner_);
        wxLogMessage("%s is running as a service", kProductTitle);
    } else {
        std::unique_ptr<Controller> desktop;
        if (parts_.createDesktopController)
            desktop = parts_.createDesktopController(options_.logTarget, *this, startFlags_.adminMode);
        if (!desktop) {
            const wxString text = wxString::Format(
                "%s cannot show its window without a display; start it with -n to run it as a daemon",
                kProductTitle);
            responseOutputter(text);
            wxLogError("%s", text);
            return false;
        }
        controller = desktop.release();
    }

    createDeviceLogic();
    if (parts_.createHubLayer) connectionManager = parts_.createHubLayer(*this, clientDriver);
    controller->start();
    started_ = true;
    return true;
}

// ---------------------------------------------------------------------------
// Thread events of the exit chain

void LocalApplication::bindEventHandlers() {
    // Binding twice would run each handler twice for one event.
    if (!bindings_.empty()) return;
    bindings_.add(ThreadEventId::AppExitRequest, &LocalApplication::handleAppExitRequest);
    bindings_.add(ThreadEventId::ShutdownApplication, &LocalApplication::handleShutdownApplication);
    bindings_.add(ThreadEventId::InstallUninstallService, &LocalApplication::handleInstallUninstallService);
}

void LocalApplication::unbindEventHandlers() { bindings_.clear(); }

// Runs on the main thread, queued there by the signal watcher. The line goes to the system log as
// well, since the chosen sink may be a file or memory. The request asks for no confirmation, so
// devices in use do not delay the exit.
void LocalApplication::onSigTerm() {
    platform().writeSystemLog(LOG_INFO, "Caught SIGTERM, shutting down client");
    wxLogMessage("Caught SIGTERM, shutting down client");
    postThreadEvent(ThreadEventId::AppExitRequest, AppExitRequestPayload(false));
}

int LocalApplication::askQuestion(const wxString& text, long style) {
    if (startFlags_.daemonMode || !parts_.askDesktopQuestion) {
        wxLogMessage("%s -> defaulting to YES because client is running as a service", text);
        return wxYES;
    }
    return parts_.askDesktopQuestion(text, kProductTitle, style | wxYES_NO);
}

void LocalApplication::handleAppExitRequest(wxThreadEvent& event) {
    const auto* request = takePayload<AppExitRequestPayload>(event);
    if (!request) return;
    if (exitChainActive()) return;  // already on the way out
    ClientDriver* driver = clientDriver.load();
    // The question is asked only if the request wants it and at least one device is in use. Any
    // answer but yes leaves the client running, with nothing changed.
    if (request->confirmIfInUse && driver && driver->getDevicesInUseCount() != 0) {
        if (askQuestion(getLanguageString("QUIT_WHILE_USING_MSG"), wxICON_EXCLAMATION | wxNO_DEFAULT) != wxYES)
            return;
    }
    // The chain is marked active before its first event is posted, since ShutdownApplication is
    // ignored while it is not.
    beginExitChain();
    exitWatchdog_.StartOnce(kExitWatchdogMs);
    // With a driver, the chain starts by stopping it; without one, that link would have no one to
    // carry it on, so the chain starts at the connections.
    if (driver)
        postThreadEvent(ThreadEventId::StopClientDriver);
    else
        postThreadEvent(ThreadEventId::StopConnections);
}

void LocalApplication::handleShutdownApplication(wxThreadEvent&) {
    // Ignoring a stray event keeps the client from closing when its connections end for another
    // reason than an exit request.
    if (!exitChainActive()) {
        wxLogWarning("ShutdownApplication outside an exit request ignored");
        return;
    }
    shutdown();
}

void LocalApplication::handleInstallUninstallService(wxThreadEvent&) {
    ClientDriver* driver = clientDriver.load();
    if (driver && driver->getDevicesInUseCount() != 0) {
        postThreadEvent(ThreadEventId::DisplaySingleMessageBox,
                        MessageBoxEvent(getLanguageString("INSTALL_SERVICE_BUSY_USING_MSG"), kErrorBoxStyle));
        return;
    }
    // Takes precedence over restartRequested in shutdown(), so this exit does not start a new copy
    // of the client.
    restartSuppressed = true;
    postThreadEvent(ThreadEventId::AppExitRequest, AppExitRequestPayload(false));
}

void LocalApplication::onExitWatchdog(wxTimerEvent&) {
    // A timer event may already be queued when shutdown() stops the timer.
    if (shutDown_) return;
    wxLogError("The connections did not stop within %d seconds; shutting down anyway", kExitWatchdogMs / 1000);
    shutdown();
}

// ---------------------------------------------------------------------------
// Shutdown

void LocalApplication::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    exitWatchdog_.Stop();

    releaseComponents();
    store_.flush();
    owner_->ExitMainLoop();
    store_.close(deleteConfigOnExit);
    if (parts_.channel) parts_.channel->releaseInstanceLock();

    // The pid file goes before a relaunch, so that a new daemon's own file
    // is not the one removed.
    if (startFlags_.daemonMode) removeDaemonPidFile(programName());
    if (restartRequested && !restartSuppressed) relaunchSelf();
    wxLogMessage("%s stopped", kProductTitle);
}

void LocalApplication::relaunchSelf() {
    char path[512];
    // readlink adds no terminator, so one byte of the buffer is kept free for it.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        wxLogError("Restart failed: the program's own path cannot be read");
        return;
    }
    path[n] = '\0';
    // The resolved path replaces the name the program was started with, so the restart depends on
    // neither PATH nor the working folder. The other arguments are passed on, so a client started
    // with -n starts as a daemon again.
    std::vector<std::string> args{path};
    for (int i = 1; i < owner_->argc; ++i) args.emplace_back(owner_->argv[i].utf8_str().data());
    wxLogMessage("Restarting %s", wxString::FromUTF8(path));
    // The new instance runs on its own; this one ends as soon as it is started.
    if (platform().startProgram(args) != 0) wxLogError("Restart failed: %s", wxSysErrorMsg(errno));
}

// ---------------------------------------------------------------------------
// Devices

void LocalApplication::createDeviceLogic() {
    // The device service comes first because the commands take a reference to it.
    deviceUse_ = std::make_unique<DeviceUseService>(*this, static_cast<DeviceUseHost&>(*this), owner_);
    deviceUse_->bindHandlers();
    clientCommands_ = std::make_unique<ClientCommands>(*this, static_cast<DeviceUseHost&>(*this), *deviceUse_, owner_);
    clientCommands_->bindHandlers();
}

wxString LocalApplication::listServersAndDevices() {
    return deviceUse_ ? deviceUse_->listServersAndDevices() : wxString();
}

wxString LocalApplication::describeServer(const wxString& serverName) {
    return deviceUse_ ? deviceUse_->describeServer(serverName) : wxString();
}

wxString LocalApplication::describeDevice(uint32_t address, uint16_t connectionId) {
    return deviceUse_ ? deviceUse_->describeDevice(address, connectionId) : wxString();
}

wxString LocalApplication::buildClientStateXml() {
    // Without the service the caller still gets a well-formed document with an empty root element.
    return deviceUse_ ? deviceUse_->buildClientStateXml() : wxString("<state/>\n");
}

bool LocalApplication::hasHubAt(const wxString& host, int port) {
    return connectionManager && connectionManager->hasHubAt(host, port);
}

int LocalApplication::getConnectionIdByHostname(const wxString& hostname) {
    // -1 stands for no connection while the service does not exist; 0 could be taken for an id.
    return deviceUse_ ? deviceUse_->getConnectionIdByHostname(hostname) : -1;
}

void LocalApplication::loadClientDriver() {
    if (clientDriver.load()) return;
    if (parts_.driver) clientDriver = parts_.driver->createClientDriver(*this, startFlags_.daemonMode);
    ClientDriver* driver = clientDriver.load();
    if (driver && driver->start()) return;
    delete clientDriver.exchange(nullptr);
    responseOutputter(wxString::Format(
        "The %s drivers could not be loaded.\n\nTry rebooting your machine and running %s again.", kProductTitle,
        kProductTitle));
}

bool LocalApplication::ensureClientDriver() {
    // loadClientDriver() returns nothing, so success is read from the pointer it leaves behind.
    loadClientDriver();
    return clientDriver.load() != nullptr;
}

int LocalApplication::connectionCount() { return connectionManager ? connectionManager->getConnectionCount() : 0; }

bool LocalApplication::askPassword(const wxString& prompt, wxString* answer) {
    if (startFlags_.daemonMode || !parts_.askDesktopPassword) {
        wxLogMessage("No one can answer the password prompt \"%s\" while running as a service", prompt);
        return false;
    }
    return parts_.askDesktopPassword(prompt, kProductTitle, answer);
}

bool LocalApplication::deleteConfigEntry(const wxString& key) { return store_.deleteEntry(key, false); }

bool LocalApplication::deleteConfigGroup(const wxString& group) { return store_.deleteGroup(group, true); }

wxString LocalApplication::passwordKeyFile() {
    const wxString file = store_.getWritableFile();
    return file.empty() ? wxString() : file + ".pwkey";
}
