// The hub commands of the control channel: hub texts and names, the manual
// hub list and the reverse clients of a hub.
#include <wx/log.h>
#include <wx/tokenzr.h>

#include "core/Application.h"
#include "core/config/ConfigKeys.h"
#include "control/ControlCoreAccess.h"
#include "core/text/Helpers.h"
#include "core/payloads/HostPortPayload.h"
#include "control/IPCCommandText.h"
#include "control/IPCServer.h"
#include "core/events/RenameServerByHostnamePortEvent.h"
#include "core/payloads/ReversePayload.h"
#include "core/payloads/StringPayload.h"
#include "core/events/ThreadEvents.h"

namespace {
constexpr int kManualHubPort = 17625;
constexpr uint32_t kReverseClientPort = 17627;

wxString trimmed(const wxString& text) {
    wxString t = text;
    t.Trim(true).Trim(false);
    return t;
}

std::vector<wxString> manualHubEntries(Application* application) {
    std::vector<wxString> entries;
    if (!application) return entries;
    const wxString list = application->config().configGetString(configkeys::ManualHubs, configkeys::ManualHubsDefault);
    for (const wxString& entry : wxSplit(list, ',', '\0')) {
        if (!entry.empty()) entries.push_back(entry);
    }
    return entries;
}

// A host text that can stand in the comma-separated hub list.
bool isListableHost(const wxString& host) {
    // A comma would split one entry into two when the list is read back; blanks and control
    // characters are refused with it.
    for (wxUniChar c : host) {
        if (c == ',' || c.GetValue() <= 0x20 || c.GetValue() == 0x7f) return false;
    }
    return true;
}

// "host[:port]" of a reverse client: split at the last ":", except for a bare
// IPv6 address, which is all host.
void splitReverseClient(const wxString& text, wxString* host, uint32_t* port) {
    const int colon = text.Find(':', true);
    const bool bareIPv6 = text.Freq(':') > 1 && !text.StartsWith("[");
    // Without the IPv6 case "::1" would be cut at its last colon into host ":" and port 1.
    // "[::1]:7000" goes on to the split and keeps its brackets in the host.
    if (colon == wxNOT_FOUND || bareIPv6) {
        *host = text;
        *port = kReverseClientPort;
        return;
    }
    *host = text.Left(static_cast<size_t>(colon));
    // A port outside 0 to 65535 becomes 0 rather than an error: "hub:70000" gives host "hub" and
    // port 0.
    const long value = ipctext::leadingDecimal(text.Mid(static_cast<size_t>(colon) + 1));
    *port = value >= 0 && value <= 65535 ? static_cast<uint32_t>(value) : 0;
}
}  // namespace

IPCCommandResult IPCServer::handleServerInfoCommand(const IPCCommandArgs& args) {
    return core ? core->describeServer(trimmed(args.arg1)) : wxString();
}

IPCCommandResult IPCServer::handleServerRenameCommand(const IPCCommandArgs& args) {
    wxString host = args.arg1;
    long port = 0;
    if (host.StartsWith("[")) {
        // An IPv6 hub: the connection knows its address without brackets.
        int splitPort = 0;
        splitHostPort(args.arg1, host, splitPort, 0);
        port = splitPort;
        if (host.StartsWith("[") && host.EndsWith("]")) host = host.Mid(1, host.length() - 2);
    } else {
        const int colon = host.Find(':');
        if (colon != wxNOT_FOUND) {
            port = ipctext::leadingDecimal(host.Mid(static_cast<size_t>(colon) + 1));
            host = host.Left(static_cast<size_t>(colon));
        }
    }
    // Looked up first, so that a name that reaches no hub is answered as
    // such instead of an "OK" that renames nothing.
    if (core && !core->hasHubAt(host, static_cast<int>(port))) {
        wxLogWarning("IPC SERVER RENAME: no hub at '%s'", args.arg1);
        return "ERROR: No hub at that address";
    }
    postThreadEvent(ThreadEventId::RenameServerByHostnamePort, RenameServerByHostnamePortEvent(host, port, args.arg2));
    return "OK";
}

IPCCommandResult IPCServer::handleManualHubCommand(const IPCCommandArgs& args, bool add) {
    const wxString text = trimmed(args.arg1);
    // Tested before the host split, so a text of this kind skips the port and host checks below
    // and travels in its own pair of events.
    if (isFinderAddressText(text)) {
        postThreadEvent(add ? ThreadEventId::AddVantorelHub : ThreadEventId::RemoveVantorelHub, StringPayload(text));
        return "OK";
    }
    wxString host;
    int port = 0;
    // Both checks come before the post, so a refused text posts nothing and the caller gets the
    // error. The "OK" further down says only that the event was posted, not that the list has
    // changed.
    if (!splitHostPortStrict(text, host, port, kManualHubPort) || !isListableHost(host)) {
        wxLogWarning("IPC manual hub '%s' refused: not a host with an optional port of 1 to 65535", text);
        return "ERROR: Invalid hub address";
    }
    postThreadEvent(add ? ThreadEventId::AddManualHub : ThreadEventId::RemoveManualHub,
                    HostPortPayload(ipctext::bracketBareIPv6(host), port));
    return "OK";
}

IPCCommandResult IPCServer::handleManualHubRemoveAllCommand(const IPCCommandArgs&) {
    // Entries do not go through the strict split, so one that "MANUAL HUB REMOVE" would refuse
    // still gets its removal event.
    for (const wxString& entry : manualHubEntries(application)) {
        if (isFinderAddressText(entry)) {
            postThreadEvent(ThreadEventId::RemoveVantorelHub, StringPayload(entry));
            continue;
        }
        // Split like the argument of "MANUAL HUB REMOVE", so that bracketed
        // IPv6 entries and entries without a port are removed as well.
        wxString host;
        int port = 0;
        splitHostPort(entry, host, port, kManualHubPort);
        postThreadEvent(ThreadEventId::RemoveManualHub, HostPortPayload(host, port));
    }
    return "OK";
}

IPCCommandResult IPCServer::handleManualHubListCommand(const IPCCommandArgs&) {
    wxString text;
    // Each entry ends with a line feed; an empty list gives an empty answer.
    for (const wxString& entry : manualHubEntries(application)) text += entry + "\n";
    return text;
}

IPCCommandResult IPCServer::handleReverseClientCommand(const IPCCommandArgs& args, bool add) {
    if (args.arg1.empty() || args.arg2.empty()) return "ERROR: Specify <server serial>,<client[:port]>";
    wxString host;
    uint32_t port = 0;
    splitReverseClient(args.arg2, &host, &port);
    postThreadEvent(add ? ThreadEventId::AddReverseClient : ThreadEventId::RemoveReverseClient,
                    ReversePayload(args.arg1, host, port));
    return "OK";
}

IPCCommandResult IPCServer::handleListReverseCommand(const IPCCommandArgs& args) {
    // Registered before the post so that a quick reply finds its waiter. The "OK" below is
    // provisional: processRequest replaces it with the client list once the reply for this serial
    // arrives.
    std::shared_ptr<ListenFor> waiter = createListenForSerial(args.arg1);
    postThreadEvent(ThreadEventId::ListReverseClients, StringPayload(args.arg1));
    return IPCCommandResult("OK", waiter);
}
