// The hub management messages of the protocol handler: the hub's messages
// and message boxes, renaming, configuration changes, reverse-client and
// ignore lists, the finder-service switch, and the enciphered
// administration blocks, which pass through unread.
#include "hub/ProtocolHandler.h"

#include "core/text/Helpers.h"

#include <string>

#include <wx/log.h>

#include "core/payloads/AddressConnIdStringPayload.h"
#include "hub/Connection.h"
#include "hub/HubMessages.h"
#include "core/events/EncryptedRequest.h"
#include "core/payloads/IgnoreDevicePayload.h"
#include "core/text/Language.h"
#include "core/payloads/ListReverseClientsAckPayload.h"
#include "core/events/MessageBoxEvent.h"
#include "hub/MessageHeader.h"
#include "core/events/RemoteExecResponse.h"
#include "core/events/RenameServerByHostnamePortEvent.h"
#include "core/payloads/RenameServerPayload.h"
#include "core/payloads/ReversePayload.h"
#include "core/events/ServerConfigChangedEvent.h"
#include "core/payloads/StartServerAdminPayload.h"
#include "core/payloads/StringPayload.h"
#include "core/events/ThreadEvents.h"
#include "core/payloads/ToggleVantorelPayload.h"

namespace {

constexpr long kErrorStyle = 0x204;
constexpr long kInformationStyle = 0x804;

}  // namespace

void ProtocolHandler::bindManagementEvents() {
    // The handlers bound here recognise their hub in different ways: by server serial, by
    // connection id, or by host and port. Each makes that test itself, so a new handler needs one
    // too, or every connection that gets the event would send the request.
    bindEvent(ThreadEventId::RenameServer, &ProtocolHandler::handleRenameServer);
    bindEvent(ThreadEventId::RenameServerByHostnamePort, &ProtocolHandler::handleRenameServerByHostnamePort);
    bindEvent(ThreadEventId::AddReverseClient, &ProtocolHandler::handleAddReverseClient);
    bindEvent(ThreadEventId::RemoveReverseClient, &ProtocolHandler::handleRemoveReverseClient);
    bindEvent(ThreadEventId::ListReverseClients, &ProtocolHandler::handleListReverseClients);
    bindEvent(ThreadEventId::IgnoreDeviceOnHub, &ProtocolHandler::handleIgnoreDevice);
    bindEvent(ThreadEventId::ListIgnoredDevices, &ProtocolHandler::handleListIgnoredDevices);
    bindEvent(ThreadEventId::UnignoreDevice, &ProtocolHandler::handleUnignoreDevice);
    bindEvent(ThreadEventId::RequestServerAdmin, &ProtocolHandler::handleRequestServerAdmin);
    bindEvent(ThreadEventId::EncryptedRequest, &ProtocolHandler::handleEncryptedRequest);
    bindEvent(ThreadEventId::SetAdminPassword, &ProtocolHandler::handleSetAdminPassword);
    bindEvent(ThreadEventId::ToggleVantorel, &ProtocolHandler::handleToggleVantorel);
}

// ---------------------------------------------------------------------------
// Hub messages

void ProtocolHandler::handleServerMessageMsg(uint8_t* message) {
    const wxString text = hubmessages::readServerMessageText(message);
    freeHubMessage(message);
    // Only the hub's own text is looked up in the language table. Host and port are appended
    // afterwards, so that they do not become part of the look-up key: a text "Busy" from port 1234
    // of host hub1 ends in " (hub1:1234)".
    const wxString shown = getLanguageString(text) + wxString::Format(" (%s:%d)", connection->getHost(),
                                                                       connection->getPort());
    postThreadEvent(ThreadEventId::DisplayCoalescableMessageBox, MessageBoxEvent(shown, kInformationStyle));
}

// In contrast to handleServerMessageMsg, the text is shown as the hub sent it, without a language
// look-up or the hub's address, and through the event for single boxes.
void ProtocolHandler::handleServerMessageBoxMsg(uint8_t* message) {
    const wxString text = hubmessages::readServerMessageBoxText(message);
    freeHubMessage(message);
    postThreadEvent(ThreadEventId::DisplaySingleMessageBox, MessageBoxEvent(text, kInformationStyle));
}

void ProtocolHandler::handleServerConfigChangedMsg(uint8_t* m) {
    ServerConfigChangedEvent e;
    // The id comes from this handler and not from the message; it tells listeners which hub's
    // configuration changed.
    e.connectionId = connectionId;
    hubmessages::readServerConfigChanged(m, &e);
    freeHubMessage(m);
    postThreadEvent(ThreadEventId::ServerConfigChanged, e);
}

void ProtocolHandler::handleListReverseClientsAckMsg(uint8_t* message) {
    const std::string bytes = hubmessages::textFrom(message, hubmessages::PayloadOffset);
    // The length is passed along, so the conversion does not depend on a terminating zero. The
    // result is a separate string, and the message can then be freed.
    const wxString clients = textFromHubBytes(bytes.data(), bytes.size());
    freeHubMessage(message);
    postThreadEvent(ThreadEventId::ListReverseClientsAck,
                    ListReverseClientsAckPayload(connection->getServerSerial(), clients));
}

void ProtocolHandler::handleListIgnoredDevicesAckMsg(uint8_t* message) {
    const std::string bytes = hubmessages::textFrom(message, hubmessages::PayloadOffset);
    const wxString list = textFromHubBytes(bytes.data(), bytes.size());
    freeHubMessage(message);
    // The event's number names the answering connection, so that a window
    // waiting for one hub's list takes no other hub's.
    auto* event = new wxThreadEvent(wxEVT_THREAD, toInt(ThreadEventId::ListIgnoredDevicesAck));
    // Clone gives the event a character buffer of its own. A plain copy of a wxString may share
    // its buffer with the original, which must not happen when the event is read on another
    // thread.
    event->SetString(list.Clone());
    event->SetInt(connectionId);
    // The heap event is given up here and must not be used afterwards.
    queueThreadEvent(event);
}

void ProtocolHandler::handleStartServerAdminMsg(uint8_t* message) {
    // The payload is built from the bytes behind the header, with the length that the header
    // states: for 40 payload bytes it gets a pointer MessageHeader::Size bytes in and the length
    // 40. It must be complete before the message is freed, as it is posted only after that.
    const StartServerAdminPayload p(message + MessageHeader::Size,
                                    static_cast<int32_t>(hubMessagePayloadLength(message)), connectionId,
                                    connection->getServerName());
    freeHubMessage(message);
    postThreadEvent(ThreadEventId::StartServerAdmin, p);
}

void ProtocolHandler::handleRemoteExecResponseMsg(uint8_t* message) {
    // Built like the payload in handleStartServerAdminMsg, from the bytes behind the header and
    // before the free. The content is not looked at here.
    const RemoteExecResponse r(message + MessageHeader::Size, static_cast<int32_t>(hubMessagePayloadLength(message)),
                               connectionId);
    freeHubMessage(message);
    postThreadEvent(ThreadEventId::RemoteExecResponse, r);
}

// ---------------------------------------------------------------------------
// Thread events

void ProtocolHandler::handleRenameServer(wxThreadEvent& event) {
    event.Skip();
    const auto* p = takePayload<RenameServerPayload>(event);
    // The hub is chosen by its serial, so a connection to a hub with another serial sends nothing.
    if (p && p->serverSerial == connection->getServerSerial())
        queueToHub(hubmessages::buildRenameServerMsg(p->serverName));
}

void ProtocolHandler::handleRenameServerByHostnamePort(wxThreadEvent& event) {
    event.Skip();
    const auto* p = takePayload<RenameServerByHostnamePortEvent>(event);
    if (p && connection->matchesHostnameOrAddress(p->host, static_cast<int>(p->port)))
        queueToHub(hubmessages::buildRenameServerMsg(p->serverName));
}

// Adding and removing differ only in the flag that goes into the message; the serial test and the
// skipping are shared by both handlers.
void ProtocolHandler::sendReverseClientMsg(bool add, wxThreadEvent& event) {
    event.Skip();
    const auto* p = takePayload<ReversePayload>(event);
    if (p && p->serverSerial == connection->getServerSerial())
        queueToHub(hubmessages::buildReverseClientMsg(add, p->clientHost, static_cast<int>(p->clientPort)));
}

void ProtocolHandler::handleAddReverseClient(wxThreadEvent& event) { sendReverseClientMsg(true, event); }

void ProtocolHandler::handleRemoveReverseClient(wxThreadEvent& event) { sendReverseClientMsg(false, event); }

void ProtocolHandler::handleListReverseClients(wxThreadEvent& event) {
    const auto* p = takePayload<StringPayload>(event);
    if (!p || p->string != connection->getServerSerial()) {
        // Only an event for another hub is passed on. The connection that takes the request
        // consumes it, so later handlers do not ask for the list again. The answer arrives in
        // handleListReverseClientsAckMsg.
        event.Skip();
        return;
    }
    queueToHub(hubmessages::buildHeaderOnly(HubMessageType::ListReverseClients));
}

void ProtocolHandler::handleIgnoreDevice(wxThreadEvent& event) {
    event.Skip();
    const auto* p = takePayload<IgnoreDevicePayload>(event);
    if (!p || p->connectionId != connectionId) return;
    const unsigned major = connection->getServerMajor();
    const unsigned minor = connection->getServerMinor();
    const unsigned revision = connection->getServerRevision();
    // True from version 2.4.3 on. Version 3.0.0 passes by the first test, 2.10.0 by the second and
    // 2.4.3 by the third, while 2.4.2 fails all of them. The parts are compared as numbers, so
    // minor 10 ranks above minor 4.
    if (major > 2 || (major == 2 && minor > 4) || (major == 2 && minor == 4 && revision > 2)) {
        queueToHub(hubmessages::buildIgnoreDeviceMsg(p->idVendor, p->idProduct, p->deviceSerial, p->qualifyBySerial));
        return;
    }
    // An older hub is sent nothing; the user is told which version it runs instead.
    postThreadEvent(ThreadEventId::DisplayCoalescableMessageBox,
                    MessageBoxEvent(wxString::Format("Only supported with server version 2.4.3 or later.\n\n"
                                                     "This server is version %u.%u.%u",
                                                     major, minor, revision),
                                    kErrorStyle));
}

void ProtocolHandler::handleListIgnoredDevices(wxThreadEvent& event) {
    // Of this payload only the connection id matters; address and string are not read. The
    // matching connection consumes the event, and handleListIgnoredDevicesAckMsg later marks its
    // answer with the same id.
    const auto* p = takePayload<AddressConnIdStringPayload>(event);
    if (!p || p->connectionId != connectionId) {
        event.Skip();
        return;
    }
    queueToHub(hubmessages::buildHeaderOnly(HubMessageType::ListIgnoredDevices));
}

void ProtocolHandler::handleUnignoreDevice(wxThreadEvent& event) {
    const auto* p = takePayload<AddressConnIdStringPayload>(event);
    if (!p || p->connectionId != connectionId) {
        event.Skip();
        return;
    }
    // The string alone names the entry to be removed; the payload's address is not used.
    queueToHub(hubmessages::buildUnignoreDeviceMsg(p->string));
}

void ProtocolHandler::handleRequestServerAdmin(wxThreadEvent& event) {
    event.Skip();
    // This event has no payload object: the connection id travels in the event's integer, hence
    // the cast to int for the comparison.
    if (event.GetInt() == static_cast<int>(connectionId))
        queueToHub(hubmessages::buildHeaderOnly(HubMessageType::RequestServerAdmin));
}

void ProtocolHandler::handleEncryptedRequest(wxThreadEvent& event) {
    event.Skip();
    const auto* r = takePayload<EncryptedRequest>(event);
    // The data block goes to the hub as it came, without being read or changed here.
    if (r && r->connectionId == connectionId)
        queueToHub(hubmessages::buildBlockMsg(HubMessageType::EncryptedRequest, r->data));
}

void ProtocolHandler::handleSetAdminPassword(wxThreadEvent& event) {
    event.Skip();
    // The payload type is the one used for encrypted requests; only the message type tells the hub
    // that this block sets the password.
    const auto* r = takePayload<EncryptedRequest>(event);
    if (r && r->connectionId == connectionId)
        queueToHub(hubmessages::buildBlockMsg(HubMessageType::SetAdminPassword, r->data));
}

void ProtocolHandler::handleToggleVantorel(wxThreadEvent& event) {
    event.Skip();
    const auto* p = takePayload<ToggleVantorelPayload>(event);
    // Chosen by serial, like the rename and reverse-client requests; a payload of another type or
    // for another hub ends here.
    if (!p || p->serverSerial != connection->getServerSerial()) return;
    queueToHub(hubmessages::buildToggleVantorelMsg(p->on));
}
