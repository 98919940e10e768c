// The device commands of the control channel: use and stop using (which wait
// for the device record that shows the result), device texts, nicknames,
// custom events and the auto-use toggles.
#include "core/payloads/AddressConnIdStringPayload.h"
#include "core/payloads/ClearAutoUsePayload.h"
#include "control/ControlCoreAccess.h"
#include "control/IPCServer.h"
#include "core/payloads/QualifiedAddressPayload.h"
#include "core/payloads/StringPayload.h"
#include "core/events/ThreadEvents.h"

namespace {
const char* const kInvalidAddress = "ERROR: Invalid address";
// "STOP USING" and "DEVICE INFO" spell it in lower case.
const char* const kInvalidAddressLower = "ERROR: invalid address";

// Waiter kinds: released when the device is in use by this client, or when
// it is not in use.
constexpr int32_t kUntilInUse = 0;
constexpr int32_t kUntilFree = 1;
}  // namespace

IPCCommandResult IPCServer::handleUseCommand(const IPCCommandArgs& args) {
    uint32_t address = 0;
    uint16_t connectionId = 0;
    if (!parseDeviceAddress(args.arg1, &address, &connectionId)) return kInvalidAddress;
    // Registered before the request goes out, so an early record is not lost.
    std::shared_ptr<ListenFor> waiter = createListenFor(address, connectionId, kUntilInUse);
    if (args.arg2.empty()) {
        postThreadEvent(ThreadEventId::UseDevice, QualifiedAddressPayload(address, connectionId));
    } else if (core) {
        core->useDeviceWithPassword(address, connectionId, args.arg2);
    } else {
        postThreadEvent(ThreadEventId::UseDeviceWithPassword,
                        AddressConnIdStringPayload(address, connectionId, args.arg2));
    }
    return IPCCommandResult("OK", waiter);
}

IPCCommandResult IPCServer::handleStopUsingCommand(const IPCCommandArgs& args) {
    uint32_t address = 0;
    uint16_t connectionId = 0;
    if (!parseDeviceAddress(args.arg1, &address, &connectionId)) return kInvalidAddressLower;
    std::shared_ptr<ListenFor> waiter = createListenFor(address, connectionId, kUntilFree);
    postThreadEvent(ThreadEventId::StopUsingDevice, QualifiedAddressPayload(address, connectionId));
    return IPCCommandResult("OK", waiter);
}

IPCCommandResult IPCServer::handleDeviceInfoCommand(const IPCCommandArgs& args) {
    uint32_t address = 0;
    uint16_t connectionId = 0;
    if (!parseDeviceAddress(args.arg1, &address, &connectionId)) return kInvalidAddressLower;
    return core ? core->describeDevice(address, connectionId) : wxString();
}

IPCCommandResult IPCServer::postDeviceText(ThreadEventId id, const IPCCommandArgs& args) {
    uint32_t address = 0;
    uint16_t connectionId = 0;
    if (!parseDeviceAddress(args.arg1, &address, &connectionId)) return kInvalidAddress;
    postThreadEvent(id, AddressConnIdStringPayload(address, connectionId, args.arg2));
    return "OK";
}

IPCCommandResult IPCServer::postDeviceAddress(ThreadEventId id, const IPCCommandArgs& args) {
    uint32_t address = 0;
    uint16_t connectionId = 0;
    if (!parseDeviceAddress(args.arg1, &address, &connectionId)) return kInvalidAddress;
    postThreadEvent(id, QualifiedAddressPayload(address, connectionId));
    return "OK";
}

IPCCommandResult IPCServer::handleStopUsingAllCommand(const IPCCommandArgs& args) {
    postThreadEvent(ThreadEventId::StopUsingAll, StringPayload(args.arg1));
    return "OK";
}

IPCCommandResult IPCServer::handleAutoUseHubCommand(const IPCCommandArgs& args) {
    wxString name = args.arg1;
    name.Trim(true).Trim(false);
    postThreadEventString(ThreadEventId::ToggleAutoUseHubByName, name);
    return "OK";
}

IPCCommandResult IPCServer::handleAutoUseClearAllCommand(const IPCCommandArgs&) {
    postThreadEvent(ThreadEventId::ClearAutoUse, ClearAutoUsePayload("*"));
    return "OK";
}
