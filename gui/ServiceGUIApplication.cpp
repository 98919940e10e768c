#include "gui/ServiceGUIApplication.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include <unistd.h>

#include <wx/apptrait.h>
#include <wx/base64.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include "core/AddressConnIdStringPayload.h"
#include "core/AppExitRequestPayload.h"
#include "core/ConnectionStateValue.h"
#include "core/DeviceStateFlags.h"
#include "gui/GUIController.h"
#include "core/HostPortPayload.h"
#include "control/IPCClient.h"
#include "core/IgnoreDevicePayload.h"
#include "core/Language.h"
#include "core/ListReverseClientsAckPayload.h"
#include "core/ProductInfo.h"
#include "core/QualifiedAddressPayload.h"
#include "core/RenameServerPayload.h"
#include "core/ReversePayload.h"
#include "core/SetDeviceNicknamePayload.h"
#include "core/Settings.h"
#include "core/StringPayload.h"
#include "core/ThreadEvents.h"
#include "core/ToggleAutoUsePayload.h"

namespace {

const char* const kMinimumVersionText = "3.9.7";

// The leading decimal number of a text (optional sign), 0 when there is none.
long long leadingNumber(const char* text) {
    if (!text) return 0;
    const char* p = text;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    unsigned long long value = 0;
    bool any = false;
    while (*p >= '0' && *p <= '9') {
        any = true;
        if (value < (1ULL << 62)) value = value * 10 + static_cast<unsigned>(*p - '0');
        ++p;
    }
    if (!any) return 0;
    return negative ? -static_cast<long long>(value) : static_cast<long long>(value);
}

long long leadingNumber(const wxString& text) { return leadingNumber(text.utf8_str().data()); }

const char* attr(const tinyxml2::XMLElement& e, const char* name) { return e.Attribute(name); }

wxString textAttr(const tinyxml2::XMLElement& e, const char* name) {
    const char* v = e.Attribute(name);
    return v ? wxString::FromUTF8(v) : wxString();
}

bool trueAttr(const tinyxml2::XMLElement& e, const char* name) {
    const char* v = e.Attribute(name);
    return v && std::strcmp(v, "true") == 0;
}

template <size_t N>
void base64Attr(const tinyxml2::XMLElement& e, const char* name, std::array<uint8_t, N>& out) {
    const char* v = e.Attribute(name);
    if (!v) return;
    const wxMemoryBuffer bytes = wxBase64Decode(v, std::strlen(v), wxBase64DecodeMode_Strict);
    std::memcpy(out.data(), bytes.GetData(), std::min(bytes.GetDataLen(), N));
}

// "%Y-%m-%dT%H:%M:%S" in local time as seconds since the epoch; -1 when
// missing or not a valid time.
int64_t localTimeAttr(const tinyxml2::XMLElement& e, const char* name) {
    const char* v = e.Attribute(name);
    if (!v) return -1;
    struct tm parts;
    std::memset(&parts, 0, sizeof parts);
    const char* end = strptime(v, "%Y-%m-%dT%H:%M:%S", &parts);
    if (!end || *end != '\0') return -1;
    parts.tm_isdst = -1;
    const time_t t = mktime(&parts);
    if (t == static_cast<time_t>(-1)) return -1;
    return static_cast<int64_t>(t);
}

std::string printElement(const tinyxml2::XMLElement& e) {
    tinyxml2::XMLPrinter printer;
    e.Accept(&printer);
    return printer.CStr();
}

wxString deviceKey(const tinyxml2::XMLElement& e) {
    return textAttr(e, "connectionId") + "-" + textAttr(e, "address");
}

class FrontEndTraits : public wxGUIAppTraits {
public:
    wxLog* CreateLogTarget() override { return new wxLogStderr; }
};

void defaultEndProcess(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

}  // namespace

ServiceGUIApplication::ServiceGUIApplication() : ServiceGUIApplication(IPCPaths::standard()) {}

ServiceGUIApplication::ServiceGUIApplication(const IPCPaths& paths) : wxApp(), paths_(paths) {
    isServiceFrontEnd = true;
    setIpcClientMode(true);
    endProcess = defaultEndProcess;
    showBox = [](const wxString& text, long style) { wxMessageBox(text, kProductTitle, style); };
    Bind(wxEVT_END_SESSION, &ServiceGUIApplication::onEndSession, this);
}

ServiceGUIApplication::~ServiceGUIApplication() {
    Unbind(wxEVT_END_SESSION, &ServiceGUIApplication::onEndSession, this);
    stopPolling();
    unbindEventHandlers();
    if (threadEventTarget() == this) setThreadEventTarget(nullptr);
}

void ServiceGUIApplication::onEndSession(wxCloseEvent&) { endProcess(0); }

wxAppTraits* ServiceGUIApplication::CreateTraits() { return new FrontEndTraits; }

bool ServiceGUIApplication::request(const wxString& text, wxString& answer, wxString& error) {
    return ipcRequestSocket(paths_, text, answer, error);
}

bool ServiceGUIApplication::request(const wxString& text, wxString& answer) {
    wxString error;
    return request(text, answer, error);
}

void ServiceGUIApplication::send(const wxString& text) {
    wxString answer;
    request(text, answer);
}

// ---- start-up ----

bool ServiceGUIApplication::OnInit() {
    const wxString title = kProductTitle;
    wxString answer, error;
    if (!request("IS SERVICE", answer, error)) {
        showBox(wxString::Format("The %s service is not currently running.\n\nPlease install/start the service first",
                                 title),
                wxOK | wxICON_WARNING);
        return false;
    }
    if (answer != "TRUE") {
        send("SHOW");
        return false;
    }
    answer.clear();
    error.clear();
    if (!request("VERSION", answer, error)) {
        showBox(wxString::Format("There was an error communicating with the service, please restart the service (%s)",
                                 error),
                wxOK | wxICON_WARNING);
        return false;
    }
    if (answer.StartsWith("ERROR:")) {
        showBox(wxString::Format("You need to upgrade your client/service to at least version %s to use the service "
                                 "GUI (%s)",
                                 kMinimumVersionText, answer),
                wxOK | wxICON_ERROR);
        return false;
    }
    long parts[3] = {0, 0, 0};
    wxString rest = answer;
    for (long& part : parts) {
        if (rest.empty()) break;
        wxString after;
        const wxString piece = rest.BeforeFirst('.', &after);
        rest = after;
        part = static_cast<long>(leadingNumber(piece));
    }
    const bool newEnough = parts[0] != 3 ? parts[0] > 3 : parts[1] != 9 ? parts[1] > 9 : parts[2] >= 7;
    if (newEnough) return start();
    showBox(wxString::Format("You need to upgrade your client/service to at least version %s to use the service GUI. "
                             "The service is running %ld.%ld.%ld",
                             kMinimumVersionText, parts[0], parts[1], parts[2]),
            wxOK | wxICON_ERROR);
    return false;
}

bool ServiceGUIApplication::start() {
    setThreadEventTarget(this);
    bindEventHandlers();
    setLanguageCode(configGetString(configkeys::Language, configkeys::LanguageDefault));
    HubNamingSettings naming;
    naming.load(*this);
    qualifyByName = naming.qualifyByName;
    qualifyByInterface = naming.qualifyByInterface;
    controller = new GUIController("service", this, true);
    if (pollEnabled) pollThread = std::make_unique<Thread>(threadkind::StatePoll, [this] { statePollThreadRoutine(); });
    controller->start();
    return true;
}

// ---- configuration over the channel ----

bool ServiceGUIApplication::configWriteString(const wxString& key, const wxString& value) {
    wxString answer;
    return request(wxString::Format("CONFIG_WRITE_STRING,%s,%s", key, value), answer);
}

bool ServiceGUIApplication::configWriteBool(const wxString& key, bool value) {
    wxString answer;
    return request(wxString::Format("CONFIG_WRITE_BOOL,%s,%d", key, value ? 1 : 0), answer);
}

bool ServiceGUIApplication::configWriteInt(const wxString& key, int value, bool flush) {
    wxString answer;
    return request(wxString::Format("CONFIG_WRITE_INT,%s,%d,%d", key, value, flush ? 1 : 0), answer);
}

bool ServiceGUIApplication::configReadString(const wxString& key, wxString* out) {
    wxString answer;
    if (!request(wxString::Format("CONFIG_READ_STRING,%s", key), answer)) return false;
    *out = answer;
    return true;
}

bool ServiceGUIApplication::configReadStringDefault(const wxString& key, wxString* out, const wxString& def) {
    wxString answer;
    if (!request(wxString::Format("CONFIG_READ_STRING,%s,%s", key, def), answer)) return false;
    *out = answer;
    return true;
}

wxString ServiceGUIApplication::configGetString(const wxString& key, const wxString& def) {
    wxString answer;
    if (!request(wxString::Format("CONFIG_READ_STRING,%s,%s", key, def), answer)) return wxString();
    return answer;
}

bool ServiceGUIApplication::configReadLong(const wxString& key, long* out, long def) {
    wxString answer;
    if (!request(wxString::Format("CONFIG_READ_LONG,%s,%ld", key, def), answer)) return false;
    *out = static_cast<long>(leadingNumber(answer));
    long whole = 0;
    return !answer.empty() && answer.ToLong(&whole) && whole == *out;
}

long ServiceGUIApplication::configGetLong(const wxString& key, long def) {
    wxString answer;
    if (!request(wxString::Format("CONFIG_READ_LONG,%s,%ld", key, def), answer)) return 0;
    return static_cast<long>(leadingNumber(answer));
}

int ServiceGUIApplication::configGetInt(const wxString& key, int def) {
    wxString answer;
    if (!request(wxString::Format("CONFIG_READ_INT,%s,%d", key, def), answer)) return 0;
    return static_cast<int>(leadingNumber(answer));
}

bool ServiceGUIApplication::configGetBool(const wxString& key, bool def) {
    wxString answer;
    if (!request(wxString::Format("CONFIG_READ_BOOL,%s,%d", key, def ? 1 : 0), answer)) return false;
    return answer == "1" || answer.IsSameAs("TRUE", false);
}

wxString ServiceGUIApplication::getConnectionIpAsString(uint16_t connectionId) {
    wxString answer;
    if (!request(wxString::Format("GET_CONNECTION_IP_AS_STRING,%u", unsigned(connectionId)), answer)) return wxString();
    return answer;
}

wxString ServiceGUIApplication::getSslPeerInfoString(uint16_t connectionId) {
    wxString answer;
    if (!request(wxString::Format("GET_SSL_PEER_INFO_STRING,%u", unsigned(connectionId)), answer)) return wxString();
    return answer;
}

// ---- window actions ----

template <class T>
void ServiceGUIApplication::forwardPayload(wxThreadEvent& event) {
    const T* payload = takePayload<T>(event);
    if (!payload) return;
    send("EVT," + payload->serialize(event.GetId()));
}

void ServiceGUIApplication::onToggleAutoFind(wxThreadEvent&) { send("AUTOFIND"); }
void ServiceGUIApplication::onToggleAutoUseAll(wxThreadEvent&) { send("AUTO USE ALL"); }
void ServiceGUIApplication::onToggleReverseLookup(wxThreadEvent&) { send("REVERSE"); }
void ServiceGUIApplication::onToggleSSLReverseLookup(wxThreadEvent&) { send("SSLREVERSE"); }

void ServiceGUIApplication::onListReverseClients(wxThreadEvent& event) {
    const StringPayload* serial = takePayload<StringPayload>(event);
    if (!serial) return;
    wxString answer;
    if (!request(wxString::Format("LIST REVERSE,%s", serial->string), answer)) return;
    postThreadEvent(ThreadEventId::ListReverseClientsAck, ListReverseClientsAckPayload(serial->string, answer));
}

void ServiceGUIApplication::onAppExitRequest(wxThreadEvent&) { handleAppExitRequest(); }

void ServiceGUIApplication::onInstallUninstallService(wxThreadEvent&) {
    postThreadEvent(ThreadEventId::AppExitRequest, AppExitRequestPayload(false));
}

void ServiceGUIApplication::bindEventHandlers() {
    if (!bindings_.empty()) return;
    using Self = ServiceGUIApplication;
    for (ThreadEventId id : {ThreadEventId::CustomCommand, ThreadEventId::AddVantorelHub,
                             ThreadEventId::RemoveVantorelHub})
        bindings_.add(id, &Self::forwardPayload<StringPayload>);
    for (ThreadEventId id : {ThreadEventId::PerformStopUsingDevice, ThreadEventId::UseDevice,
                             ThreadEventId::StopUsingDevice})
        bindings_.add(id, &Self::forwardPayload<QualifiedAddressPayload>);
    for (ThreadEventId id : {ThreadEventId::UseDeviceWithPassword, ThreadEventId::SaveDevicePassword,
                             ThreadEventId::CustomEvent})
        bindings_.add(id, &Self::forwardPayload<AddressConnIdStringPayload>);
    bindings_.add(ThreadEventId::IgnoreDevice, &Self::forwardPayload<IgnoreDevicePayload>);
    bindings_.add(ThreadEventId::SetDeviceNickname, &Self::forwardPayload<SetDeviceNicknamePayload>);
    for (ThreadEventId id : {ThreadEventId::ToggleAutoUseHub, ThreadEventId::ToggleAutoUseDevicePort,
                             ThreadEventId::ToggleAutoUseDevice, ThreadEventId::ToggleAutoUsePort})
        bindings_.add(id, &Self::forwardPayload<ToggleAutoUsePayload>);
    bindings_.add(ThreadEventId::RenameServer, &Self::forwardPayload<RenameServerPayload>);
    for (ThreadEventId id : {ThreadEventId::AddManualHub, ThreadEventId::RemoveManualHub})
        bindings_.add(id, &Self::forwardPayload<HostPortPayload>);
    for (ThreadEventId id : {ThreadEventId::AddReverseClient, ThreadEventId::RemoveReverseClient})
        bindings_.add(id, &Self::forwardPayload<ReversePayload>);
    bindings_.add(ThreadEventId::ToggleAutoFind, &Self::onToggleAutoFind);
    bindings_.add(ThreadEventId::ToggleAutoUseAll, &Self::onToggleAutoUseAll);
    bindings_.add(ThreadEventId::ToggleReverseLookup, &Self::onToggleReverseLookup);
    bindings_.add(ThreadEventId::ToggleSSLReverseLookup, &Self::onToggleSSLReverseLookup);
    bindings_.add(ThreadEventId::ListReverseClients, &Self::onListReverseClients);
    bindings_.add(ThreadEventId::AppExitRequest, &Self::onAppExitRequest);
    bindings_.add(ThreadEventId::InstallUninstallService, &Self::onInstallUninstallService);
}

void ServiceGUIApplication::unbindEventHandlers() { bindings_.clear(); }

// ---- exit ----

void ServiceGUIApplication::handleAppExitRequest() {
    if (exiting_) return;
    exiting_ = true;
    if (controller) {
        controller->stop();
        delete controller;
        controller = nullptr;
    }
    unbindEventHandlers();
    stopPolling();
    endProcess(0);
}

// ---- the state poll ----

void ServiceGUIApplication::pollFailed(const wxString& text) {
    CallAfter([this, text] {
        if (exiting_) return;
        showBox(text, wxOK | wxICON_ERROR);
        handleAppExitRequest();
    });
}

void ServiceGUIApplication::stopPolling() {
    {
        // Under the mutex, so the poll thread cannot miss it between its
        // check and its wait.
        MutexLock lock(pollMutex_);
        pollStopping = true;
    }
    pollWake_.notify_all();
    if (pollThread && pollThread->joinable()) pollThread->join();
    pollThread.reset();
}

void ServiceGUIApplication::statePollThreadRoutine() {
    for (;;) {
        {
            // One request at a time: the next one is sent a second after the
            // previous answer, so a slow service never gets a queue.
            UniqueLock lock(pollMutex_);
            if (pollWake_.wait_for(lock.native(), std::chrono::seconds(1), [this] { return pollStopping.load(); })) return;
        }
        wxString answer, error;
        if (request("GET CLIENT STATE", answer, error)) {
            if (pollStopping) return;
            processPolledState(answer);
            continue;
        }
        if (!pollStopping) pollFailed(wxString::Format("Polling service failed (%s)", error));
        return;
    }
}

void ServiceGUIApplication::processPolledState(const wxString& reply) {
    auto document = std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
    const wxScopedCharBuffer utf8 = reply.utf8_str();
    const tinyxml2::XMLElement* root = nullptr;
    if (document->Parse(utf8.data(), utf8.length()) == tinyxml2::XML_SUCCESS) root = document->RootElement();
    if (!root) {
        // A reply that is not a state document (a service busy restarting,
        // a truncated answer) is skipped; the next poll tries again with the
        // last good document as the base of comparison.
        wxLogError("Parsing polling xml failed (%s)", reply);
        return;
    }
    const std::string previousText = previousStateText.utf8_str().data();
    std::set<wxString> seenConnections, seenDevices;
    for (const tinyxml2::XMLElement* server = root->FirstChildElement("server"); server;
         server = server->NextSiblingElement("server")) {
        for (const tinyxml2::XMLElement* child = server->FirstChildElement(); child;
             child = child->NextSiblingElement()) {
            const bool isConnection = std::strcmp(child->Name(), "connection") == 0;
            const bool isDevice = std::strcmp(child->Name(), "device") == 0;
            if (!isConnection && !isDevice) continue;
            const std::string printed = printElement(*child);
            if (isConnection) seenConnections.insert(textAttr(*child, "connectionId"));
            else seenDevices.insert(deviceKey(*child));
            if (previousText.find(printed) != std::string::npos) continue;
            if (isConnection) postThreadEvent(ThreadEventId::ConnectionChanged, connectionFromXml(*child));
            else postThreadEvent(ThreadEventId::DeviceChanged, deviceFromXml(*child));
        }
    }
    if (previousStateDocument) {
        const tinyxml2::XMLElement* oldRoot = previousStateDocument->RootElement();
        for (const tinyxml2::XMLElement* server = oldRoot ? oldRoot->FirstChildElement("server") : nullptr; server;
             server = server->NextSiblingElement("server")) {
            for (const tinyxml2::XMLElement* child = server->FirstChildElement(); child;
                 child = child->NextSiblingElement()) {
                if (std::strcmp(child->Name(), "connection") == 0) {
                    if (seenConnections.count(textAttr(*child, "connectionId"))) continue;
                    ConnectionEvent gone = connectionFromXml(*child);
                    gone.state = ConnectionStateValue::Closed;
                    postThreadEvent(ThreadEventId::ConnectionChanged, gone);
                } else if (std::strcmp(child->Name(), "device") == 0) {
                    if (seenDevices.count(deviceKey(*child))) continue;
                    DeviceEvent gone = deviceFromXml(*child);
                    gone.state = DeviceStateFlags::Gone;
                    postThreadEvent(ThreadEventId::DeviceChanged, gone);
                }
            }
        }
    }
    previousStateDocument = std::move(document);
    previousStateText = reply;
}

ConnectionEvent ServiceGUIApplication::connectionFromXml(const tinyxml2::XMLElement& e) {
    ConnectionEvent c;
    c.connectionId = static_cast<uint16_t>(leadingNumber(attr(e, "connectionId")));
    c.secure = trueAttr(e, "secure");
    c.serverMajor = static_cast<uint8_t>(leadingNumber(attr(e, "serverMajor")));
    c.serverMinor = static_cast<uint8_t>(leadingNumber(attr(e, "serverMinor")));
    c.serverRevision = static_cast<uint8_t>(leadingNumber(attr(e, "serverRevision")));
    c.remoteAdmin = trueAttr(e, "remoteAdmin");
    c.serverName = textAttr(e, "serverName");
    c.interfaceName = textAttr(e, "interfaceName");
    c.hostname = textAttr(e, "hostname");
    c.serverSerial = textAttr(e, "serverSerial");
    c.state = static_cast<int32_t>(leadingNumber(attr(e, "state")));
    c.connectedTime = localTimeAttr(e, "connectedTime");
    c.host = textAttr(e, "host");
    c.port = static_cast<int32_t>(leadingNumber(attr(e, "port")));
    c.error = trueAttr(e, "error");
    base64Attr(e, "uuid", c.uuid);
    base64Attr(e, "transportId", c.transportId);
    c.vantorelAvailable = trueAttr(e, "vantorelAvailable");
    c.vantorelEnabled = trueAttr(e, "vantorelEnabled");
    base64Attr(e, "vantorelId", c.vantorelId);
    base64Attr(e, "vantorelPin", c.vantorelPin);
    c.vantorelAuthorized = static_cast<uint8_t>(leadingNumber(attr(e, "vantorelAuthorized")));
    return c;
}

DeviceEvent ServiceGUIApplication::deviceFromXml(const tinyxml2::XMLElement& e) {
    DeviceEvent d;
    d.vendor = textAttr(e, "vendor");
    d.product = textAttr(e, "product");
    d.idVendor = static_cast<uint16_t>(leadingNumber(attr(e, "idVendor")));
    d.idProduct = static_cast<uint16_t>(leadingNumber(attr(e, "idProduct")));
    d.address = static_cast<uint32_t>(leadingNumber(attr(e, "address")));
    d.connectionId = static_cast<uint16_t>(leadingNumber(attr(e, "connectionId")));
    d.state = static_cast<uint8_t>(leadingNumber(attr(e, "state")));
    d.serverSerial = textAttr(e, "serverSerial");
    d.serverName = textAttr(e, "serverName");
    d.serverInterfaceName = textAttr(e, "serverInterfaceName");
    d.deviceSerial = textAttr(e, "deviceSerial");
    base64Attr(e, "connectionUUID", d.connectionUUID);
    base64Attr(e, "boundConnectionUUID", d.boundConnectionUUID);
    base64Attr(e, "boundConnectionIp", d.boundConnectionIp);
    base64Attr(e, "boundConnectionIp6", d.boundConnectionIp6);
    d.boundClientHostname = textAttr(e, "boundClientHostname");
    d.nickname = textAttr(e, "nickname");
    d.clientId = textAttr(e, "clientId");
    d.numConfigurations = static_cast<uint8_t>(leadingNumber(attr(e, "numConfigurations")));
    d.numInterfacesInFirstConfiguration =
        static_cast<uint8_t>(leadingNumber(attr(e, "numInterfacesInFirstConfiguration")));
    d.firstInterfaceClass = static_cast<uint8_t>(leadingNumber(attr(e, "firstInterfaceClass")));
    d.firstInterfaceSubClass = static_cast<uint8_t>(leadingNumber(attr(e, "firstInterfaceSubClass")));
    d.firstInterfaceProtocol = static_cast<uint8_t>(leadingNumber(attr(e, "firstInterfaceProtocol")));
    d.hideClientInfo = trueAttr(e, "hideClientInfo");
    return d;
}
