#include "core/device/ClientCommands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include <wx/log.h>
#include <wx/utils.h>

#include "core/payloads/AddressConnIdStringPayload.h"
#include "core/Application.h"
#include "core/config/ConfigKeys.h"
#include "core/device/DeviceUseHost.h"
#include "core/device/DeviceUseService.h"
#include "core/events/LookupStateControlEvent.h"
#include "core/events/MessageBoxEvent.h"
#include "core/sys/OwnFile.h"
#include "core/payloads/PortPowerControlPayload.h"
#include "core/payloads/QualifiedAddressPayload.h"
#include "core/payloads/SetDebugLevelPayload.h"
#include "core/payloads/SetDeviceNicknamePayload.h"
#include "core/payloads/StringPayload.h"
#include "core/events/ThreadEvents.h"
#include "core/sys/UniqueFd.h"

namespace {

constexpr long kErrorStyle = 0x204;
constexpr long kInformationStyle = 0x804;
constexpr long kQuestionStyle = 0x400;

using Lock = RecursiveMutexLock;

wxString hex4(uint16_t v) { return wxString::Format("%04x", static_cast<unsigned>(v)); }

// The text after the first ",".
wxString afterComma(const wxString& text) {
    const int comma = text.Find(',');
    return comma == wxNOT_FOUND ? wxString() : text.Mid(comma + 1);
}

}  // namespace

ClientCommands::ClientCommands(Application& application, DeviceUseHost& host, DeviceUseService& devices,
                               wxEvtHandler* target, Paths paths)
    : application_(application),
      host_(host),
      devices_(devices),
      paths_(std::move(paths)),
      bindings_(this, target) {}

ClientCommands::~ClientCommands() { unbindHandlers(); }

void ClientCommands::bindHandlers() {
    if (!bindings_.empty()) return;
    using Id = ThreadEventId;
    using C = ClientCommands;
    bindings_.add(Id::CustomEvent, &C::handleClientCommand);
    bindings_.add(Id::SetEventHook, &C::handleSetEventHook);
    bindings_.add(Id::PowerCyclePort, &C::handlePowerCyclePort);
    bindings_.add(Id::ToggleDebugMode, &C::handleToggleDebugMode);
    bindings_.add(Id::ExtractDebugLog, &C::handleExtractDebugLog);
    bindings_.add(Id::CustomCommand, &C::handleCustomCommand);
    bindings_.add(Id::UserCommand, &C::handleUserCommand);
    bindings_.add(Id::ToggleAutoFind, &C::handleToggleAutoFind);
    bindings_.add(Id::ToggleReverseLookup, &C::handleToggleReverseLookup);
    bindings_.add(Id::ToggleSSLReverseLookup, &C::handleToggleSSLReverseLookup);
    bindings_.add(Id::AutoFindOff, &C::handleAutoFindOff);
    bindings_.add(Id::RenameDevice, &C::handleRenameDevice);
}

void ClientCommands::unbindHandlers() { bindings_.clear(); }

bool ClientCommands::isShellSafe(const wxString& text) {
    if (text.StartsWith("-")) return false;
    for (wxUniChar c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == ':' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Custom events and hooks

void ClientCommands::handleClientCommand(wxThreadEvent& event) {
    const auto* p = takePayload<AddressConnIdStringPayload>(event);
    if (!p) return;
    wxString text = p->string;
    Lock lock(devices_.stateMutex());
    ConnectionState* state = devices_.findState(p->connectionId);
    if (!state) return;
    for (const DeviceEvent& d : state->devices) {
        if (d.address != p->address || d.connectionId != p->connectionId) continue;
        if (text.IsSameAs("power_cycle_port", false)) {
            postThreadEvent(ThreadEventId::PowerCyclePort, QualifiedAddressPayload(d.address, d.connectionId));
        } else if (text.IsSameAs("port=on", false) || text.IsSameAs("port=off", false)) {
            postThreadEvent(ThreadEventId::PortPowerControl,
                            PortPowerControlPayload(d.address, d.connectionId, text.IsSameAs("port=on", false)));
        } else if (text.Upper().StartsWith("ONCLIENT")) {
            if (text.Contains("$SERVER_SERIAL$") && !isShellSafe(d.serverSerial)) {
                wxLogWarning("%s", wxString::Format("The hub serial of device %u holds characters that are not safe in "
                                                    "a hook; the hook is not set",
                                                    d.address));
                continue;
            }
            text.Replace("$VENDOR_ID$", hex4(d.idVendor));
            text.Replace("$PRODUCT_ID$", hex4(d.idProduct));
            text.Replace("$ADDRESS$", wxString::Format("%u", d.address));
            text.Replace("$SERVER_SERIAL$", d.serverSerial);
            postThreadEvent(ThreadEventId::SetEventHook, AddressConnIdStringPayload(d.address, d.connectionId, text));
        } else {
            text.Replace("$VENDOR_ID$", hex4(d.idVendor));
            text.Replace("$PRODUCT_ID$", hex4(d.idProduct));
            postThreadEvent(ThreadEventId::DeviceCustomEvent,
                            AddressConnIdStringPayload(d.address, d.connectionId, text));
        }
    }
}

void ClientCommands::handleSetEventHook(wxThreadEvent& event) {
    const auto* p = takePayload<AddressConnIdStringPayload>(event);
    if (!p) return;
    const int eq = p->string.Find('=');
    if (eq == wxNOT_FOUND) return;
    const wxString name = p->string.Left(eq);
    const wxString value = p->string.Mid(eq + 1);
    // Only hook keys, and only inside the hook group.
    if (!name.Upper().StartsWith("ONCLIENT") || name.Contains("/") || name.Contains("..")) {
        wxLogWarning("%s", "Event hook setting refused: \"" + name + "\" is not a hook name");
        return;
    }
    const wxString key = configkeys::EventsGroup + name;
    if (value.IsSameAs("REMOVE", false))
        host_.deleteConfigEntry(key);
    else
        application_.config().configWriteString(key, value);
}

void ClientCommands::handlePowerCyclePort(wxThreadEvent& event) {
    const auto* p = takePayload<QualifiedAddressPayload>(event);
    if (!p) return;
    const uint32_t address = p->address;
    const uint16_t connectionId = p->connectionId;
    postThreadEvent(ThreadEventId::PortPowerControl, PortPowerControlPayload(address, connectionId, false));
    devices_.delays().after(std::chrono::seconds(1), [address, connectionId] {
        postThreadEvent(ThreadEventId::PortPowerControl, PortPowerControlPayload(address, connectionId, true));
    });
}

// ---------------------------------------------------------------------------
// Debug mode

void ClientCommands::handleToggleDebugMode(wxThreadEvent&) {
    const int connections = host_.connectionCount();
    if (connections == 0) {
        postThreadEvent(ThreadEventId::DisplaySingleMessageBox,
                        MessageBoxEvent("Please connect to a server before using Debug Mode", kErrorStyle));
        return;
    }
    if (connections > 1) {
        postThreadEvent(ThreadEventId::DisplaySingleMessageBox,
                        MessageBoxEvent("Please connect to only *one* server before using Debug Mode", kErrorStyle));
        return;
    }
    if (!application_.debugMode &&
        host_.askQuestion("Debug mode will log USB messages to disk for later analysis.\n\nWould you like to use "
                          "Debug Mode?",
                          kQuestionStyle) != wxYES)
        return;
    if (!host_.hasClientDriver()) host_.ensureClientDriver();
    application_.debugMode = !application_.debugMode;
    if (application_.debugMode) {
        struct timeval now {};
        gettimeofday(&now, nullptr);
        debugTimestamp_ = wxString::Format("%lld", static_cast<long long>(now.tv_sec) * 1000000LL + now.tv_usec);
    }
    postThreadEvent(ThreadEventId::SetDriverDebugLevel,
                    SetDebugLevelPayload(application_.debugMode ? 1 : 0, debugTimestamp_));
    if (!application_.debugMode) postThreadEvent(ThreadEventId::ExtractDebugLog);
}

namespace {
// The second ExtractDebugLog, one second after the request, carries this.
struct ExtractNow {};
}  // namespace

void ClientCommands::handleExtractDebugLog(wxThreadEvent& event) {
    if (hasPayload<ExtractNow>(event)) {
        writeDebugExtract();
        return;
    }
    // The driver's switch-off marker reaches the log a moment later; the
    // wait is not spent on the main thread.
    devices_.delays().after(std::chrono::seconds(1), [] { postThreadEvent(ThreadEventId::ExtractDebugLog, ExtractNow{}); });
}

std::string ClientCommands::cutDebugLines(const std::string& log, const std::string& timestamp) {
    const std::string on = timestamp + ", 1";
    const std::string off = timestamp + ", 0";
    std::string out;
    bool inside = false;
    size_t from = 0;
    while (from < log.size()) {
        size_t end = log.find('\n', from);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(from, end - from);
        from = end + 1;
        if (!inside && line.find(on) != std::string::npos) {
            inside = true;
        } else if (!inside) {
            continue;
        } else if (line.find(off) != std::string::npos) {
            inside = false;
        }
        out += line;
        out += '\n';
    }
    return out;
}

namespace {

// The whole file as bytes (the system log may hold any bytes: a line of
// another program that is not UTF-8 must not lose the others); false when
// it cannot be read.
bool readBytes(const std::string& path, std::string* bytes) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return false;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        bytes->append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

void ClientCommands::writeDebugExtract() {
    ::sync();
    std::string log;
    if (!readBytes(std::string(paths_.systemLog.fn_str()), &log)) {
        const wxString text = "The debug log cannot be extracted: there is no system log at " + paths_.systemLog;
        wxLogError("%s", text);
        postThreadEvent(ThreadEventId::DisplaySingleMessageBox, MessageBoxEvent(text, kMessageBoxStyleError));
        return;
    }
    const std::string lines = cutDebugLines(log, std::string(debugTimestamp_.utf8_str().data()));
    const std::string path(paths_.debugExtract.fn_str());
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && errno == EEXIST) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
            ::unlink(path.c_str());
            fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        }
    }
    if (!fd || !writeWholly(fd.get(), lines.data(), lines.size())) {
        wxLogError("%s", "The debug log cannot be written to " + paths_.debugExtract);
        return;
    }
    fd.reset();
    postThreadEvent(ThreadEventId::DisplaySingleMessageBox,
                    MessageBoxEvent("Debugging information can be found on this machine in " + paths_.debugExtract,
                                    kInformationStyle));
}

// ---------------------------------------------------------------------------
// Commands, lookups, renames

void ClientCommands::handleCustomCommand(wxThreadEvent& event) {
    const auto* p = takePayload<StringPayload>(event);
    if (!p) return;
    const wxString upper = p->string.Upper();
    const wxString rest = afterComma(p->string);
    if (upper.StartsWith("DRIVER,")) {
        if (rest.empty()) return;
        if (!host_.hasClientDriver()) host_.ensureClientDriver();
        postThreadEventString(ThreadEventId::DriverCommand, rest);
    } else if (upper.StartsWith("USER,")) {
        if (!rest.empty()) postThreadEventString(ThreadEventId::UserCommand, rest);
    }
}

void ClientCommands::handleUserCommand(wxThreadEvent& event) {
    const wxString text = event.GetString();
    if (text.IsSameAs("traceMsgs=on", false))
        application_.traceMsgs = true;
    else if (text.IsSameAs("traceMsgs=off", false))
        application_.traceMsgs = false;
}

void ClientCommands::toggleLookup(const char* key, bool def, std::initializer_list<const char*> services) {
    const bool was = application_.config().configGetBool(key, def);
    application_.config().configWriteBool(key, !was);
    for (const char* service : services)
        postThreadEvent(ThreadEventId::LookupStateControl,
                        LookupStateControlEvent(service, was ? LookupStateControlEvent::Stop
                                                             : LookupStateControlEvent::Start));
}

void ClientCommands::handleToggleAutoFind(wxThreadEvent&) {
    toggleLookup(configkeys::AutoFind, application_.startFlags().autoFind, {"Bonjour", "Bonjour SSL"});
}

void ClientCommands::handleToggleReverseLookup(wxThreadEvent&) {
    toggleLookup(configkeys::ReverseLookup, configkeys::ReverseLookupDefault, {"Reverse"});
}

void ClientCommands::handleToggleSSLReverseLookup(wxThreadEvent&) {
    toggleLookup(configkeys::SSLReverseLookup, configkeys::SSLReverseLookupDefault, {"SSLReverse"});
}

void ClientCommands::handleAutoFindOff(wxThreadEvent&) {
    application_.config().configWriteBool(configkeys::AutoFind, false);
    for (const char* service : {"Bonjour", "Bonjour SSL"})
        postThreadEvent(ThreadEventId::LookupStateControl,
                        LookupStateControlEvent(service, LookupStateControlEvent::Stop));
}

void ClientCommands::handleRenameDevice(wxThreadEvent& event) {
    const auto* p = takePayload<AddressConnIdStringPayload>(event);
    if (!p) return;
    Lock lock(devices_.stateMutex());
    ConnectionState* state = devices_.findState(p->connectionId);
    if (!state) return;
    for (const DeviceEvent& d : state->devices) {
        if (d.address != p->address) continue;
        const bool bySerial = application_.config().configGetBool(configkeys::QualifyNicknameBySerial,
                                                                  configkeys::QualifyNicknameBySerialDefault);
        postThreadEvent(ThreadEventId::SetDeviceNickname,
                        SetDeviceNicknamePayload(p->address, p->connectionId, d.idVendor, d.idProduct,
                                                 bySerial ? d.deviceSerial : wxString(), p->string));
        return;
    }
}
