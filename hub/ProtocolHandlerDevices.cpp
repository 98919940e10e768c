// The device messages of the protocol handler: the hub's device records,
// use and stop-using with their acknowledgements, use with a password, the
// hub's own use request, port power, custom events, nicknames, and the
// filter that keeps mass-storage devices of hubs without UAS support on the
// bulk-only protocol.
#include "hub/ProtocolHandler.h"

#include <wx/log.h>

#include "core/payloads/AddressConnIdStringPayload.h"
#include "core/events/BindAckEvent.h"
#include "core/seams/ClientDriver.h"
#include "hub/Connection.h"
#include "hub/HubMessages.h"
#include "core/events/DeviceEvent.h"
#include "core/events/MessageBoxEvent.h"
#include "hub/MessageHeader.h"
#include "core/payloads/PortPowerControlPayload.h"
#include "core/payloads/QualifiedAddressPayload.h"
#include "core/payloads/SetDeviceNicknamePayload.h"
#include "core/events/ThreadEvents.h"
#include "core/events/UnbindAckEvent.h"
#include "hub/HubEventRouter.h"

namespace {

constexpr long kErrorStyle = 0x204;
constexpr uint8_t MassStorageClass = 8;

}  // namespace

// ---------------------------------------------------------------------------
// Thread events

namespace {

// The hub a payload names, as the router's key; none when the event carries
// another payload (the handler would have ignored it, with the one warning
// the payload check logs).
template <class Payload>
int connectionIdOf(const wxThreadEvent& event) {
    const Payload* p = takePayload<Payload>(event);
    return p ? int{p->connectionId} : HubEventRouter::NoEventKey;
}

}  // namespace

void ProtocolHandler::bindDeviceEvents() {
    // The requests for one hub's device, and the device records, reach
    // only that hub's handler (the router reads the id in the payload).
    if (router) {
        router->bindKeyed(bindings, ThreadEventId::PerformUseDevice, connectionId, this,
                          &ProtocolHandler::handlePerformUseDevice, &connectionIdOf<QualifiedAddressPayload>);
        router->bindKeyed(bindings, ThreadEventId::PerformStopUsingDevice, connectionId, this,
                          &ProtocolHandler::handlePerformStopUsingDevice, &connectionIdOf<QualifiedAddressPayload>);
        router->bindKeyed(bindings, ThreadEventId::DeviceChanged, connectionId, this,
                          &ProtocolHandler::trackMassStorageDevice, &connectionIdOf<DeviceEvent>);
    }
    bindEvent(ThreadEventId::UseDeviceWithPassword, &ProtocolHandler::handleUseDeviceWithPassword);
    bindEvent(ThreadEventId::PortPowerControl, &ProtocolHandler::handlePortPowerControl);
    bindEvent(ThreadEventId::DeviceCustomEvent, &ProtocolHandler::handleDeviceCustomEvent);
    bindEvent(ThreadEventId::SetDeviceNickname, &ProtocolHandler::handleSetDeviceNickname);
}

// A null message is dropped without a log entry, which lets the event handlers pass a builder's
// result straight in without a check of their own.
void ProtocolHandler::queueToHub(uint8_t* message) {
    if (message) connection->queueTxMsg(message);
}

void ProtocolHandler::handlePerformUseDevice(wxThreadEvent& event) {
    // Skipping first lets the event go on to further handlers whether or not this connection takes
    // it, so the early return below needs no Skip of its own.
    event.Skip();
    const auto* p = takePayload<QualifiedAddressPayload>(event);
    if (!p || p->connectionId != connectionId) return;
    queueToHub(hubmessages::buildDeviceRequest(HubMessageType::UseDevice, p->address));
}

void ProtocolHandler::handlePerformStopUsingDevice(wxThreadEvent& event) {
    event.Skip();
    const auto* p = takePayload<QualifiedAddressPayload>(event);
    if (!p || p->connectionId != connectionId) return;
    // The pointer is loaded once into a local, so the test and the call use the same driver even
    // if the shared reference changes in between. Without a reference or a driver, the hub is
    // still asked to release the device.
    if (ClientDriver* driver = clientDriverRef ? clientDriverRef->load() : nullptr)
        driver->notifyStopUsingDevice(p->address, connectionId);
    queueToHub(hubmessages::buildDeviceRequest(HubMessageType::StopUsingDevice, p->address));
}

// Unlike handlePerformUseDevice, this skips only an event that is not for this connection. A
// matching event, with the password in its string, ends here and does not go on to later handlers.
void ProtocolHandler::handleUseDeviceWithPassword(wxThreadEvent& event) {
    const auto* p = takePayload<AddressConnIdStringPayload>(event);
    if (!p || p->connectionId != connectionId) {
        event.Skip();
        return;
    }
    queueToHub(hubmessages::buildPasswordMsg(p->address, p->string));
}

void ProtocolHandler::handlePortPowerControl(wxThreadEvent& event) {
    event.Skip();
    const auto* p = takePayload<PortPowerControlPayload>(event);
    if (p && p->connectionId == connectionId) queueToHub(hubmessages::buildPowerPortMsg(p->address, p->on));
}

void ProtocolHandler::handleDeviceCustomEvent(wxThreadEvent& event) {
    event.Skip();
    const auto* p = takePayload<AddressConnIdStringPayload>(event);
    // Just the string goes into the message; the payload's address is not used, and the connection
    // id serves to pick the hub.
    if (p && p->connectionId == connectionId) queueToHub(hubmessages::buildDeviceCustomEventMsg(p->string));
}

void ProtocolHandler::handleSetDeviceNickname(wxThreadEvent& event) {
    event.Skip();
    const auto* p = takePayload<SetDeviceNicknamePayload>(event);
    if (p && p->connectionId == connectionId)
        queueToHub(hubmessages::buildSetDeviceNicknameMsg(p->idVendor, p->idProduct, p->address, p->deviceSerial,
                                                          p->nickname));
}

void ProtocolHandler::trackMassStorageDevice(wxThreadEvent& event) {
    event.Skip();
    const auto* d = takePayload<DeviceEvent>(event);
    if (!d || d->connectionId != connectionId) return;
    // Only a device with exactly one configuration whose first interface is mass storage touches
    // the record. State 0 passes false and any other state true, so a device reported with state 0
    // no longer counts as mass storage at that address. Other devices leave the record as it is.
    if (d->numConfigurations == 1 && d->firstInterfaceClass == MassStorageClass)
        setMassStorageAddress(d->address, d->state != 0);
}

// ---------------------------------------------------------------------------
// Hub messages

void ProtocolHandler::handleDeviceInfoMsg(uint8_t* message) {
    DeviceEvent d;
    // A record that cannot be read posts no event. The log line takes the length from the message
    // itself, so it has to come before the free.
    if (!hubmessages::readDeviceInfo(message, &d)) {
        wxLogError("Connection %u: device record of %u bytes is too short and is dropped",
                   static_cast<unsigned>(connectionId), hubMessagePayloadLength(message));
        freeHubMessage(message);
        return;
    }
    // From here on the event must hold nothing that points into the message. The hub's identity
    // below comes from the connection and not from the record.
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
    if (!hubmessages::readAckStatus(message, &status)) {
        wxLogError("Bind acknowledgement for device %u without a status, ignored", address);
        freeHubMessage(message);
        return;
    }
    BindAckStatus result = BindAckStatus::NotAuthorized;
    using hubmessages::BindStatus;
    switch (static_cast<BindStatus>(status)) {
    case BindStatus::Bound: result = BindAckStatus::Ok; break;
    case BindStatus::Failed: result = BindAckStatus::Error; break;
    case BindStatus::PasswordRequired: result = BindAckStatus::PasswordRequired; break;
    case BindStatus::UserPasswordRequired: result = BindAckStatus::UserPasswordRequired; break;
    case BindStatus::Pending:
        postThreadEvent(ThreadEventId::PendingBindDevice, QualifiedAddressPayload(address, connectionId));
        freeHubMessage(message);
        return;
    default:
        break;
    }
    postThreadEvent(ThreadEventId::BindAck, BindAckEvent(address, connectionId, result));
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
    if (!hubmessages::readAckStatus(message, &status)) {
        wxLogError("Unbind acknowledgement for device %u without a status, ignored", address);
        freeHubMessage(message);
        return;
    }
    // A negative status means that the release failed: the user gets a message box, the driver is
    // not told, and no UnbindAck is posted. Zero and positive values count as success and travel
    // on in the event.
    if (status < 0) {
        freeHubMessage(message);
        postThreadEvent(ThreadEventId::DisplayCoalescableMessageBox,
                        MessageBoxEvent("There was an error unsharing this device", kErrorStyle));
        return;
    }
    // The message is given away here, which is why the event below uses only the address and
    // status read earlier. The order is the reverse of handleBindAck: the driver first, then the
    // event.
    forwardToDriver(message);
    postThreadEvent(ThreadEventId::UnbindAck, UnbindAckEvent(address, connectionId, status));
}

void ProtocolHandler::handleUseDeviceRequestMsg(uint8_t* message) {
    // The address has to be read before the message is freed.
    const uint32_t address = hubMessageArgument(message);
    freeHubMessage(message);
    postThreadEvent(ThreadEventId::UseDevice, QualifiedAddressPayload(address, connectionId));
}

void ProtocolHandler::handleCtrlTransferAck(uint8_t* message) {
    // All three conditions must hold before the descriptor is changed; the address must already
    // have been recorded by trackMassStorageDevice. The change is made in the message itself, so
    // it must precede forwardToDriver. Every other answer goes to the driver untouched.
    if (hubmessages::isConfigurationDescriptorAck(message) && !connection->isUaspSupported() &&
        isMassStorageAddress(hubMessageArgument(message)))
        hubmessages::skipUaspInterfaces(message);
    forwardToDriver(message);
}

void ProtocolHandler::handlePowerPortAck(uint8_t* message) {
    int32_t result = 0;
    // The result is copied out first so that the message can be freed once for both outcomes. The
    // answer is only logged; no event follows.
    const bool ok = hubmessages::readAckStatus(message, &result);
    freeHubMessage(message);
    if (ok)
        wxLogMessage("Change port power returned %d", static_cast<int>(result));
    else
        wxLogError("Connection %u: port power answer without a result, ignored", static_cast<unsigned>(connectionId));
}
