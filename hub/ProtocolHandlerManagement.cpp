// The hub management messages of the protocol handler: the hub's messages
// and message boxes, renaming, configuration changes, reverse-client and
// ignore lists, the finder-service switch, and the enciphered
// administration blocks, which pass through unread.
#include "hub/ProtocolHandler.h"

#include "core/Helpers.h"

#include <cstring>
#include <string>

#include <wx/log.h>

#include "core/AddressConnIdStringPayload.h"
#include "hub/Connection.h"
#include "core/EncryptedRequest.h"
#include "core/IgnoreDevicePayload.h"
#include "core/Language.h"
#include "core/ListReverseClientsAckPayload.h"
#include "core/MessageBoxEvent.h"
#include "hub/MessageHeader.h"
#include "core/RemoteExecResponse.h"
#include "core/RenameServerByHostnamePortEvent.h"
#include "core/RenameServerPayload.h"
#include "core/ReversePayload.h"
#include "core/ServerConfigChangedEvent.h"
#include "core/StartServerAdminPayload.h"
#include "core/StringPayload.h"
#include "core/ThreadEvents.h"
#include "core/ToggleVantorelPayload.h"

namespace {

constexpr long kErrorStyle = 0x204;
constexpr long kInformationStyle = 0x804;
constexpr size_t MessageBoxTextOffset = 65;
constexpr size_t IgnoreSerialField = 128;

// The zero-terminated text from `offset` to the end of the message.
std::string textFrom(const uint8_t* m, size_t offset) {
    const size_t size = static_cast<size_t>(hubMessageSize(m));
    return offset < size ? hubwire::getText(m, size, offset, size - offset) : std::string();
}

// Text in the system's locale encoding; bytes it cannot read are taken as
// Latin-1 rather than lost.
wxString localeText(const std::string& bytes) {
    if (bytes.empty()) return wxString();
    wxString s(bytes.c_str(), wxConvLibc);
    if (s.empty()) s = wxString(bytes.c_str(), wxConvISO8859_1);
    return s;
}

uint8_t* textMessage(HubMessageType type, const std::string& utf8, bool terminator) {
    uint8_t* m = newHubMessage(type, static_cast<uint32_t>(utf8.size() + (terminator ? 1 : 0)));
    if (m) std::memcpy(m + MessageHeader::Size, utf8.data(), utf8.size());
    return m;
}

}  // namespace

void ProtocolHandler::bindManagementEvents() {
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
// Builders

uint8_t* ProtocolHandler::buildRenameServerMsg(const wxString& name) {
    return textMessage(HubMessageType::RenameServer, std::string(name.utf8_str().data()), false);
}

uint8_t* ProtocolHandler::buildReverseClientMsg(bool add, const wxString& host, int port) {
    const wxString text = host + wxString::Format(":%d", port);
    return textMessage(add ? HubMessageType::AddReverseClient : HubMessageType::RemoveReverseClient,
                       std::string(text.utf8_str().data()), true);
}

uint8_t* ProtocolHandler::buildIgnoreDeviceMsg(uint16_t idVendor, uint16_t idProduct, const wxString& serial,
                                               bool qualifyBySerial) {
    uint8_t* m = newHubMessage(HubMessageType::IgnoreDevice, 133);
    if (!m) return nullptr;
    hubwire::storeLE16(m + 33, idVendor);
    hubwire::storeLE16(m + 35, idProduct);
    m[37] = qualifyBySerial ? 1 : 0;
    if (qualifyBySerial)
        hubwire::putText(m, MessageHeader::Size + 133, 38, IgnoreSerialField, std::string(serial.utf8_str().data()),
                         false);
    return m;
}

uint8_t* ProtocolHandler::buildUnignoreDeviceMsg(const wxString& entry) {
    return textMessage(HubMessageType::UnignoreDevice, std::string(entry.utf8_str().data()), true);
}

// ---------------------------------------------------------------------------
// Hub messages

void ProtocolHandler::handleServerMessageMsg(uint8_t* message) {
    const wxString text = localeText(textFrom(message, MessageHeader::Size));
    freeHubMessage(message);
    const wxString shown = getLanguageString(text) + wxString::Format(" (%s:%d)", connection->getHost(),
                                                                       connection->getPort());
    postThreadEvent(ThreadEventId::DisplayCoalescableMessageBox, MessageBoxEvent(shown, kInformationStyle));
}

void ProtocolHandler::handleServerMessageBoxMsg(uint8_t* message) {
    const wxString text = localeText(textFrom(message, MessageBoxTextOffset));
    freeHubMessage(message);
    postThreadEvent(ThreadEventId::DisplaySingleMessageBox, MessageBoxEvent(text, kInformationStyle));
}

void ProtocolHandler::handleServerConfigChangedMsg(uint8_t* m) {
    const size_t size = static_cast<size_t>(hubMessageSize(m));
    const uint32_t payload = hubMessagePayloadLength(m);
    ServerConfigChangedEvent e;
    e.connectionId = connectionId;
    const std::string name = hubwire::getText(m, size, 33, 128);
    e.serverName = textFromHubBytes(name.data(), name.size());
    e.serverSerial = localeText(hubwire::getText(m, size, 161, 37));
    if (payload >= 187) {
        uint8_t b = 0;
        if (hubwire::getU8(m, size, 202, &b)) e.vantorelAvailable = b != 0;
        if (hubwire::getU8(m, size, 203, &b)) e.vantorelEnabled = b != 0;
        hubwire::getBytes(m, size, 204, e.vantorelId.data(), e.vantorelId.size());
    }
    if (payload >= 192) {
        hubwire::getBytes(m, size, 220, e.vantorelPin.data(), e.vantorelPin.size());
        hubwire::getU8(m, size, 224, &e.vantorelAuthorized);
    }
    freeHubMessage(m);
    postThreadEvent(ThreadEventId::ServerConfigChanged, e);
}

void ProtocolHandler::handleListReverseClientsAckMsg(uint8_t* message) {
    const std::string bytes = textFrom(message, MessageHeader::Size);
    const wxString clients = textFromHubBytes(bytes.data(), bytes.size());
    freeHubMessage(message);
    postThreadEvent(ThreadEventId::ListReverseClientsAck,
                    ListReverseClientsAckPayload(connection->getServerSerial(), clients));
}

void ProtocolHandler::handleListIgnoredDevicesAckMsg(uint8_t* message) {
    const std::string bytes = textFrom(message, MessageHeader::Size);
    const wxString list = textFromHubBytes(bytes.data(), bytes.size());
    freeHubMessage(message);
    // The event's number names the answering connection, so that a window
    // waiting for one hub's list takes no other hub's.
    auto* event = new wxThreadEvent(wxEVT_THREAD, toInt(ThreadEventId::ListIgnoredDevicesAck));
    event->SetString(list.Clone());
    event->SetInt(connectionId);
    queueThreadEvent(event);
}

void ProtocolHandler::handleStartServerAdminMsg(uint8_t* message) {
    const StartServerAdminPayload p(message + MessageHeader::Size,
                                    static_cast<int32_t>(hubMessagePayloadLength(message)), connectionId,
                                    connection->getServerName());
    freeHubMessage(message);
    postThreadEvent(ThreadEventId::StartServerAdmin, p);
}

void ProtocolHandler::handleRemoteExecResponseMsg(uint8_t* message) {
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
    if (p && p->serverSerial == connection->getServerSerial()) queueToHub(buildRenameServerMsg(p->serverName));
}

void ProtocolHandler::handleRenameServerByHostnamePort(wxThreadEvent& event) {
    event.Skip();
    const auto* p = takePayload<RenameServerByHostnamePortEvent>(event);
    if (p && connection->matchesHostPort(p->host, static_cast<int>(p->port)))
        queueToHub(buildRenameServerMsg(p->serverName));
}

void ProtocolHandler::sendReverseClientMsg(bool add, wxThreadEvent& event) {
    event.Skip();
    const auto* p = takePayload<ReversePayload>(event);
    if (p && p->serverSerial == connection->getServerSerial())
        queueToHub(buildReverseClientMsg(add, p->clientHost, static_cast<int>(p->clientPort)));
}

void ProtocolHandler::handleAddReverseClient(wxThreadEvent& event) { sendReverseClientMsg(true, event); }

void ProtocolHandler::handleRemoveReverseClient(wxThreadEvent& event) { sendReverseClientMsg(false, event); }

void ProtocolHandler::handleListReverseClients(wxThreadEvent& event) {
    const auto* p = takePayload<StringPayload>(event);
    if (!p || p->string != connection->getServerSerial()) {
        event.Skip();
        return;
    }
    queueToHub(newHubMessage(HubMessageType::ListReverseClients, 0));
}

void ProtocolHandler::handleIgnoreDevice(wxThreadEvent& event) {
    event.Skip();
    const auto* p = takePayload<IgnoreDevicePayload>(event);
    if (!p || p->connectionId != connectionId) return;
    const unsigned major = connection->getServerMajor();
    const unsigned minor = connection->getServerMinor();
    const unsigned revision = connection->getServerRevision();
    if (major > 2 || (major == 2 && minor > 4) || (major == 2 && minor == 4 && revision > 2)) {
        queueToHub(buildIgnoreDeviceMsg(p->idVendor, p->idProduct, p->deviceSerial, p->qualifyBySerial));
        return;
    }
    postThreadEvent(ThreadEventId::DisplayCoalescableMessageBox,
                    MessageBoxEvent(wxString::Format("Only supported with server version 2.4.3 or later.\n\n"
                                                     "This server is version %u.%u.%u",
                                                     major, minor, revision),
                                    kErrorStyle));
}

void ProtocolHandler::handleListIgnoredDevices(wxThreadEvent& event) {
    const auto* p = takePayload<AddressConnIdStringPayload>(event);
    if (!p || p->connectionId != connectionId) {
        event.Skip();
        return;
    }
    queueToHub(newHubMessage(HubMessageType::ListIgnoredDevices, 0));
}

void ProtocolHandler::handleUnignoreDevice(wxThreadEvent& event) {
    const auto* p = takePayload<AddressConnIdStringPayload>(event);
    if (!p || p->connectionId != connectionId) {
        event.Skip();
        return;
    }
    queueToHub(buildUnignoreDeviceMsg(p->string));
}

void ProtocolHandler::handleRequestServerAdmin(wxThreadEvent& event) {
    event.Skip();
    if (event.GetInt() == static_cast<int>(connectionId))
        queueToHub(newHubMessage(HubMessageType::RequestServerAdmin, 0));
}

namespace {

uint8_t* blockMessage(HubMessageType type, const EncryptedRequest& r) {
    uint8_t* m = newHubMessage(type, static_cast<uint32_t>(r.data.size()));
    if (m && !r.data.empty()) std::memcpy(m + MessageHeader::Size, r.data.data(), r.data.size());
    return m;
}

}  // namespace

void ProtocolHandler::handleEncryptedRequest(wxThreadEvent& event) {
    event.Skip();
    const auto* r = takePayload<EncryptedRequest>(event);
    if (r && r->connectionId == connectionId) queueToHub(blockMessage(HubMessageType::EncryptedRequest, *r));
}

void ProtocolHandler::handleSetAdminPassword(wxThreadEvent& event) {
    event.Skip();
    const auto* r = takePayload<EncryptedRequest>(event);
    if (r && r->connectionId == connectionId) queueToHub(blockMessage(HubMessageType::SetAdminPassword, *r));
}

void ProtocolHandler::handleToggleVantorel(wxThreadEvent& event) {
    event.Skip();
    const auto* p = takePayload<ToggleVantorelPayload>(event);
    if (!p || p->serverSerial != connection->getServerSerial()) return;
    uint8_t* m = newHubMessage(HubMessageType::ToggleVantorel, 1);
    if (m) m[33] = p->on ? 1 : 0;
    queueToHub(m);
}
