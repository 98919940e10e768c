#include "control/EvtEventFilter.h"

#include <algorithm>
#include <iterator>

#include "core/events/ThreadEventId.h"

namespace {
using Id = ThreadEventId;

constexpr Id kAllowed[] = {
    // Requests of the window, its dialogs and the control channel.
    Id::ToggleDebugMode, Id::PerformStopUsingDevice, Id::RenameServer, Id::AddManualHub,
    Id::RemoveManualHub, Id::AddVantorelHub, Id::RemoveVantorelHub, Id::SetDeviceNickname,
    Id::RenameDevice, Id::DisplaySingleMessageBox, Id::ShowAbout, Id::ShowMainWindow,
    Id::ShowSystemMessages, Id::ShowStatistics, Id::ClearLog, Id::ScrollLogToEnd,
    Id::ToggleAutoFind, Id::ToggleAutoUseAll, Id::ToggleAutoUseHub, Id::ToggleAutoUseDevicePort,
    Id::ToggleAutoUseDevice, Id::ToggleAutoUsePort, Id::ToggleAutoUseDevicePortAtAddress,
    Id::ToggleAutoUseDeviceAtAddress, Id::ToggleAutoUseHubByName, Id::ToggleAutoUsePortAtAddress,
    Id::UseDevice, Id::StopUsingDevice, Id::ToggleReverseLookup, Id::ToggleSSLReverseLookup,
    Id::CustomCommand, Id::RequestServerAdmin, Id::IgnoreDevice, Id::AddReverseClient,
    Id::RemoveReverseClient, Id::ListReverseClients, Id::UseDeviceWithPassword,
    Id::SaveDevicePassword, Id::CustomEvent, Id::RenameServerByHostnamePort, Id::ClearAutoUse,
    Id::StopUsingAll, Id::StopUsingAllLocal, Id::ToggleVantorel, Id::VantorelOffRequest,
    Id::HotKeysChanged, Id::ShowManageIgnores, Id::ListIgnoredDevices, Id::UnignoreDevice,
    // Ids that only "EVT" posts.
    Id::SetHubDebugLevel, Id::AutoFindOff, Id::HideMainWindow, Id::CloseAllConnections,
};
// Deliberately absent: AppExitRequest and InstallUninstallService (quitting
// goes through "EXIT"), the exit chain (StopConnections, ConnectionsStopped,
// ShutdownApplication, StopClientDriver, ShutdownConnection), IPCRequest, and
// the hub and device records (ConnectionChanged, DeviceChanged,
// ListReverseClientsAck).
}  // namespace

bool EvtEventFilter::isAllowed(int eventId) {
    return std::any_of(std::begin(kAllowed), std::end(kAllowed),
                       [eventId](Id id) { return toInt(id) == eventId; });
}
