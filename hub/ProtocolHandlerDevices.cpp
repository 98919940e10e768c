// The device messages of the protocol handler: the hub's device records,
// use and stop-using with their acknowledgements, use with a password, the
// hub's own use request, port power, custom events, nicknames, and the
// filter that keeps mass-storage devices of hubs without UAS support on the
// bulk-only protocol.
#include "hub/ProtocolHandler.h"

#include <cstring>
#include <string>

#include <mbedtls/md5.h>
#include <wx/log.h>

#include "core/AddressConnIdStringPayload.h"
#include "core/BindAckEvent.h"
#include "core/ClientDriver.h"
#include "hub/Connection.h"
#include "core/DeviceEvent.h"
#include "core/Helpers.h"
#include "core/MessageBoxEvent.h"
#include "hub/MessageHeader.h"
#include "core/PortPowerControlPayload.h"
#include "core/QualifiedAddressPayload.h"
#include "core/SetDeviceNicknamePayload.h"
#include "core/ThreadEvents.h"
#include "core/UnbindAckEvent.h"

namespace {

constexpr long kErrorStyle = 0x204;

// DeviceInfo layout: offsets from the start of the message.
constexpr size_t VendorIdOffset = 33;
constexpr size_t ProductIdOffset = 35;
constexpr size_t VendorTextOffset = 37;
constexpr size_t ProductTextOffset = 101;
constexpr size_t AddressOffset = 165;
constexpr size_t FlagsOffset = 169;
constexpr size_t BoundUuidOffset = 170;
constexpr size_t BoundIpOffset = 186;
constexpr size_t NicknameOffset = 190;
constexpr size_t NumConfigurationsOffset = 254;
constexpr size_t ClientIdOffset = 259;
constexpr size_t BoundIp6Offset = 323;
constexpr size_t DeviceSerialOffset = 339;
constexpr size_t BoundHostnameOffset = 467;
constexpr size_t HideClientOffset = 531;
constexpr uint32_t BasePayload = 226;  // bytes 33..258

// Control acknowledgement layout.
constexpr size_t SetupOffset = 33;
constexpr size_t CtrlStatusOffset = 41;
constexpr size_t ActualLengthOffset = 45;
constexpr size_t CtrlDataOffset = 49;

constexpr size_t NicknameField = 64;
constexpr size_t NicknameSerialField = 128;

wxString utf8Field(const uint8_t* m, size_t size, size_t offset, size_t length) {
    const std::string bytes = hubwire::getText(m, size, offset, length);
    return textFromHubBytes(bytes.data(), bytes.size());
}

template <size_t N>
void bytesField(const uint8_t* m, size_t size, size_t offset, std::array<uint8_t, N>* out) {
    hubwire::getBytes(m, size, offset, out->data(), N);
}

// The hub's status of an acknowledgement (i32 at byte 33).
bool readAckStatus(const uint8_t* message, int32_t* status) {
    uint32_t raw = 0;
    if (!hubwire::getU32(message, static_cast<size_t>(hubMessageSize(message)), MessageHeader::Size, &raw))
        return false;
    *status = static_cast<int32_t>(raw);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Thread events

void ProtocolHandler::bindDeviceEvents() {
    bindEvent(ThreadEventId::PerformUseDevice, &ProtocolHandler::handlePerformUseDevice);
    bindEvent(ThreadEventId::PerformStopUsingDevice, &ProtocolHandler::handlePerformStopUsingDevice);
    bindEvent(ThreadEventId::UseDeviceWithPassword, &ProtocolHandler::handleUseDeviceWithPassword);
    bindEvent(ThreadEventId::PortPowerControl, &ProtocolHandler::handlePortPowerControl);
    bindEvent(ThreadEventId::DeviceCustomEvent, &ProtocolHandler::handleDeviceCustomEvent);
    bindEvent(ThreadEventId::SetDeviceNickname, &ProtocolHandler::handleSetDeviceNickname);
    bindEvent(ThreadEventId::DeviceChanged, &ProtocolHandler::trackMassStorageDevice);
}

void ProtocolHandler::queueToHub(uint8_t* message) {
    if (message) connection->queueTxMsg(message);
}

void ProtocolHandler::handlePerformUseDevice(wxThreadEvent& event) {
    event.Skip();
    const auto* p = takePayload<QualifiedAddressPayload>(event);
    if (!p || p->connectionId != connectionId) return;
    uint8_t* m = newHubMessage(HubMessageType::UseDevice, 0);
    if (m) hubwire::storeLE32(m + MessageHeader::ArgumentOffset, p->address);
    queueToHub(m);
}

void ProtocolHandler::handlePerformStopUsingDevice(wxThreadEvent& event) {
    event.Skip();
    const auto* p = takePayload<QualifiedAddressPayload>(event);
    if (!p || p->connectionId != connectionId) return;
    if (ClientDriver* driver = clientDriverRef ? *clientDriverRef : nullptr)
        driver->notifyStopUsingDevice(p->address, connectionId);
    uint8_t* m = newHubMessage(HubMessageType::StopUsingDevice, 0);
    if (m) hubwire::storeLE32(m + MessageHeader::ArgumentOffset, p->address);
    queueToHub(m);
}

void ProtocolHandler::handleUseDeviceWithPassword(wxThreadEvent& event) {
    const auto* p = takePayload<AddressConnIdStringPayload>(event);
    if (!p || p->connectionId != connectionId) {
        event.Skip();
        return;
    }
    queueToHub(buildPasswordMsg(p->address, p->string));
}

void ProtocolHandler::handlePortPowerControl(wxThreadEvent& event) {
    event.Skip();
    const auto* p = takePayload<PortPowerControlPayload>(event);
    if (p && p->connectionId == connectionId) queueToHub(buildPowerPortMsg(p->address, p->on));
}

void ProtocolHandler::handleDeviceCustomEvent(wxThreadEvent& event) {
    event.Skip();
    const auto* p = takePayload<AddressConnIdStringPayload>(event);
    if (p && p->connectionId == connectionId) queueToHub(buildDeviceCustomEventMsg(p->string));
}

void ProtocolHandler::handleSetDeviceNickname(wxThreadEvent& event) {
    event.Skip();
    const auto* p = takePayload<SetDeviceNicknamePayload>(event);
    if (p && p->connectionId == connectionId)
        queueToHub(buildSetDeviceNicknameMsg(p->idVendor, p->idProduct, p->address, p->deviceSerial, p->nickname));
}

void ProtocolHandler::trackMassStorageDevice(wxThreadEvent& event) {
    event.Skip();
    const auto* d = takePayload<DeviceEvent>(event);
    if (!d || d->connectionId != connectionId) return;
    if (d->numConfigurations == 1 && d->firstInterfaceClass == 8) setMassStorageAddress(d->address, d->state != 0);
}

// ---------------------------------------------------------------------------
// Builders

uint8_t* ProtocolHandler::buildPasswordMsg(uint32_t address, const wxString& text) {
    const int slash = text.Find('\\');
    const wxString password = slash == wxNOT_FOUND ? text : text.Mid(slash + 1);
    const wxString user = slash == wxNOT_FOUND ? wxString() : text.Left(slash);
    const wxScopedCharBuffer pw = password.utf8_str();
    const wxScopedCharBuffer name = user.utf8_str();
    unsigned char digest[16] = {};
    mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(pw.data()), pw.length(), digest);
    uint8_t* m = newHubMessage(HubMessageType::UseDeviceWithPassword, static_cast<uint32_t>(32 + name.length()));
    if (!m) return nullptr;
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        m[33 + 2 * i] = static_cast<uint8_t>(hex[digest[i] >> 4]);
        m[34 + 2 * i] = static_cast<uint8_t>(hex[digest[i] & 15]);
    }
    std::memcpy(m + 65, name.data(), name.length());
    std::memset(digest, 0, sizeof digest);
    hubwire::storeLE32(m + MessageHeader::ArgumentOffset, address);
    return m;
}

uint8_t* ProtocolHandler::buildDeviceCustomEventMsg(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    uint8_t* m = newHubMessage(HubMessageType::DeviceCustomEvent, static_cast<uint32_t>(utf8.length() + 1));
    if (m) std::memcpy(m + 33, utf8.data(), utf8.length());
    return m;
}

uint8_t* ProtocolHandler::buildSetDeviceNicknameMsg(uint16_t idVendor, uint16_t idProduct, uint32_t address,
                                                    const wxString& deviceSerial, const wxString& nickname) {
    uint8_t* m = newHubMessage(HubMessageType::SetDeviceNickname, 200);
    if (!m) return nullptr;
    const size_t size = MessageHeader::Size + 200;
    hubwire::storeLE16(m + 33, idVendor);
    hubwire::storeLE16(m + 35, idProduct);
    hubwire::storeLE32(m + 37, address);
    hubwire::putText(m, size, 41, NicknameField, std::string(nickname.utf8_str().data()), true);
    hubwire::putText(m, size, 105, NicknameSerialField, std::string(deviceSerial.utf8_str().data()), true);
    return m;
}

uint8_t* ProtocolHandler::buildPowerPortMsg(uint32_t address, bool on) {
    uint8_t* m = newHubMessage(HubMessageType::PowerPort, 4);
    if (!m) return nullptr;
    hubwire::storeLE32(m + MessageHeader::ArgumentOffset, address);
    hubwire::storeLE32(m + 33, on ? 1 : 0);
    return m;
}

// ---------------------------------------------------------------------------
// Hub messages

bool ProtocolHandler::readDeviceInfo(const uint8_t* m, DeviceEvent* d) {
    const uint32_t payload = hubMessagePayloadLength(m);
    const size_t size = static_cast<size_t>(hubMessageSize(m));
    if (payload < BasePayload) return false;
    hubwire::getU16(m, size, VendorIdOffset, &d->idVendor);
    hubwire::getU16(m, size, ProductIdOffset, &d->idProduct);
    d->vendor = utf8Field(m, size, VendorTextOffset, 64);
    d->product = utf8Field(m, size, ProductTextOffset, 64);
    hubwire::getU32(m, size, AddressOffset, &d->address);
    uint8_t flags = 0;
    hubwire::getU8(m, size, FlagsOffset, &flags);
    d->state = flags & 3;
    bytesField(m, size, BoundUuidOffset, &d->boundConnectionUUID);
    bytesField(m, size, BoundIpOffset, &d->boundConnectionIp);
    d->nickname = utf8Field(m, size, NicknameOffset, 64);
    hubwire::getU8(m, size, NumConfigurationsOffset, &d->numConfigurations);
    hubwire::getU8(m, size, NumConfigurationsOffset + 1, &d->numInterfacesInFirstConfiguration);
    hubwire::getU8(m, size, NumConfigurationsOffset + 2, &d->firstInterfaceClass);
    hubwire::getU8(m, size, NumConfigurationsOffset + 3, &d->firstInterfaceSubClass);
    hubwire::getU8(m, size, NumConfigurationsOffset + 4, &d->firstInterfaceProtocol);
    if (payload >= 290) d->clientId = utf8Field(m, size, ClientIdOffset, 64);
    if (payload > 305) bytesField(m, size, BoundIp6Offset, &d->boundConnectionIp6);
    if (payload > 433) d->deviceSerial = utf8Field(m, size, DeviceSerialOffset, 128);
    if (payload > 497) d->boundClientHostname = utf8Field(m, size, BoundHostnameOffset, 64);
    if (payload > 498) {
        uint8_t hide = 0;
        hubwire::getU8(m, size, HideClientOffset, &hide);
        d->hideClientInfo = hide != 0;
    }
    return true;
}

void ProtocolHandler::handleDeviceInfoMsg(uint8_t* message) {
    DeviceEvent d;
    if (!readDeviceInfo(message, &d)) {
        wxLogError("Connection %u: device record of %u bytes is too short and is dropped",
                   static_cast<unsigned>(connectionId), hubMessagePayloadLength(message));
        freeHubMessage(message);
        return;
    }
    freeHubMessage(message);
    d.connectionId = connectionId;
    d.serverSerial = connection->getServerSerial();
    d.serverName = connection->getServerName();
    d.serverInterfaceName = connection->getInterfaceName();
    d.connectionUUID = connection->getUuid();
    postThreadEvent(ThreadEventId::DeviceChanged, d);
}

void ProtocolHandler::handleBindAck(uint8_t* message) {
    int32_t status = 0;
    const uint32_t address = hubMessageArgument(message);
    if (!readAckStatus(message, &status)) {
        wxLogError("Bind acknowledgement for device %u without a status, ignored", address);
        freeHubMessage(message);
        return;
    }
    BindAckStatus result = BindAckStatus::NotAuthorized;
    switch (status) {
    case 1:
        result = BindAckStatus::Ok;
        break;
    case -1:
        result = BindAckStatus::Error;
        break;
    case -7:
        result = BindAckStatus::PasswordRequired;
        break;
    case -8:
        result = BindAckStatus::UserPasswordRequired;
        break;
    case -6:
        postThreadEvent(ThreadEventId::PendingBindDevice, QualifiedAddressPayload(address, connectionId));
        freeHubMessage(message);
        return;
    default:
        break;
    }
    postThreadEvent(ThreadEventId::BindAck, BindAckEvent(address, connectionId, static_cast<int32_t>(result)));
    if (result == BindAckStatus::Ok) {
        forwardToDriver(message);
    } else {
        wxLogMessage("The hub refused device %u (status %d)", address, static_cast<int>(status));
        freeHubMessage(message);
    }
}

void ProtocolHandler::handleUnbindDeviceAck(uint8_t* message) {
    int32_t status = 0;
    const uint32_t address = hubMessageArgument(message);
    if (!readAckStatus(message, &status)) {
        wxLogError("Unbind acknowledgement for device %u without a status, ignored", address);
        freeHubMessage(message);
        return;
    }
    if (status < 0) {
        freeHubMessage(message);
        postThreadEvent(ThreadEventId::DisplayCoalescableMessageBox,
                        MessageBoxEvent("There was an error unsharing this device", kErrorStyle));
        return;
    }
    forwardToDriver(message);
    postThreadEvent(ThreadEventId::UnbindAck, UnbindAckEvent(address, connectionId, status));
}

void ProtocolHandler::handleUseDeviceRequestMsg(uint8_t* message) {
    const uint32_t address = hubMessageArgument(message);
    freeHubMessage(message);
    postThreadEvent(ThreadEventId::UseDevice, QualifiedAddressPayload(address, connectionId));
}

void ProtocolHandler::skipUaspInterfaces(uint8_t* m) {
    const size_t size = static_cast<size_t>(hubMessageSize(m));
    uint32_t actual = 0;
    if (!hubwire::getU32(m, size, ActualLengthOffset, &actual) || size < CtrlDataOffset) return;
    const uint64_t available = size - CtrlDataOffset;
    const uint64_t length = actual < available ? actual : available;
    uint8_t* data = m + CtrlDataOffset;
    const uint32_t address = hubMessageArgument(m);
    for (uint64_t p = 0; p + 1 < length;) {
        if (data[p + 1] == 4) {
            if (p + 7 >= length) break;
            if (data[p + 5] == 8 && data[p + 7] == 0x62) {
                wxLogMessage("Skipping UASP for device %u because server doesnt support it", address);
                data[p + 7] = 0x50;
            }
        }
        if (data[p] == 0) break;
        p += data[p];
    }
}

void ProtocolHandler::handleCtrlTransferAck(uint8_t* message) {
    const size_t size = static_cast<size_t>(hubMessageSize(message));
    uint32_t status = 0;
    uint8_t setup[8] = {};
    if (hubwire::getU32(message, size, CtrlStatusOffset, &status) && static_cast<int32_t>(status) >= 0 &&
        hubwire::getBytes(message, size, SetupOffset, setup, sizeof setup) && setup[0] == 0x80 && setup[1] == 6 &&
        setup[3] == 2 && !connection->isUaspSupported() && isMassStorageAddress(hubMessageArgument(message)))
        skipUaspInterfaces(message);
    forwardToDriver(message);
}

void ProtocolHandler::handlePowerPortAck(uint8_t* message) {
    int32_t result = 0;
    const bool ok = readAckStatus(message, &result);
    freeHubMessage(message);
    if (ok)
        wxLogMessage("Change port power returned %d", static_cast<int>(result));
    else
        wxLogError("Connection %u: port power answer without a result, ignored", static_cast<unsigned>(connectionId));
}
