#include "gui/ServiceGUIApplication.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include <unistd.h>

#include <wx/apptrait.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include "core/payloads/AddressConnIdStringPayload.h"
#include "core/payloads/AppExitRequestPayload.h"
#include "core/events/ConnectionStateValue.h"
#include "core/events/DeviceStateFlags.h"
#include "gui/GUIController.h"
#include "core/payloads/HostPortPayload.h"
#include "control/IPCClient.h"
#include "core/payloads/IgnoreDevicePayload.h"
#include "core/text/Language.h"
#include "core/payloads/ListReverseClientsAckPayload.h"
#include "core/text/ProductInfo.h"
#include "core/payloads/QualifiedAddressPayload.h"
#include "core/payloads/RenameServerPayload.h"
#include "core/payloads/ReversePayload.h"
#include "core/payloads/SetDeviceNicknamePayload.h"
#include "core/config/Settings.h"
#include "core/payloads/StringPayload.h"
#include "core/events/ThreadEvents.h"
#include "core/payloads/ToggleAutoUsePayload.h"

namespace {

// Used only in the messages. The check in OnInit() has its own numbers 3, 9 and 7, so both places
// must change together.
const char* const kMinimumVersionText = "3.9.7";

// The leading decimal number of a text (optional sign), 0 when there is none.
long long leadingNumber(const char* text) {
    if (!text) return 0;
    // Blanks are not skipped and reading stops at the first other character: "12abc" gives 12,
    // while " 12", "abc" and a lone "-" give 0.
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

// The temporary UTF-8 buffer lives until the whole expression is done, so the pointer stays valid
// during the call.
long long leadingNumber(const wxString& text) { return leadingNumber(text.utf8_str().data()); }

wxString textAttr(const tinyxml2::XMLElement& e, const char* name) {
    const char* v = e.Attribute(name);
    // An absent and an empty attribute both read as an empty string.
    return v ? wxString::FromUTF8(v) : wxString();
}

// Gives the element's text for the comparison with the previous reply in processPolledState(). If
// the form differs from the service's own, the element merely counts as changed and is posted
// again.
std::string printElement(const tinyxml2::XMLElement& e) {
    tinyxml2::XMLPrinter printer;
    e.Accept(&printer);
    return printer.CStr();
}

// Joins both numbers, as in "3-17" for address 17 on connection 3, so equal addresses on two
// connections stay apart.
wxString deviceKey(const tinyxml2::XMLElement& e) {
    return textAttr(e, "connectionId") + "-" + textAttr(e, "address");
}

class FrontEndTraits : public wxGUIAppTraits {
public:
    // The usual GUI log target would open message boxes; this one writes wxLogError() texts to
    // stderr.
    wxLog* CreateLogTarget() override { return new wxLogStderr; }
};

void defaultEndProcess(int code) {
    // _exit() runs no exit handlers or static destructors and flushes no stdio buffers, so the
    // output is flushed by hand first.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

}  // namespace

ServiceGUIApplication::ServiceGUIApplication() : ServiceGUIApplication(IPCPaths::standard()) {}

ServiceGUIApplication::ServiceGUIApplication(const IPCPaths& paths) : wxApp(), paths_(paths) {
    startFlags_.serviceFrontEnd = true;
    setIpcClientMode(true);
    endProcess = defaultEndProcess;
    showBox = [](const wxString& text, long style) { wxMessageBox(text, kProductTitle, style); };
    Bind(wxEVT_END_SESSION, &ServiceGUIApplication::onEndSession, this);
}

ServiceGUIApplication::~ServiceGUIApplication() {
    Unbind(wxEVT_END_SESSION, &ServiceGUIApplication::onEndSession, this);
    // The thread uses this object's members, so it must be joined before they are destroyed.
    // Destroying a std::thread that is still joinable would also terminate the process.
    stopPolling();
    unbindEventHandlers();
    // Cleared only if it still points here, so a target set by someone else survives.
    if (threadEventTarget() == this) setThreadEventTarget(nullptr);
}

// Ends the process at once, without stopping the controller or joining the poll thread.
void ServiceGUIApplication::onEndSession(wxCloseEvent&) { endProcess(0); }

wxAppTraits* ServiceGUIApplication::CreateTraits() { return new FrontEndTraits; }

bool ServiceGUIApplication::request(const wxString& text, wxString& answer, wxString& error) {
    return ipcRequestSocket(paths_, text, answer, error);
}

bool ServiceGUIApplication::request(const wxString& text, wxString& answer) {
    wxString error;
    return request(text, answer, error);
}

// Drops both the answer and the failure, so the caller learns nothing about the outcome.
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
    // Something answered, but not as a service. It is sent "SHOW", and returning false from
    // OnInit() ends this process.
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
    // An answered error is handled like a service that is too old, unlike the failed request
    // above.
    if (answer.StartsWith("ERROR:")) {
        showBox(wxString::Format("You need to upgrade your client/service to at least version %s to use the service "
                                 "GUI (%s)",
                                 kMinimumVersionText, answer),
                wxOK | wxICON_ERROR);
        return false;
    }
    long parts[3] = {0, 0, 0};
    wxString rest = answer;
    // Splits at the dots and leaves absent parts at 0: "3.10" gives 3, 10, 0. Only leading digits
    // count, so "3.9.7b" gives 3, 9, 7.
    for (long& part : parts) {
        if (rest.empty()) break;
        wxString after;
        const wxString piece = rest.BeforeFirst('.', &after);
        rest = after;
        part = static_cast<long>(leadingNumber(piece));
    }
    // The first part that differs from 3.9.7 decides: 3.9.6 and 2.10.0 fail, while 3.9.7, 3.10.0
    // and 4.0.0 pass.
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
    setLanguageCode(config_.configGetString(configkeys::Language, configkeys::LanguageDefault));
    HubNamingSettings naming;
    naming.load(config_);
    startFlags_.qualifyByName = naming.qualifyByName;
    startFlags_.qualifyByInterface = naming.qualifyByInterface;
    controller = new GUIController("service", this, true);
    if (pollEnabled) pollThread = std::make_unique<Thread>(threadkind::StatePoll, [this] { statePollThreadRoutine(); });
    controller->start();
    return true;
}

// ---- hub connections over the channel ----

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
    // T must be the payload type posted with the event ids it is bound to in bindEventHandlers().
    // Without a payload nothing is sent. The event id goes into the serialized text, so one
    // handler can serve several events.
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
    // The request runs inside the handler and its answer is posted as an event, the one
    // ReverseClientsDialogController waits for. It carries the serial that was asked, which the
    // dialog compares with its own. After a failure nothing is posted and the list stays as it is.
    if (!request(wxString::Format("LIST REVERSE,%s", serial->string), answer)) return;
    postThreadEvent(ThreadEventId::ListReverseClientsAck, ListReverseClientsAckPayload(serial->string, answer));
}

void ServiceGUIApplication::onAppExitRequest(wxThreadEvent&) { handleAppExitRequest(); }

void ServiceGUIApplication::onInstallUninstallService(wxThreadEvent&) {
    // Leaves through the same event as any other exit request, so the order of the shutdown is the
    // same.
    postThreadEvent(ThreadEventId::AppExitRequest, AppExitRequestPayload(false));
}

void ServiceGUIApplication::bindEventHandlers() {
    // A second call would bind each handler twice, and each action would be sent twice.
    if (!bindings_.empty()) return;
    using Self = ServiceGUIApplication;
    // Each group pairs event ids with the payload class they carry; a new id belongs in the group
    // of its own payload type.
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
    // The flag is set before any teardown, so a second request, or a poll failure reported
    // meanwhile, returns here.
    if (exiting_) return;
    exiting_ = true;
    if (controller) {
        // The controller goes first, while the handlers are still bound. Then the bindings are
        // removed and the poll thread is joined, which can take as long as a request already under
        // way.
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
    // Called on the poll thread. CallAfter() moves the work to the main thread, where windows may
    // be shown and where the exit can join the poll thread; a thread cannot join itself. The text
    // is captured by value because the caller's string is gone by then.
    CallAfter([this, text] {
        // The exit may have begun between the posting and this call.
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
    // Waits for a request in progress to return. The reset afterwards lets a second call, such as
    // the destructor's, pass without joining again.
    if (pollThread && pollThread->joinable()) pollThread->join();
    pollThread.reset();
}

void ServiceGUIApplication::statePollThreadRoutine() {
    for (;;) {
        {
            // One request at a time: the next one is sent a second after the
            // previous answer, so a slow service never gets a queue.
            UniqueLock lock(pollMutex_);
            // Returns true only when pollStopping is set; a timeout gives false and leads on to
            // the request. Stray wake-ups just continue the wait. The first request also goes out
            // only after a full second.
            if (pollWake_.wait_for(lock.native(), std::chrono::seconds(1), [this] { return pollStopping.load(); })) return;
        }
        wxString answer, error;
        // Sent after the lock is released, so stopPolling() can set the flag while a request is
        // under way.
        if (request("GET CLIENT STATE", answer, error)) {
            // An answer that arrives during shutdown is dropped and posts no events.
            if (pollStopping) return;
            processPolledState(answer);
            continue;
        }
        // One failed request ends the polling for good. During a shutdown the failure is expected
        // and not reported.
        if (!pollStopping) pollFailed(wxString::Format("Polling service failed (%s)", error));
        return;
    }
}

void ServiceGUIApplication::processPolledState(const wxString& reply) {
    // Whitespace is preserved, so that elements can be printed close to the way they were
    // received.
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
    // Changes are found by comparing text with the previous raw reply. It is empty at the first
    // poll, so each connection and device is then posted as new.
    const std::string previousText = previousStateText.utf8_str().data();
    std::set<wxString> seenConnections, seenDevices;
    for (const tinyxml2::XMLElement* server = root->FirstChildElement("server"); server;
         server = server->NextSiblingElement("server")) {
        for (const tinyxml2::XMLElement* child = server->FirstChildElement(); child;
             child = child->NextSiblingElement()) {
            const bool isConnection = std::strcmp(child->Name(), "connection") == 0;
            const bool isDevice = std::strcmp(child->Name(), "device") == 0;
            // Other children of a server element are ignored.
            if (!isConnection && !isDevice) continue;
            const std::string printed = printElement(*child);
            // Noted before the test for changes. If unchanged elements were skipped first, the
            // second pass would take them for gone.
            if (isConnection) seenConnections.insert(textAttr(*child, "connectionId"));
            else seenDevices.insert(deviceKey(*child));
            // An element whose printed text occurs in the previous reply is unchanged. If its
            // state goes from 2 to 3, the text differs and the whole record is posted.
            if (previousText.find(printed) != std::string::npos) continue;
            if (isConnection) postThreadEvent(ThreadEventId::ConnectionChanged, connectionFromXml(*child));
            else postThreadEvent(ThreadEventId::DeviceChanged, deviceFromXml(*child));
        }
    }
    // The second pass looks for what has vanished. Only the old document still holds those
    // records, so the closing events are built from it with just the state replaced.
    if (previousStateDocument) {
        const tinyxml2::XMLElement* oldRoot = previousStateDocument->RootElement();
        for (const tinyxml2::XMLElement* server = oldRoot ? oldRoot->FirstChildElement("server") : nullptr; server;
             server = server->NextSiblingElement("server")) {
            for (const tinyxml2::XMLElement* child = server->FirstChildElement(); child;
                 child = child->NextSiblingElement()) {
                if (std::strcmp(child->Name(), "connection") == 0) {
                    // Compared by id alone: a connection that changed but kept its id was already
                    // posted above and is not closed here.
                    if (seenConnections.count(textAttr(*child, "connectionId"))) continue;
                    ConnectionEvent gone = connectionFromXml(*child);
                    gone.state = ConnectionStateValue::Closed;
                    postThreadEvent(ThreadEventId::ConnectionChanged, gone);
                } else if (std::strcmp(child->Name(), "device") == 0) {
                    // A device "3-17" in the old document but not in the new one is posted once
                    // with the state Gone.
                    if (seenDevices.count(deviceKey(*child))) continue;
                    DeviceEvent gone = deviceFromXml(*child);
                    gone.state = DeviceStateFlags::Gone;
                    postThreadEvent(ThreadEventId::DeviceChanged, gone);
                }
            }
        }
    }
    // Document and text are replaced together, and only after a good parse: the text serves to
    // find changes, the document to find what has gone. Replacing just one would make the two
    // passes compare with different polls.
    previousStateDocument = std::move(document);
    previousStateText = reply;
}

ConnectionEvent ServiceGUIApplication::connectionFromXml(const tinyxml2::XMLElement& e) {
    ConnectionEvent c;
    c.readFields(e);
    return c;
}

DeviceEvent ServiceGUIApplication::deviceFromXml(const tinyxml2::XMLElement& e) {
    DeviceEvent d;
    d.readFields(e);
    return d;
}
