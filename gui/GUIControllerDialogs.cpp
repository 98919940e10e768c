// The windows the main window opens for its menus and for other components'
// requests.  Each one is a controller of its own, created on this stack, run
// modally and destroyed before the handler returns; the statistics window
// is the one modeless exception.  Windows without a controller in this build
// say so in the log and open nothing.
#include <wx/log.h>
#include <wx/textdlg.h>

#include "GUIController.h"
#include "Language.h"
#include "ProductInfo.h"

namespace {
void notAvailable(const char* what) { wxLogMessage("The %s window is not available in this build", what); }
}  // namespace

void GUIController::openAbout() { notAvailable("About"); }

void GUIController::openSpecifyHubs() { notAvailable("Specify Hubs"); }

void GUIController::openSettings() { notAvailable("Advanced Settings"); }

void GUIController::openReverseClients(const ConnectionTreeItemData&) { notAvailable("Reverse Clients"); }

void GUIController::openServerProperties(const ConnectionTreeItemData&) { notAvailable("Server Properties"); }

void GUIController::openHotKeys(const DeviceTreeItemData&) { notAvailable("Hot Keys"); }

void GUIController::openManageIgnores(uint16_t) { notAvailable("Ignored Devices"); }

void GUIController::openServerAdmin(wxThreadEvent&) { notAvailable("hub administration"); }

void GUIController::openStatistics() { notAvailable("Statistics"); }

// The toolkit's password prompt: the password alone, never remembered.
bool GUIController::askDevicePassword(const wxString&, bool, wxString* password, bool* save) {
    wxPasswordEntryDialog prompt(frame_, getLanguageString("ENTER_PASSWORD"), kProductTitle);
    if (prompt.ShowModal() != wxID_OK) return false;
    *password = prompt.GetValue();
    *save = false;
    return true;
}
