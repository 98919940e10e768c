// The command table, the program-control words, the texts ("LIST", "HELP")
// and "EVT".  The device, hub and configuration words live in their own
// files.  A new command is a member of IPCServer plus one line in
// registerCommands.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <tinyxml2.h>
#include <wx/log.h>

#include "core/payloads/AppExitRequestPayload.h"
#include "core/Application.h"
#include "core/config/ConfigKeys.h"
#include "control/ControlCoreAccess.h"
#include "control/EvtEventFilter.h"
#include "control/IPCCommandText.h"
#include "control/IPCServer.h"
#include "core/payloads/PayloadRegistry.h"
#include "core/text/ProductInfo.h"
#include "core/events/ThreadEvents.h"

// Fills the command table through the four small helpers below, one for each shape of handler.
// Each word is a whole key, so "STOP USING" and "STOP USING ALL" are separate entries. Registering
// a word a second time replaces its first handler without notice. Most handlers hold this object's
// pointer, so a copy of one must not outlive the server.
void IPCServer::registerCommands() {
    using namespace std::placeholders;
    using Id = ThreadEventId;
    // For members that need nothing but the split request; _1 passes it through when the command
    // runs.
    auto add = [this](const char* word, IPCCommandResult (IPCServer::*member)(const IPCCommandArgs&)) {
        registerCommand(word, std::bind(member, this, _1));
    };
    // For words that only trigger an event. The request's arguments are ignored.
    auto post = [this](const char* word, Id id) {
        registerCommand(word, [this, id](const IPCCommandArgs&) { return postCommand(id); });
    };
    // Binds the event id as the member's first argument, so one member can serve several words
    // that differ only in the event they post.
    auto device = [this](const char* word, IPCCommandResult (IPCServer::*member)(Id, const IPCCommandArgs&),
                         Id id) { registerCommand(word, std::bind(member, this, id, _1)); };
    // For the "ON" and "OFF" words, which ask for a state although the event behind them is a
    // toggle. The key is captured as a bare pointer, so it must point to text that lives as long
    // as the table, such as a constant.
    auto lookup = [this](const char* word, Id toggle, const char* key, bool def, bool wanted) {
        registerCommand(word, [this, toggle, key, def, wanted](const IPCCommandArgs&) {
            // The flag is read when the command runs, not when it is registered; a value captured
            // at registration would go stale after the first toggle.
            return setLookupState(toggle, configFlag(key, def), wanted);
        });
    };

    // Devices.
    add("USE", &IPCServer::handleUseCommand);
    add("STOP USING", &IPCServer::handleStopUsingCommand);
    add("DEVICE INFO", &IPCServer::handleDeviceInfoCommand);
    device("DEVICE RENAME", &IPCServer::postDeviceText, Id::RenameDevice);
    device("CUSTOM EVENT", &IPCServer::postDeviceText, Id::CustomEvent);
    device("AUTO USE PORT", &IPCServer::postDeviceAddress, Id::ToggleAutoUsePortAtAddress);
    device("AUTO USE DEVICE", &IPCServer::postDeviceAddress, Id::ToggleAutoUseDeviceAtAddress);
    device("AUTO USE DEVICE PORT", &IPCServer::postDeviceAddress, Id::ToggleAutoUseDevicePortAtAddress);

    // Hubs and the whole client.
    add("STOP USING ALL", &IPCServer::handleStopUsingAllCommand);
    post("STOP USING ALL LOCAL", Id::StopUsingAllLocal);
    post("AUTO USE ALL", Id::ToggleAutoUseAll);
    add("AUTO USE HUB", &IPCServer::handleAutoUseHubCommand);
    add("AUTO USE CLEAR ALL", &IPCServer::handleAutoUseClearAllCommand);
    add("SERVER INFO", &IPCServer::handleServerInfoCommand);
    add("SERVER RENAME", &IPCServer::handleServerRenameCommand);

    // Hub lists and reverse clients.
    registerCommand("MANUAL HUB ADD", [this](const IPCCommandArgs& a) { return handleManualHubCommand(a, true); });
    // Adding and removing share one member and differ in its flag. The extra parameter does not
    // fit the add helper, hence the lambdas.
    registerCommand("MANUAL HUB REMOVE", [this](const IPCCommandArgs& a) { return handleManualHubCommand(a, false); });
    add("MANUAL HUB REMOVE ALL", &IPCServer::handleManualHubRemoveAllCommand);
    add("MANUAL HUB LIST", &IPCServer::handleManualHubListCommand);
    registerCommand("ADD REVERSE", [this](const IPCCommandArgs& a) { return handleReverseClientCommand(a, true); });
    registerCommand("REMOVE REVERSE",
                    [this](const IPCCommandArgs& a) { return handleReverseClientCommand(a, false); });
    add("LIST REVERSE", &IPCServer::handleListReverseCommand);

    // Lookups, log and program control.
    post("AUTOFIND", Id::ToggleAutoFind);
    post("REVERSE", Id::ToggleReverseLookup);
    // "REVERSE" above posts its toggle whatever the state is, while this word and the next first
    // compare the setting with the wanted one.
    lookup("REVERSE ON", Id::ToggleReverseLookup, configkeys::ReverseLookup, configkeys::ReverseLookupDefault, true);
    lookup("REVERSE OFF", Id::ToggleReverseLookup, configkeys::ReverseLookup, configkeys::ReverseLookupDefault, false);
    post("SSLREVERSE", Id::ToggleSSLReverseLookup);
    lookup("SSLREVERSE ON", Id::ToggleSSLReverseLookup, configkeys::SSLReverseLookup,
           configkeys::SSLReverseLookupDefault, true);
    lookup("SSLREVERSE OFF", Id::ToggleSSLReverseLookup, configkeys::SSLReverseLookup,
           configkeys::SSLReverseLookupDefault, false);
    post("CLEAR LOG", Id::ClearLog);
    // The exit is only requested here, as an event, so the command can still return its "OK" to
    // the thread that waits for it.
    registerCommand("EXIT", [](const IPCCommandArgs&) {
        postThreadEvent(ThreadEventId::AppExitRequest, AppExitRequestPayload(false));
        return IPCCommandResult("OK");
    });
    post("SHOW", Id::ShowMainWindow);
    add("IS SERVICE", &IPCServer::isServiceCommand);
    registerCommand("VERSION", [](const IPCCommandArgs&) { return IPCCommandResult(kProductVersion); });
    // Only sets a flag on the application object; nothing is deleted while the command runs.
    registerCommand("DELETE_CONFIG_ON_EXIT", [this](const IPCCommandArgs&) {
        if (application) application->deleteConfigOnExit = true;
        return IPCCommandResult("OK");
    });

    // Texts.
    add("LIST", &IPCServer::buildDeviceListText);
    // Without a client core the answer is an empty text, not an error text.
    registerCommand("GET CLIENT STATE",
                    [this](const IPCCommandArgs&) { return IPCCommandResult(core ? core->buildClientStateXml() : ""); });
    add("HELP", &IPCServer::buildHelpText);

    // Configuration and connection queries.
    add("CONFIG_WRITE_STRING", &IPCServer::configWriteString);
    add("CONFIG_WRITE_BOOL", &IPCServer::configWriteBool);
    add("CONFIG_WRITE_INT", &IPCServer::configWriteInt);
    add("CONFIG_READ_STRING", &IPCServer::configReadString);
    add("CONFIG_READ_LONG", &IPCServer::configReadLong);
    // Shares its reader with "CONFIG_READ_LONG", so a change to configReadLong affects both words.
    add("CONFIG_READ_INT", &IPCServer::configReadLong);
    add("CONFIG_READ_BOOL", &IPCServer::configReadBool);
    add("GET_CONNECTION_IP_AS_STRING", &IPCServer::connectionIpText);
    add("GET_SSL_PEER_INFO_STRING", &IPCServer::sslPeerInfoText);
    add("EVT", &IPCServer::eventCommand);
}

bool IPCServer::configFlag(const char* key, bool def) {
    return application ? application->config().configGetBool(key, def) : def;
}

bool IPCServer::autoFindOn() {
    return configFlag(configkeys::AutoFind,
                      application ? application->startFlags().autoFind : configkeys::AutoFindDefault);
}

// "OK" means that the event was posted, not that its handler has run or succeeded.
IPCCommandResult IPCServer::postCommand(ThreadEventId id) {
    postThreadEvent(id);
    return "OK";
}

// The event can only flip the setting, so it is posted just when the two states differ. With
// current true and wanted true, a post would turn the lookup off; with current false and wanted
// true, one post turns it on. The answer is "OK" in both cases.
IPCCommandResult IPCServer::setLookupState(ThreadEventId toggle, bool current, bool wanted) {
    if (current != wanted) postThreadEvent(toggle);
    return "OK";
}

// Builds the answer from top to bottom: heading, device list, then the state lines. Without a
// client core only the device list is left out.
IPCCommandResult IPCServer::buildDeviceListText(const IPCCommandArgs&) {
    using ipctext::onOff;
    wxString text = wxString::Format("%s IPC, below are the available devices:\n", kProductTitle);
    text += "(Value in brackets = address, * = Auto-Use)\n\n";
    if (core) text += core->listServersAndDevices();
    // Goes through autoFindOn and not configFlag, so this line and the help text use the same
    // fallback.
    text += wxString::Format("\nAuto-Find currently %s\n", onOff(autoFindOn()));
    text += wxString::Format("Auto-Use All currently %s\n", onOff(configFlag(configkeys::AutoShareAll, false)));
    text += wxString::Format("Reverse Lookup currently %s\n",
                             onOff(configFlag(configkeys::ReverseLookup, configkeys::ReverseLookupDefault)));
    text += wxString::Format("Reverse SSL Lookup currently %s\n",
                             onOff(configFlag(configkeys::SSLReverseLookup, configkeys::SSLReverseLookupDefault)));
    // The last line ends without a newline, unlike the state lines before it.
    text += wxString::Format("%s %s running as a service", kProductTitle, isService ? "is" : "not");
    return text;
}

// The entries are built anew on each call because some titles depend on current settings: with
// auto-find on, the title reads "Turn auto-find off". A static table would freeze these words at
// their first value.
IPCCommandResult IPCServer::buildHelpText(const IPCCommandArgs&) {
    auto flag = [this](const char* key, bool def) { return configFlag(key, def); };
    // The help offers the action the command would take.
    auto action = [](bool on) { return on ? "off" : "on"; };

    const wxString entries[][2] = {
        {"List devices", "\"LIST\""},
        {"Get the detailed full client state as an XML Document", "GET CLIENT STATE"},
        {"Use a device", "\"USE,<address>[,password]\""},
        {"Stop using a device", "\"STOP USING,<address>\""},
        {"Stop using all devices on all clients",
         "\"STOP USING ALL[,<address>[:port] | <Vantorel address>]\""},
        {"Stop using all devices just for this client", "\"STOP USING ALL LOCAL\""},
        {"Device Information", "\"DEVICE INFO,<address>\""},
        {"Server Information", "\"SERVER INFO,<server name>\""},
        {"Set device nickname", "\"DEVICE RENAME,<address>,<nickname>\""},
        {"Rename server", "\"SERVER RENAME,<hubaddress:port>,<new name>\""},
        {wxString::Format("Turn auto-use all devices %s", action(flag(configkeys::AutoShareAll, false))),
         "\"AUTO USE ALL\""},
        {"Turn Auto-use all devices on this hub on/off", "\"AUTO USE HUB,<server name>\""},
        {"Turn Auto-use any device on this port on/off", "\"AUTO USE PORT,<address>\""},
        {"Turn Auto-use this device on any port on/off", "\"AUTO USE DEVICE,<address>\""},
        {"Turn Auto-use this device on this port on/off", "\"AUTO USE DEVICE PORT,<address>\""},
        {"Clear all auto-use settings", "\"AUTO USE CLEAR ALL\""},
        {"Specify server to connect to", "\"MANUAL HUB ADD,<address>[:port] | <Vantorel address>\""},
        {"Remove a manually specified hub", "\"MANUAL HUB REMOVE,<address>[:port] | <Vantorel address>\""},
        {"Remove all manually specified hubs", "\"MANUAL HUB REMOVE ALL\""},
        {"Add a reverse client to the server", "\"ADD REVERSE,<server serial>,<client address[:port]>\""},
        {"Remove a reverse client from the server",
         "\"REMOVE REVERSE,<server serial>,<client address[:port]>\""},
        {"List all reverse clients", "\"LIST REVERSE,<server serial>\""},
        {"List manually specified hubs", "\"MANUAL HUB LIST\""},
        {"Clear client log", "\"CLEAR LOG\""},
        {"Set a custom device event", "\"CUSTOM EVENT,<address>,<event>\""},
        {wxString::Format("Turn auto-find %s", action(autoFindOn())),
         "\"AUTOFIND\""},
        {wxString::Format("Turn reverse lookup %s",
                          action(flag(configkeys::ReverseLookup, configkeys::ReverseLookupDefault))),
         "\"REVERSE\""},
        {wxString::Format("Turn reverse SSL lookup %s", action(flag(configkeys::SSLReverseLookup, false))),
         "\"SSLREVERSE\""},
        {"Shutdown the client", "\"EXIT\""},
        {"Help", "\"HELP\""},
    };

    wxString text = wxString::Format("\n%s (v%s) API commands (<> = required, [] = optional, | = OR):\n\n",
                                     kProductTitle, kProductVersion);
    // Titles and syntax go in as arguments, not as the format, so a percent sign in an entry would
    // be printed as it is.
    for (const auto& entry : entries) text += wxString::Format("%s:\n    %s\n", entry[0], entry[1]);
    // Until setProgramPath has supplied a path, the examples show a fixed program name.
    const wxString program = programPath_.empty() ? wxString("qvclient") : programPath_;
    text += wxString::Format("\nE.g: To get a list of devices, %s -t \"LIST\"", program);
    text += wxString::Format("\nE.g: Use a device, %s -t \"USE,QNAP.114\"", program);
    return text;
}

IPCCommandResult IPCServer::isServiceCommand(const IPCCommandArgs&) { return isService ? "TRUE" : "FALSE"; }

// Takes everything after the first comma as one text, so commas inside the XML do not split it.
IPCCommandResult IPCServer::eventCommand(const IPCCommandArgs& args) {
    return dispatchEventXml(args.afterFirstComma());
}

wxString IPCServer::dispatchEventXml(const wxString& xml) {
    const wxScopedCharBuffer utf8 = xml.utf8_str();
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (utf8.length() == 0 || document.Parse(utf8.data(), utf8.length()) != tinyxml2::XML_SUCCESS ||
        document.FirstChildElement() == nullptr) {
        return "ERROR:XML load failed";
    }
    const tinyxml2::XMLElement* element = document.FirstChildElement();
    const char* idText = element->Attribute("eventId");
    // Read in 64 bits on every target: an id beyond int (such as 2^32 + 58)
    // is refused rather than wrapped onto an id that is let through.
    const long long idValue = idText ? std::strtoll(idText, nullptr, 10) : 0;
    const int eventId = idValue >= INT_MIN && idValue <= INT_MAX ? static_cast<int>(idValue) : -1;

    if (!EvtEventFilter::isAllowed(eventId)) {
        wxLogWarning("IPC EVT: thread event %d may not be sent over the control channel; refused", eventId);
        return wxString::Format("ERROR: Event %d not accepted", eventId);
    }

    // The request for a hub's administration dialog names its hub by the
    // event's integer: here the element's "connectionId".
    if (eventId == toInt(ThreadEventId::RequestServerAdmin)) {
        const char* idAttr = element->Attribute("connectionId");
        char* end = nullptr;
        const unsigned long connectionId = idAttr ? std::strtoul(idAttr, &end, 10) : 0;
        if (!idAttr || *idAttr == '\0' || *end != '\0' || connectionId == 0 || connectionId > 0xffff) {
            wxLogWarning("IPC EVT: thread event %d needs the connectionId of a hub; refused", eventId);
            return wxString::Format("ERROR: Event %d needs a connectionId", eventId);
        }
        postThreadEventInt(ThreadEventId::RequestServerAdmin, static_cast<int>(connectionId));
        return "OK";
    }

    // The element names its payload class: every class of the payload
    // registry, and only those; any other element posts the bare event.
    std::unique_ptr<SerializablePayload> payload = createPayloadByName(wxString::FromUTF8(element->Name()));
    if (payload) {
        payload->deserialize(xml);
        payload->post(eventId);
    } else {
        queueThreadEvent(new wxThreadEvent(wxEVT_THREAD, eventId));
    }
    return "OK";
}
