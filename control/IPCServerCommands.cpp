// The command words of the control channel and their answers.  A new
// command is a member of IPCServer plus one line in registerCommands.
#include <cstdlib>
#include <cstring>
#include <memory>

#include <tinyxml2.h>
#include <wx/log.h>

#include "AppExitRequestPayload.h"
#include "Application.h"
#include "ConfigKeys.h"
#include "EvtEventFilter.h"
#include "IPCServer.h"
#include "PayloadRegistry.h"
#include "ProductInfo.h"
#include "ThreadEvents.h"

namespace {

// The payload classes "EVT" knows, by element name.
const char* const kEvtPayloadClasses[] = {
    "QualifiedAddressPayload", "StringPayload",        "IgnoreDevicePayload",
    "AddressConnIdStringPayload", "SetDeviceNicknamePayload", "ToggleAutoUsePayload",
    "RenameServerPayload",     "HostPortPayload",      "ReversePayload",
};

bool isEvtPayloadClass(const char* name) {
    for (const char* known : kEvtPayloadClasses) {
        if (std::strcmp(known, name) == 0) return true;
    }
    return false;
}

}  // namespace

void IPCServer::registerCommands() {
    using namespace std::placeholders;
    registerCommand("HELP", std::bind(&IPCServer::buildHelpText, this, _1));
    registerCommand("IS SERVICE", std::bind(&IPCServer::isServiceCommand, this, _1));
    registerCommand("SHOW", std::bind(&IPCServer::showCommand, this, _1));
    registerCommand("EXIT", std::bind(&IPCServer::exitCommand, this, _1));
    registerCommand("EVT", std::bind(&IPCServer::eventCommand, this, _1));
}

IPCCommandResult IPCServer::buildHelpText(const IPCCommandArgs&) {
    auto flag = [this](const char* key, bool def) {
        return application ? application->configGetBool(key, def) : def;
    };
    auto action = [](bool on) { return on ? "off" : "on"; };
    const bool autoFindDefault = application ? application->autoFind : configkeys::AutoFindDefault;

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
        {wxString::Format("Turn auto-find %s", action(flag(configkeys::AutoFind, autoFindDefault))),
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
    for (const auto& entry : entries) text += wxString::Format("%s:\n    %s\n", entry[0], entry[1]);
    const wxString program = programPath_.empty() ? wxString("qvclient") : programPath_;
    text += wxString::Format("\nE.g: To get a list of devices, %s -t \"LIST\"", program);
    text += wxString::Format("\nE.g: Use a device, %s -t \"USE,QNAP.114\"", program);
    return text;
}

IPCCommandResult IPCServer::isServiceCommand(const IPCCommandArgs&) { return isService ? "TRUE" : "FALSE"; }

IPCCommandResult IPCServer::showCommand(const IPCCommandArgs&) {
    postThreadEvent(ThreadEventId::ShowMainWindow);
    return "OK";
}

IPCCommandResult IPCServer::exitCommand(const IPCCommandArgs&) {
    postThreadEvent(ThreadEventId::AppExitRequest, AppExitRequestPayload(false));
    return "OK";
}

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
    const int eventId = idText ? static_cast<int>(std::strtol(idText, nullptr, 10)) : 0;

    if (!EvtEventFilter::isAllowed(eventId)) {
        wxLogWarning("IPC EVT: thread event %d may not be sent over the control channel; refused", eventId);
        return wxString::Format("ERROR: Event %d not accepted", eventId);
    }

    const char* name = element->Name();
    std::unique_ptr<SerializablePayload> payload;
    if (isEvtPayloadClass(name)) payload = createPayloadByName(wxString::FromUTF8(name));
    if (payload) {
        payload->deserialize(xml);
        payload->post(eventId);
    } else {
        queueThreadEvent(new wxThreadEvent(wxEVT_THREAD, eventId));
    }
    return "OK";
}
