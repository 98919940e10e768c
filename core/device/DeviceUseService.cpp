#include "core/device/DeviceUseService.h"

#include <algorithm>
#include <utility>

#include <wx/log.h>

#include "core/payloads/AddressConnIdStringPayload.h"
#include "core/Application.h"
#include "core/events/BindAckEvent.h"
#include "core/payloads/ClearAutoUsePayload.h"
#include "core/config/ConfigKeys.h"
#include "core/events/ConnectionStateValue.h"
#include "core/device/DeviceUseHost.h"
#include "core/payloads/GetPasswordPayload.h"
#include "core/payloads/IgnoreDevicePayload.h"
#include "core/text/Language.h"
#include "core/events/MessageBoxEvent.h"
#include "core/payloads/QualifiedAddressPayload.h"
#include "core/payloads/RequestDevicePasswordPayload.h"
#include "core/device/StateOutputs.h"
#include "core/payloads/StringPayload.h"
#include "core/events/ThreadEvents.h"
#include "core/payloads/ToggleAutoUsePayload.h"
#include "core/events/UnbindAckEvent.h"
#include "core/text/Helpers.h"

namespace {

constexpr long kErrorStyle = 0x204;
constexpr int kKickedOffDelaySeconds = 3;
constexpr int kDefaultRetryDelaySeconds = 2;

using Lock = RecursiveMutexLock;

// A language text with its "%s" places filled in order; the values are
// inserted as they are (never read as a format).
wxString fillPlaces(const wxString& text, std::initializer_list<wxString> values) {
    wxString out;
    auto value = values.begin();
    for (size_t i = 0; i < text.length(); ++i) {
        if (text[i] == '%' && i + 1 < text.length() && text[i + 1] == 's') {
            if (value != values.end()) out << *value++;
            ++i;
        } else {
            out << text[i];
        }
    }
    return out;
}

// A decimal number at the start of the text (after blanks); 0 without one.
int leadingInt(const wxString& text) {
    long v = 0;
    wxString digits;
    size_t i = 0;
    while (i < text.length() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.length() && (text[i] == '-' || text[i] == '+')) digits << text[i++];
    while (i < text.length() && text[i] >= '0' && text[i] <= '9' && digits.length() < 10) digits << text[i++];
    if (!digits.ToLong(&v)) return 0;
    return static_cast<int>(v);
}

bool usedByThisClient(const DeviceEvent& d) { return d.connectionUUID == d.boundConnectionUUID; }

void postMessageBox(const wxString& text, long style) {
    postThreadEvent(ThreadEventId::DisplayCoalescableMessageBox, MessageBoxEvent(text, style));
}

}  // namespace

DeviceUseService::DeviceUseService(Application& application, DeviceUseHost& host, wxEvtHandler* target)
    : application_(application),
      host_(host),
      passwords_(application, host.passwordKeyFile(),
                 [this](uint32_t address, uint16_t connectionId) {
                     const wxString hub = qualifiedNameOf(connectionId);
                     return hub.empty() ? wxString() : hub + wxString::Format(".%u", address);
                 }),
      bindings_(this, target),
      hooks_(target) {}

DeviceUseService::~DeviceUseService() { unbindHandlers(); }

void DeviceUseService::bindHandlers() {
    if (!bindings_.empty()) return;
    using Id = ThreadEventId;
    using S = DeviceUseService;
    bindings_.add(Id::ConnectionChanged, &S::handleConnectionEvent);
    bindings_.add(Id::DeviceChanged, &S::handleDeviceEvent);
    bindings_.add(Id::UseDevice, &S::handleUseDevice);
    bindings_.add(Id::StopUsingDevice, &S::handleStopUsingDevice);
    bindings_.add(Id::BindAck, &S::onBindAck);
    bindings_.add(Id::UnbindAck, &S::handleUnbindAck);
    bindings_.add(Id::PendingBindDevice, &S::handlePendingBindDevice);
    bindings_.add(Id::StopUsingAll, &S::handleStopUsingAll);
    bindings_.add(Id::StopUsingAllLocal, &S::handleStopUsingAllLocal);
    bindings_.add(Id::ToggleAutoUseAll, &S::handleToggleAutoUseAll);
    bindings_.add(Id::ToggleAutoUseHub, &S::handleToggleAutoUseHub);
    bindings_.add(Id::ToggleAutoUseDevicePort, &S::handleToggleAutoUseDevicePort);
    bindings_.add(Id::ToggleAutoUseDevice, &S::handleToggleAutoUseDevice);
    bindings_.add(Id::ToggleAutoUsePort, &S::handleToggleAutoUsePort);
    bindings_.add(Id::ToggleAutoUseDevicePortAtAddress, &S::handleToggleAutoUseDevicePortAtAddress);
    bindings_.add(Id::ToggleAutoUseDeviceAtAddress, &S::handleToggleAutoUseDeviceAtAddress);
    bindings_.add(Id::ToggleAutoUsePortAtAddress, &S::handleToggleAutoUsePortAtAddress);
    bindings_.add(Id::ToggleAutoUseHubByName, &S::handleToggleAutoUseHubByName);
    bindings_.add(Id::IgnoreDevice, &S::forwardIgnoreDevice);
    bindings_.add(Id::ClearAutoUse, &S::handleClearAutoUse);
    bindings_.add(Id::SaveDevicePassword, &S::handleSaveDevicePassword);
    bindings_.add(Id::GetPassword, &S::handleGetPassword);
}

void DeviceUseService::unbindHandlers() { bindings_.clear(); }

// ---------------------------------------------------------------------------
// Records and outputs

ConnectionState* DeviceUseService::findState(uint16_t connectionId) {
    const auto it = connectionStates.find(connectionId);
    return it == connectionStates.end() ? nullptr : it->second.get();
}

DeviceEvent* DeviceUseService::findDevice(uint32_t address, uint16_t connectionId) {
    ConnectionState* state = findState(connectionId);
    if (!state) return nullptr;
    for (DeviceEvent& d : state->devices)
        if (d.address == address && d.connectionId == connectionId) return &d;
    return nullptr;
}

wxString DeviceUseService::qualifiedServerName(const wxString& serverName, const wxString& serverSerial,
                                               const wxString& interfaceName) const {
    return ::qualifiedServerName(serverName, serverSerial, interfaceName, application_.startFlags().qualifyByName,
                                 application_.startFlags().qualifyByInterface);
}

wxString DeviceUseService::qualifiedNameOf(uint16_t connectionId) {
    Lock lock(connectionStateMutex);
    ConnectionState* state = findState(connectionId);
    if (!state || !state->connectionEvent) return wxString();
    const ConnectionEvent& hub = *state->connectionEvent;
    const wxString unqualified = application_.startFlags().qualifyByName ? hub.serverName : hub.serverSerial;
    if (unqualified.empty()) return wxString();
    return qualifiedServerName(hub.serverName, hub.serverSerial, hub.interfaceName);
}

DeviceRuleKeys DeviceUseService::rulesKeysOf(const ConnectionEvent& hub, const DeviceEvent& d) const {
    return deviceRuleKeys(qualifiedServerName(hub.serverName, hub.serverSerial, hub.interfaceName), d.idProduct,
                          d.idVendor, d.address);
}

void DeviceUseService::handleConnectionEvent(wxThreadEvent& event) {
    event.Skip();
    const auto* record = takePayload<ConnectionEvent>(event);
    if (!record) return;
    Lock lock(connectionStateMutex);
    const bool closed = (record->state & (ConnectionStateValue::Connected | ConnectionStateValue::Connecting)) == 0;
    if (closed) {
        connectionStates.erase(record->connectionId);
        uses_.dropConnection(record->connectionId);
        passwords_.dropConnection(record->connectionId);
        return;
    }
    auto& entry = connectionStates[record->connectionId];
    if (!entry) entry = std::make_unique<ConnectionState>();
    entry->setConnectionEvent(*record);
}

wxString DeviceUseService::listServersAndDevices() {
    Lock lock(connectionStateMutex);
    return stateoutputs::listServersAndDevices(connectionStates, application_);
}

wxString DeviceUseService::describeServer(const wxString& serverName) {
    Lock lock(connectionStateMutex);
    return stateoutputs::describeServer(connectionStates, application_, serverName,
                                        stateoutputs::localWallClockSeconds());
}

wxString DeviceUseService::describeDevice(uint32_t address, uint16_t connectionId) {
    Lock lock(connectionStateMutex);
    return stateoutputs::describeDevice(connectionStates, address, connectionId);
}

wxString DeviceUseService::buildClientStateXml() {
    Lock lock(connectionStateMutex);
    return stateoutputs::buildClientStateXml(connectionStates, application_);
}

int DeviceUseService::getConnectionIdByHostname(const wxString& hostname) {
    Lock lock(connectionStateMutex);
    return stateoutputs::getConnectionIdByHostname(connectionStates, hostname);
}

// ---------------------------------------------------------------------------
// Device records and auto-use

bool DeviceUseService::takeMark(uint32_t address, uint16_t connectionId, bool DeviceUse::*mark) {
    return uses_.update(address, connectionId, [mark](DeviceUse& use) { return std::exchange(use.*mark, false); });
}

int DeviceUseService::autoUseDelaySeconds() {
    wxString text;
    application_.config().configReadStringDefault(configkeys::AutoUseDelaySec, &text, configkeys::AutoUseDelaySecDefault);
    return std::max(0, leadingInt(text));
}

int DeviceUseService::retryDelaySeconds() {
    wxString text;
    application_.config().configReadStringDefault(configkeys::RetryAutoUseDelaySec, &text,
                                         configkeys::RetryAutoUseDelaySecDefault);
    // Never 0 or less: a retry that came at once could loop on a hub that
    // keeps failing.
    const int seconds = leadingInt(text);
    return seconds <= 0 ? kDefaultRetryDelaySeconds : seconds;
}

void DeviceUseService::startDelayedUse(uint32_t address, uint16_t connectionId, int seconds) {
    if (seconds <= 0) {
        postThreadEvent(ThreadEventId::UseDevice, QualifiedAddressPayload(address, connectionId));
        return;
    }
    const bool waiting = uses_.update(address, connectionId,
                                      [](DeviceUse& use) { return std::exchange(use.delayedUseWaiting, true); });
    if (waiting) return;  // already on its way
    delays_.after(std::chrono::seconds(seconds), [this, address, connectionId] {
        takeMark(address, connectionId, &DeviceUse::delayedUseWaiting);
        postThreadEvent(ThreadEventId::UseDevice, QualifiedAddressPayload(address, connectionId));
    });
}

void DeviceUseService::startUse(uint32_t address, uint16_t connectionId) {
    startDelayedUse(address, connectionId, autoUseDelaySeconds());
}

void DeviceUseService::handleDeviceEvent(wxThreadEvent& event) {
    event.Skip();
    const auto* record = takePayload<DeviceEvent>(event);
    if (!record) return;
    Lock lock(connectionStateMutex);
    ConnectionState* state = findState(record->connectionId);
    if (!state) return;
    if (DeviceEvent* stored = findDevice(record->address, record->connectionId)) {
        if (record->state != DeviceStateFlags::Gone)
            *stored = *record;
        else
            state->removeDevice(record->address);
    } else if (record->state != DeviceStateFlags::Gone) {
        state->devices.push_front(*record);
    }
    if (!record->isPresent()) return;
    if (record->isInUse()) {
        takeMark(record->address, record->connectionId, &DeviceUse::bindDeferred);
        return;
    }
    if (!state->connectionEvent) return;
    const DeviceRules rules = readDeviceRules(application_.config(), rulesKeysOf(*state->connectionEvent, *record));
    if (rules.any())
        autoUseFreeDevice(record->address, record->connectionId);
    else if (takeMark(record->address, record->connectionId, &DeviceUse::bindDeferred))
        postThreadEvent(ThreadEventId::UseDevice, QualifiedAddressPayload(record->address, record->connectionId));
}

void DeviceUseService::autoUseFreeDevice(uint32_t address, uint16_t connectionId) {
    const DeviceUse use = uses_.get(address, connectionId);
    if (use.autoUseGivenUp) return;
    if (use.quickReleases >= MaxQuickReleases) {
        uses_.update(address, connectionId, [](DeviceUse& u) { u.autoUseGivenUp = true; });
        wxLogWarning("Device %u was given back %u times in a row within %d seconds of its use; it is no longer used "
                     "automatically until its hub connects again",
                     address, use.quickReleases, static_cast<int>(QuickReleaseWindow.count()));
        return;
    }
    if (use.quickReleases > 0) {
        startDelayedUse(address, connectionId, retryDelaySeconds());
        return;
    }
    const int delay = autoUseDelaySeconds();
    if (delay != 0)
        startDelayedUse(address, connectionId, delay);
    else if (takeMark(address, connectionId, &DeviceUse::kickedOff))
        startDelayedUse(address, connectionId, kKickedOffDelaySeconds);
    else
        postThreadEvent(ThreadEventId::UseDevice, QualifiedAddressPayload(address, connectionId));
}

wxString DeviceUseService::toggleConfigValue(const wxString& key) {
    wxString value;
    const bool on = application_.config().configReadString(key, &value) && value == configkeys::AutoShareOn;
    const wxString written = on ? configkeys::AutoShareOff : configkeys::AutoShareOn;
    application_.config().configWriteString(key, written);
    return written;
}

void DeviceUseService::turnOffAutoUseForDevice(const wxString& serverSerial, const wxString& serverName,
                                               const wxString& interfaceName, uint16_t idProduct,
                                               uint16_t idVendor, uint32_t address) {
    const DeviceRuleKeys k =
        deviceRuleKeys(qualifiedServerName(serverName, serverSerial, interfaceName), idProduct, idVendor, address);
    for (const wxString* key : {&k.devicePort, &k.device, &k.port, &k.hub, &k.all})
        if (isRuleOn(application_.config(), *key)) application_.config().configWriteString(*key, configkeys::AutoShareOff);
}

// which: 0 device-port, 1 device, 2 port.
void DeviceUseService::toggleDeviceLevelRule(const ToggleAutoUsePayload& p, int which) {
    const DeviceRuleKeys k = deviceRuleKeys(qualifiedServerName(p.serverName, p.serverSerial, p.serverInterfaceName),
                                            p.idProduct, p.idVendor, p.address);
    const wxString* keys[3] = {&k.devicePort, &k.device, &k.port};
    if (toggleConfigValue(*keys[which]) == configkeys::AutoShareOn && (p.state & DeviceStateFlags::InUse) == 0)
        startUse(p.address, p.connectionId);
    for (int i = 0; i < 3; ++i)
        if (i != which) application_.config().configWriteString(*keys[i], configkeys::AutoShareOff);
}

void DeviceUseService::handleToggleAutoUseDevicePort(wxThreadEvent& event) {
    if (const auto* p = takePayload<ToggleAutoUsePayload>(event)) toggleDeviceLevelRule(*p, 0);
}

void DeviceUseService::handleToggleAutoUseDevice(wxThreadEvent& event) {
    if (const auto* p = takePayload<ToggleAutoUsePayload>(event)) toggleDeviceLevelRule(*p, 1);
}

void DeviceUseService::handleToggleAutoUsePort(wxThreadEvent& event) {
    if (const auto* p = takePayload<ToggleAutoUsePayload>(event)) toggleDeviceLevelRule(*p, 2);
}

void DeviceUseService::handleToggleAutoUseAll(wxThreadEvent&) {
    if (toggleConfigValue(configkeys::AutoShareAll) != configkeys::AutoShareOn) return;
    Lock lock(connectionStateMutex);
    for (const auto& [id, state] : connectionStates)
        for (const DeviceEvent& d : state->devices)
            if (!d.isInUse()) startUse(d.address, id);
}

void DeviceUseService::handleToggleAutoUseHub(wxThreadEvent& event) {
    const auto* p = takePayload<ToggleAutoUsePayload>(event);
    if (!p) return;
    const wxString key = hubRuleKey(qualifiedServerName(p->serverName, p->serverSerial, p->serverInterfaceName));
    if (toggleConfigValue(key) != configkeys::AutoShareOn) return;
    auto nameOf = [this](const wxString& name, const wxString& serial, const wxString& iface) {
        wxString n = application_.startFlags().qualifyByName ? name : serial;
        if (application_.startFlags().qualifyByInterface) n << "|" << iface;
        return n;
    };
    const wxString wanted = nameOf(p->serverName, p->serverSerial, p->serverInterfaceName);
    Lock lock(connectionStateMutex);
    for (const auto& [id, state] : connectionStates) {
        if (!state->connectionEvent) continue;
        const ConnectionEvent& hub = *state->connectionEvent;
        if (nameOf(hub.serverName, hub.serverSerial, hub.interfaceName) != wanted) continue;
        for (const DeviceEvent& d : state->devices)
            if (!d.isInUse()) startUse(d.address, id);
    }
}

void DeviceUseService::handleToggleAutoUseHubByName(wxThreadEvent& event) {
    const wxString name = event.GetString();
    Lock lock(connectionStateMutex);
    for (const auto& [id, state] : connectionStates) {
        if (!state->connectionEvent || !state->connectionEvent->serverName.IsSameAs(name, false)) continue;
        const ConnectionEvent& hub = *state->connectionEvent;
        postThreadEvent(ThreadEventId::ToggleAutoUseHub,
                        ToggleAutoUsePayload(hub.serverSerial, hub.serverName, hub.interfaceName, 0, 0, 0, 0, 0));
        return;
    }
}

void DeviceUseService::postDeviceAutoUseToggle(uint32_t address, uint16_t connectionId, ThreadEventId eventId) {
    Lock lock(connectionStateMutex);
    ConnectionState* state = findState(connectionId);
    DeviceEvent* d = findDevice(address, connectionId);
    if (!state || !state->connectionEvent || !d) return;
    postThreadEvent(eventId, ToggleAutoUsePayload(d->serverSerial, state->connectionEvent->serverName,
                                                  state->connectionEvent->interfaceName, d->idProduct, d->idVendor,
                                                  d->address, d->connectionId, d->state));
}

void DeviceUseService::handleToggleAutoUseDevicePortAtAddress(wxThreadEvent& event) {
    if (const auto* p = takePayload<QualifiedAddressPayload>(event))
        postDeviceAutoUseToggle(p->address, p->connectionId, ThreadEventId::ToggleAutoUseDevicePort);
}

void DeviceUseService::handleToggleAutoUseDeviceAtAddress(wxThreadEvent& event) {
    if (const auto* p = takePayload<QualifiedAddressPayload>(event))
        postDeviceAutoUseToggle(p->address, p->connectionId, ThreadEventId::ToggleAutoUseDevice);
}

void DeviceUseService::handleToggleAutoUsePortAtAddress(wxThreadEvent& event) {
    if (const auto* p = takePayload<QualifiedAddressPayload>(event))
        postDeviceAutoUseToggle(p->address, p->connectionId, ThreadEventId::ToggleAutoUsePort);
}

void DeviceUseService::forwardIgnoreDevice(wxThreadEvent& event) {
    if (const auto* p = takePayload<IgnoreDevicePayload>(event)) postThreadEvent(ThreadEventId::IgnoreDeviceOnHub, *p);
}

void DeviceUseService::handleClearAutoUse(wxThreadEvent& event) {
    const auto* p = takePayload<ClearAutoUsePayload>(event);
    if (p && p->pattern == "*") host_.deleteConfigGroup(configkeys::AutoShareGroupName);
}

// ---------------------------------------------------------------------------
// Use and stop

bool DeviceUseService::runDeviceHook(const wxString& hookName, const DeviceEvent& device, std::function<void()> then) {
    const HookKeys keys =
        deviceHookKeys(hookName, device.idVendor, device.idProduct, device.address, qualifiedNameOf(device.connectionId));
    for (const wxString& key : keys.keys) {
        wxString command;
        if (!application_.config().configReadString(key, &command)) continue;
        hooks_.run(key, command, std::move(then));
        return true;
    }
    if (then) then();
    return false;
}

void DeviceUseService::handleUseDevice(wxThreadEvent& event) {
    const auto* p = takePayload<QualifiedAddressPayload>(event);
    if (!p) return;
    const QualifiedAddressPayload request = *p;
    beginUse(request.address, request.connectionId,
             [request] { postThreadEvent(ThreadEventId::PerformUseDevice, request); });
}

void DeviceUseService::useDeviceWithPassword(uint32_t address, uint16_t connectionId, const wxString& password) {
    const AddressConnIdStringPayload request(address, connectionId, password);
    beginUse(address, connectionId, [request] { postThreadEvent(ThreadEventId::UseDeviceWithPassword, request); });
}

void DeviceUseService::beginUse(uint32_t address, uint16_t connectionId, std::function<void()> perform) {
    if (!host_.hasClientDriver() && !host_.ensureClientDriver()) return;
    takeMark(address, connectionId, &DeviceUse::savedPasswordSent);
    Lock lock(connectionStateMutex);
    if (const DeviceEvent* d = findDevice(address, connectionId))
        runDeviceHook("onClientBeforeBind", *d, std::move(perform));
    else
        perform();
}

void DeviceUseService::handleStopUsingDevice(wxThreadEvent& event) {
    const auto* p = takePayload<QualifiedAddressPayload>(event);
    if (!p) return;
    const QualifiedAddressPayload request = *p;
    Lock lock(connectionStateMutex);
    const DeviceEvent* d = findDevice(request.address, request.connectionId);
    if (d && usedByThisClient(*d)) {
        ConnectionState* state = findState(request.connectionId);
        const ConnectionEvent* hub = state ? state->connectionEvent.get() : nullptr;
        turnOffAutoUseForDevice(d->serverSerial, hub ? hub->serverName : d->serverName,
                                hub ? hub->interfaceName : d->serverInterfaceName, d->idProduct, d->idVendor,
                                d->address);
    } else if (!host_.adminOrDaemonMode()) {
        return;
    }
    requestStop(request.address, request.connectionId);
    auto perform = [request] { postThreadEvent(ThreadEventId::PerformStopUsingDevice, request); };
    if (d)
        runDeviceHook("onClientBeforeUnbind", *d, perform);
    else
        perform();
}

void DeviceUseService::onBindAck(wxThreadEvent& event) {
    const auto* ack = takePayload<BindAckEvent>(event);
    if (!ack) return;
    if (ack->status == BindAckStatus::Ok)
        handleBindAckSucceeded(ack->address, ack->connectionId);
    else
        handleBindAckFailed(ack->address, ack->connectionId, ack->status);
}

void DeviceUseService::handleBindAckSucceeded(uint32_t address, uint16_t connectionId) {
    if (address == 0) return;
    const DeviceUse::Time now = clock_();
    uses_.update(address, connectionId, [now](DeviceUse& use) {
        use.savedPasswordSent = false;
        use.boundAt = now;
    });
    Lock lock(connectionStateMutex);
    if (const DeviceEvent* d = findDevice(address, connectionId)) runDeviceHook("onClientAfterBind", *d, nullptr);
    passwords_.storeWaitingPassword(address, connectionId);
}

namespace {

bool isPasswordStatus(BindAckStatus status) {
    return status == BindAckStatus::PasswordRequired || status == BindAckStatus::UserPasswordRequired;
}

wxString errorUsingDeviceText() { return fillPlaces(getLanguageString("ERROR_USING_DEVICE"), {wxString()}); }

}  // namespace

void DeviceUseService::handleBindAckFailed(uint32_t address, uint16_t connectionId, BindAckStatus status) {
    if (address == 0) {
        postMessageBox(errorUsingDeviceText(), kErrorStyle);
        return;
    }
    const wxString savedPassword = savedPasswordToOffer(address, connectionId, status);
    const BindFailure failure = applyBindFailureToAutoUse(address, connectionId, status, !savedPassword.empty());
    if (failure.retrying) return;
    tellBindFailure(address, connectionId, status, failure, savedPassword);
}

wxString DeviceUseService::savedPasswordToOffer(uint32_t address, uint16_t connectionId, BindAckStatus status) {
    if (!isPasswordStatus(status)) return wxString();
    // A saved password is offered once per use request: when the hub asks
    // again, it was refused, and the user is asked instead.
    if (takeMark(address, connectionId, &DeviceUse::savedPasswordSent)) {
        wxLogMessage("The saved password for device %u on connection %u was refused", address,
                     static_cast<unsigned>(connectionId));
        return wxString();
    }
    return passwords_.findPresavedPassword(address, connectionId);
}

DeviceUseService::BindFailure DeviceUseService::applyBindFailureToAutoUse(uint32_t address, uint16_t connectionId,
                                                                          BindAckStatus status,
                                                                          bool haveSavedPassword) {
    BindFailure failure;
    Lock lock(connectionStateMutex);
    ConnectionState* state = findState(connectionId);
    DeviceEvent* d = findDevice(address, connectionId);
    if (!d || !state || !state->connectionEvent) return failure;
    const DeviceRuleKeys keys = rulesKeysOf(*state->connectionEvent, *d);
    failure.rules = readDeviceRules(application_.config(), keys);
    failure.product = d->product;
    failure.host = state->connectionEvent->host;
    if (!failure.rules.any()) return failure;
    if (status == BindAckStatus::Error) {
        // The hub could not bind it this time: try again after a pause.
        startDelayedUse(address, connectionId, retryDelaySeconds());
        wxLogMessage("Retrying to use device at address %u, as the previous bind failed with an error", address);
        failure.retrying = true;
        return failure;
    }
    // A saved password goes to the hub next: the rules stay.
    if (isPasswordStatus(status) && haveSavedPassword) return failure;
    // Refused: the device is not taken automatically again.  A hub that
    // refuses this client keeps its wider rules for its other devices.
    if (status != BindAckStatus::NotAuthorized) {
        application_.config().configWriteString(keys.all, configkeys::AutoShareOff);
        application_.config().configWriteString(keys.hub, configkeys::AutoShareOff);
    }
    application_.config().configWriteString(keys.devicePort, configkeys::AutoShareOff);
    application_.config().configWriteString(keys.device, configkeys::AutoShareOff);
    application_.config().configWriteString(keys.port, configkeys::AutoShareOff);
    return failure;
}

void DeviceUseService::tellBindFailure(uint32_t address, uint16_t connectionId, BindAckStatus status,
                                       const BindFailure& failure, const wxString& savedPassword) {
    switch (status) {
    case BindAckStatus::Error:
        postMessageBox(errorUsingDeviceText(), kErrorStyle);
        break;
    case BindAckStatus::NotAuthorized:
        if (failure.rules.hub || failure.rules.all)
            wxLogMessage("%s", fillPlaces(getLanguageString("UNAUTHORIZED_AUTO_USE_HUB_DEVICE"),
                                          {failure.host, failure.product}));
        else
            postMessageBox(getLanguageString("NOT_AUTHORIZED"), kErrorStyle);
        break;
    case BindAckStatus::PasswordRequired:
    case BindAckStatus::UserPasswordRequired:
        if (savedPassword.empty()) {
            postThreadEvent(ThreadEventId::RequestDevicePassword,
                            RequestDevicePasswordPayload(address, connectionId,
                                                         status == BindAckStatus::UserPasswordRequired));
        } else {
            uses_.update(address, connectionId, [](DeviceUse& use) { use.savedPasswordSent = true; });
            postThreadEvent(ThreadEventId::UseDeviceWithPassword,
                            AddressConnIdStringPayload(address, connectionId, savedPassword));
            wxLogMessage("Sending presaved password for device %u on connection %u", address,
                         static_cast<unsigned>(connectionId));
        }
        break;
    default:
        break;
    }
}

void DeviceUseService::handleUnbindAck(wxThreadEvent& event) {
    const auto* ack = takePayload<UnbindAckEvent>(event);
    if (!ack) return;
    const DeviceUse::Time now = clock_();
    Lock lock(connectionStateMutex);
    const DeviceEvent* d = findDevice(ack->address, ack->connectionId);
    if (ack->status == UnbindAckEvent::KickedOff) {
        if (d && usedByThisClient(*d)) {
            wxLogMessage("%s", "You were just kicked off '" + d->product + "'");
            uses_.update(ack->address, ack->connectionId, [](DeviceUse& use) {
                use.kickedOff = true;
                use.boundAt.reset();
            });
        }
    } else {
        // A release asked for here is an ordinary end.  One nobody here
        // asked for (the local driver gave the device back, the device
        // reset itself) is a bounce when it came right after its bind; a
        // use that lasted starts the count again.
        uses_.update(ack->address, ack->connectionId, [now](DeviceUse& use) {
            if (use.stopRequested)
                use.stopRequested = false;
            else if (use.boundAt && now - *use.boundAt <= QuickReleaseWindow)
                ++use.quickReleases;
            else
                use.quickReleases = 0;
            use.boundAt.reset();
        });
    }
    if (d) runDeviceHook("onClientAfterUnbind", *d, nullptr);
}

void DeviceUseService::requestStop(uint32_t address, uint16_t connectionId) {
    uses_.update(address, connectionId, [](DeviceUse& use) { use.stopRequested = true; });
}

void DeviceUseService::handlePendingBindDevice(wxThreadEvent& event) {
    if (const auto* p = takePayload<QualifiedAddressPayload>(event))
        uses_.update(p->address, p->connectionId, [](DeviceUse& use) { use.bindDeferred = true; });
}

namespace {

bool hubMatchesStopAllText(const ConnectionEvent& hub, const wxString& text) {
    if (text.empty()) return true;
    if (isFinderAddressText(text)) return false;
    const int colon = text.Find(':');
    if (colon == wxNOT_FOUND) return hub.host.IsSameAs(text, false);
    const wxString portText = text.Mid(colon + 1);
    long port = 0;
    if (portText.empty() || !portText.ToLong(&port)) return false;
    return hub.host == text.Left(colon) && hub.port == port;
}

}  // namespace

void DeviceUseService::handleStopUsingAll(wxThreadEvent& event) {
    const auto* p = takePayload<StringPayload>(event);
    if (!p) return;
    Lock lock(connectionStateMutex);
    for (const auto& [id, state] : connectionStates) {
        if (!state->connectionEvent || !hubMatchesStopAllText(*state->connectionEvent, p->string)) continue;
        for (const DeviceEvent& d : state->devices)
            if (d.isPresent()) {
                requestStop(d.address, id);
                postThreadEvent(ThreadEventId::PerformStopUsingDevice, QualifiedAddressPayload(d.address, id));
            }
    }
}

void DeviceUseService::handleStopUsingAllLocal(wxThreadEvent&) {
    Lock lock(connectionStateMutex);
    for (const auto& [id, state] : connectionStates)
        for (const DeviceEvent& d : state->devices)
            if (d.isPresent() && usedByThisClient(d)) {
                requestStop(d.address, id);
                postThreadEvent(ThreadEventId::PerformStopUsingDevice, QualifiedAddressPayload(d.address, id));
            }
}

// ---------------------------------------------------------------------------
// Passwords

void DeviceUseService::handleSaveDevicePassword(wxThreadEvent& event) {
    if (const auto* p = takePayload<AddressConnIdStringPayload>(event)) passwords_.handleSaveDevicePassword(*p);
}

void DeviceUseService::handleGetPassword(wxThreadEvent& event) {
    const auto* p = takePayload<GetPasswordPayload>(event);
    if (!p) return;
    if (!p->question) return;
    wxString answer;
    const bool typed = host_.askPassword(p->prompt, &answer);
    p->question->answer(typed ? &answer : nullptr);
}
