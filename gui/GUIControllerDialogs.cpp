// The windows the main window opens for its menus and for other components'
// requests.  Each one is a controller of its own, created on this stack, run
// modally and destroyed before the handler returns; the statistics window
// is the one modeless exception.  Windows without a controller in this build
// say so in the log and open nothing.
#include <wx/log.h>

#include "gui/AboutController.h"
#include "core/Application.h"
#include "core/config/ConfigKeys.h"
#include "gui/GUIController.h"
#include "gui/HotKeysController.h"
#include "core/text/Language.h"
#include "gui/ManageIgnoresDialogController.h"
#include "gui/ReverseClientsDialogController.h"
#include "gui/SaveablePasswordDialog.h"
#include "gui/ServerPropertiesController.h"
#include "gui/SettingsDialogController.h"
#include "gui/SpecifyHubsDialogController.h"
#include "core/payloads/StartServerAdminPayload.h"
#include "gui/StatisticsViewer.h"
#include "core/events/ThreadEvents.h"
#include "admin/host/AdminRequests.h"
#include "admin/host/ServerAdminController.h"

// Nothing is called on the local object after its construction, so the dialog's whole run lies
// inside its constructor and destructor. The hub list, settings and other one-line openers below
// work the same way.
void GUIController::openAbout() { AboutController about(frame_, application); }

void GUIController::openSpecifyHubs() { SpecifyHubsDialogController hubs(frame_, application); }

void GUIController::openSettings() { SettingsDialogController settings(frame_, application); }

void GUIController::openReverseClients(const ConnectionTreeItemData& hub) {
    ReverseClientsDialogController clients(frame_, hub.secure, hub.serverSerial);
}

void GUIController::openServerProperties(const ConnectionTreeItemData& hub) {
    // Keeps just the plain record of the node data. The dialog gets this local copy, which stays
    // alive until the controller is gone, whatever happens to the hub's node meanwhile.
    const ConnectionEvent record = hub;
    ServerPropertiesController properties(application, frame_, record);
}

void GUIController::openHotKeys(const DeviceTreeItemData& device) {
    HotKeysController keys(frame_, application, device.product, device.serverSerial, device.address);
}

void GUIController::openManageIgnores(uint16_t connectionId) { ManageIgnoresDialogController ignores(frame_, connectionId); }

void GUIController::openServerAdmin(wxThreadEvent& event) {
    const StartServerAdminPayload* block = takePayload<StartServerAdminPayload>(event);
    if (!block) return;
    if (!qv::admin::takeServerAdminRequest(block->connectionId)) {
        wxLogError("Ignored an administration dialog from hub %s that was not asked for", block->serverName);
        return;
    }
    // The dialog's modal loop lets a second hub's dialog arrive: one at a time.
    if (adminDialogOpen_) {
        wxLogError("An administration dialog is already open; the hub's new dialog is ignored");
        return;
    }
    const qv::admin::AdminDialogSettings settings =
        application ? qv::admin::adminDialogSettings(application->config()) : qv::admin::AdminDialogSettings();
    qv::admin::ServerAdminController admin(frame_, block->data, block->length > 0 ? block->length : 0,
                                           block->connectionId, block->serverName, nullptr, settings);
    adminDialogOpen_ = true;
    if (admin.build()) admin.run();
    adminDialogOpen_ = false;
}

void GUIController::openStatistics() {
    const int interval =
        application ? application->config().configGetInt(configkeys::PingInterval, configkeys::PingIntervalDefault)
                    : configkeys::PingIntervalDefault;
    auto* window = new StatisticsViewer(frame_, interval);
    window->Bind(wxEVT_CLOSE_WINDOW, &GUIController::onStatisticsClosed, this);
    statisticsWindow_ = window;
}

void GUIController::onStatisticsClosed(wxCloseEvent& event) {
    auto* window = dynamic_cast<wxWindow*>(event.GetEventObject());
    if (!window) return;
    // Unbound first, so that a further close event cannot enter this handler while the window
    // waits for its deletion.
    window->Unbind(wxEVT_CLOSE_WINDOW, &GUIController::onStatisticsClosed, this);
    window->Destroy();
    // Destroy may delete a top-level window only later, at idle time. Clearing the reference by
    // hand lets a new statistics request open a window at once.
    statisticsWindow_ = nullptr;
}

bool GUIController::askDevicePassword(const wxString& hubVersion, bool userNameRequired, bool lastRefused,
                                      wxString* password, bool* save) {
    SaveablePasswordDialog prompt(frame_, getLanguageString("ENTER_PASSWORD"), hubVersion, userNameRequired,
                                  lastRefused);
    *password = prompt.getPassword();
    *save = prompt.isSaveChecked();
    return !password->empty();
}
