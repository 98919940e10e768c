// The client core's device logic: every hub's record and device list, the
// state outputs over them, use and stop requests with their hooks, the bind
// and unbind results, auto-use rules and saved device passwords.
//
// LocalApplication owns one and exposes the operations the front ends and
// the control channel need; the handlers are bound on the thread-event
// target (the application object) by bindHandlers and run on the main
// thread.  Hook commands run on workers (HookRunner) and delays wait on one
// thread (DelayedPoster); both only post back to the main thread.
//
// What is kept about each device's use (a deferred bind, a take-back by
// the hub, a saved password sent, a stop asked for, quick releases and a
// timed use on its way) is one DeviceUse entry per device, in uses_.
//
// Locks: connectionStateMutex (re-entrant, always through a scoped locker)
// guards connectionStates; configuration access inside it takes the
// configuration mutex afterwards, never the other way round.  The use table
// has its own mutex, taken last and held only while an entry is read or
// changed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>

#include "core/device/AutoUseKeys.h"
#include "core/events/BindAckEvent.h"
#include "core/device/ConnectionState.h"
#include "core/sys/DelayedPoster.h"
#include "core/device/DevicePasswords.h"
#include "core/device/DeviceUse.h"
#include "core/device/HookRunner.h"
#include "core/sys/Mutex.h"
#include "core/events/EventBindings.h"
#include "core/events/ThreadEventId.h"

class Application;
class DeviceUseHost;
class ToggleAutoUsePayload;

class DeviceUseService {
public:
    DeviceUseService(Application& application, DeviceUseHost& host, wxEvtHandler* target);
    ~DeviceUseService();
    DeviceUseService(const DeviceUseService&) = delete;
    DeviceUseService& operator=(const DeviceUseService&) = delete;

    void bindHandlers();
    void unbindHandlers();

    // ---- state outputs (main thread) ----
    wxString listServersAndDevices();
    wxString describeServer(const wxString& serverName);
    wxString describeDevice(uint32_t address, uint16_t connectionId);
    wxString buildClientStateXml();
    int getConnectionIdByHostname(const wxString& hostname);

    // ---- operations other parts use ----
    wxString qualifiedServerName(const wxString& serverName, const wxString& serverSerial,
                                 const wxString& interfaceName) const;
    // Reads the key; writes "0" when it read "1", else "1"; returns what it wrote.
    wxString toggleConfigValue(const wxString& key);
    void turnOffAutoUseForDevice(const wxString& serverSerial, const wxString& serverName,
                                 const wxString& interfaceName, uint16_t idProduct, uint16_t idVendor,
                                 uint32_t address);
    // A use request that carries a password (the control channel's
    // "USE,<address>,<password>"): the client driver and the before-bind
    // hooks as for UseDevice, then the hub layer sends the password form.
    void useDeviceWithPassword(uint32_t address, uint16_t connectionId, const wxString& password);
    // UseDevice for the device after `seconds` (0: posted at once).
    void startDelayedUse(uint32_t address, uint16_t connectionId, int seconds);
    void postDeviceAutoUseToggle(uint32_t address, uint16_t connectionId, ThreadEventId eventId);
    // Runs the most specific configured command of the hook for the device;
    // `then` runs once it has ended (at once when none is configured).
    // False when no key of the hook exists.
    bool runDeviceHook(const wxString& hookName, const DeviceEvent& device, std::function<void()> then);

    DevicePasswords& passwords() { return passwords_; }
    HookRunner& hooks() { return hooks_; }
    DelayedPoster& delays() { return delays_; }
    RecursiveMutex& stateMutex() QV_RETURN_CAPABILITY(connectionStateMutex) { return connectionStateMutex; }
    // With connectionStateMutex held: the entry of a connection, or nullptr.
    ConnectionState* findState(uint16_t connectionId) QV_REQUIRES(connectionStateMutex);
    // With connectionStateMutex held: the first record of that device.
    DeviceEvent* findDevice(uint32_t address, uint16_t connectionId) QV_REQUIRES(connectionStateMutex);
    // The qualified name of a connection's hub; empty without its record.
    wxString qualifiedNameOf(uint16_t connectionId);

    // What is kept about the use of one device (an empty entry when nothing is).
    DeviceUse useOf(uint32_t address, uint16_t connectionId) const { return uses_.get(address, connectionId); }
    // A release that nobody here asked for and that comes this soon after
    // its bind is a bounce; after this many bounces in a row a device is no
    // longer used automatically (until its hub connection starts again).
    static constexpr std::chrono::seconds QuickReleaseWindow{10};
    static constexpr unsigned MaxQuickReleases = 3;

    // The clock that times a use from its bind to its release; tests give
    // their own.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    void setClock(Clock clock) { clock_ = std::move(clock); }

    // ---- thread-event handlers ----
    void handleConnectionEvent(wxThreadEvent& event);
    void handleDeviceEvent(wxThreadEvent& event);
    void handleUseDevice(wxThreadEvent& event);
    void handleStopUsingDevice(wxThreadEvent& event);
    void onBindAck(wxThreadEvent& event);
    void handleUnbindAck(wxThreadEvent& event);
    void handlePendingBindDevice(wxThreadEvent& event);
    void handleStopUsingAll(wxThreadEvent& event);
    void handleStopUsingAllLocal(wxThreadEvent& event);
    void handleToggleAutoUseAll(wxThreadEvent& event);
    void handleToggleAutoUseHub(wxThreadEvent& event);
    void handleToggleAutoUseDevicePort(wxThreadEvent& event);
    void handleToggleAutoUseDevice(wxThreadEvent& event);
    void handleToggleAutoUsePort(wxThreadEvent& event);
    void handleToggleAutoUseDevicePortAtAddress(wxThreadEvent& event);
    void handleToggleAutoUseDeviceAtAddress(wxThreadEvent& event);
    void handleToggleAutoUsePortAtAddress(wxThreadEvent& event);
    void handleToggleAutoUseHubByName(wxThreadEvent& event);
    void forwardIgnoreDevice(wxThreadEvent& event);
    void handleClearAutoUse(wxThreadEvent& event);
    void handleSaveDevicePassword(wxThreadEvent& event);
    void handleGetPassword(wxThreadEvent& event);

private:
    // The road of every use request: driver, before-bind hooks, then perform.
    void beginUse(uint32_t address, uint16_t connectionId, std::function<void()> perform);

    void handleBindAckSucceeded(uint32_t address, uint16_t connectionId);
    void handleBindAckFailed(uint32_t address, uint16_t connectionId, BindAckStatus status);
    // What a failed bind did to the device's automatic use.
    struct BindFailure {
        DeviceRules rules;  // the device's rules as they were read
        wxString product;   // of the device's record ("" without one)
        wxString host;      // of its hub's record
        bool retrying = false;  // an automatic use comes again after the retry delay
    };
    BindFailure applyBindFailureToAutoUse(uint32_t address, uint16_t connectionId, BindAckStatus status,
                                          bool haveSavedPassword);
    // What the user is told of a failed bind (or the saved password sent).
    void tellBindFailure(uint32_t address, uint16_t connectionId, BindAckStatus status, const BindFailure& failure,
                         const wxString& savedPassword);
    // The saved password to offer for a password status: "" when there is
    // none, and when the one sent with this use request was refused.
    wxString savedPasswordToOffer(uint32_t address, uint16_t connectionId, BindAckStatus status);
    // A present, free device that a rule covers: used now, after a pause, or
    // no more when it kept bouncing.
    void autoUseFreeDevice(uint32_t address, uint16_t connectionId);
    // The common last step of every automatic use: the auto-use delay.
    void startUse(uint32_t address, uint16_t connectionId);
    // "/General/AutoUseDelaySec"; below 0 (or no number) means 0, at once.
    int autoUseDelaySeconds();
    // "/General/RetryAutoUseDelaySec"; 0, below 0 or no number means 2.
    int retryDelaySeconds();
    void toggleDeviceLevelRule(const ToggleAutoUsePayload& payload, int which);
    DeviceRuleKeys rulesKeysOf(const ConnectionEvent& hub, const DeviceEvent& device) const;
    // Clears one mark of the device's entry; true when it was set.
    bool takeMark(uint32_t address, uint16_t connectionId, bool DeviceUse::*mark);
    void requestStop(uint32_t address, uint16_t connectionId);

    Application& application_;
    DeviceUseHost& host_;

    RecursiveMutex connectionStateMutex;
    ConnectionStateMap connectionStates QV_GUARDED_BY(connectionStateMutex);
    DevicePasswords passwords_;
    DeviceUses uses_;
    Clock clock_ = [] { return std::chrono::steady_clock::now(); };
    EventBindings<DeviceUseService> bindings_;
    HookRunner hooks_;
    DelayedPoster delays_;  // last: its thread stops first
};
