// The context menus of the main window's tree and the keys of the main
// window: what each menu shows when it opens, and what each item does.
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>
#include <wx/xrc/xmlres.h>

#include "core/payloads/AddressConnIdStringPayload.h"
#include "core/payloads/AppExitRequestPayload.h"
#include "core/Application.h"
#include "core/device/AutoUseKeys.h"
#include "core/config/ConfigKeys.h"
#include "gui/GUIController.h"
#include "core/text/Helpers.h"
#include "core/payloads/IgnoreDevicePayload.h"
#include "core/text/Language.h"
#include "core/events/MessageBoxEvent.h"
#include "core/text/ProductInfo.h"
#include "core/payloads/QualifiedAddressPayload.h"
#include "core/payloads/RequestDevicePasswordPayload.h"
#include "core/payloads/SetDeviceNicknamePayload.h"
#include "core/payloads/StringPayload.h"
#include "core/events/ThreadEvents.h"
#include "core/payloads/ToggleAutoUsePayload.h"
#include "gui/TreeTexts.h"
#include "admin/host/AdminRequests.h"

namespace {

// Sets a check mark, an enabled state or a label only on items the trimming
// left in the menu.
void checkItem(wxMenu& menu, const char* name, bool on) {
    if (wxMenuItem* item = menu.FindItem(XRCID(name))) item->Check(on);
}
void enableItem(wxMenu& menu, const char* name, bool on) {
    if (wxMenuItem* item = menu.FindItem(XRCID(name))) item->Enable(on);
}

// A device is named by its address together with its connection id, the same pair findDeviceItem
// takes.
QualifiedAddressPayload addressOf(const DeviceEvent& device) {
    return QualifiedAddressPayload(device.address, device.connectionId);
}

// The payload takes product before vendor, while IgnoreDevicePayload and SetDeviceNicknamePayload
// take vendor first. Both are plain numbers, so the compiler does not notice a swap.
ToggleAutoUsePayload autoUsePayload(const DeviceEvent& d) {
    return ToggleAutoUsePayload(d.serverSerial, d.serverName, d.serverInterfaceName, d.idProduct, d.idVendor,
                                d.address, d.connectionId, d.state);
}
}  // namespace

// --- menu preparation ------------------------------------------------------

void GUIController::prepareRootMenu() {
    wxMenu& menu = *rootMenu_;
    if (!application) return;
    checkItem(menu, "autoFindMenuItem",
              application->config().configGetBool(configkeys::AutoFind, application->startFlags().autoFind));
    checkItem(menu, "autoMinimizeMenuItem",
              application->config().configGetBool(configkeys::AutoMinimize, configkeys::AutoMinimizeDefault));
    checkItem(menu, "autoShareAllMenuItem", isRuleOn(application->config(), configkeys::AutoShareAll));
    checkItem(menu, "alwaysOnTopMenuItem",
              application->config().configGetBool(configkeys::AlwaysOnTop, configkeys::AlwaysOnTopDefault));
}

void GUIController::prepareServerMenu(const ConnectionTreeItemData& hub) {
    wxMenu& menu = *serverMenu_;
    const bool multi = multipleSelected();
    enableItem(menu, "reverseClientsMenuItem", !multi && !(hub.state & 4));
    const bool all = configIsOne(configkeys::AutoShareAll);
    const bool hubOn =
        application && configIsOne(hubRuleKey(qualifiedServerName(hub.serverName, hub.serverSerial, hub.interfaceName,
                                                                  application->startFlags().qualifyByName,
                                                                  application->startFlags().qualifyByInterface)));
    checkItem(menu, "autoShareServerMenuItem", hubOn || all);
    enableItem(menu, "autoShareServerMenuItem", !all);
    enableItem(menu, "serverPropertiesMenuItem", !multi);
}

void GUIController::prepareDeviceMenu(const DeviceTreeItemData& device) {
    wxMenu& menu = *deviceMenu_;
    const bool multi = multipleSelected();
    const bool all = configIsOne(configkeys::AutoShareAll);
    const DeviceRuleKeys keys =
        application
            ? deviceRuleKeys(qualifiedServerName(device.serverName, device.serverSerial, device.serverInterfaceName,
                                                 application->startFlags().qualifyByName,
                                                 application->startFlags().qualifyByInterface),
                             device.idProduct, device.idVendor, device.address)
            : DeviceRuleKeys();
    const bool hubOn = application && configIsOne(keys.hub);
    const struct {
        const wxString& key;
        const char* item;
    } rules[] = {{keys.devicePort, "autoShareDevicePortMenuItem"},
                 {keys.device, "autoShareDeviceMenuItem"},
                 {keys.port, "autoSharePortMenuItem"}};
    for (const auto& rule : rules) {
        checkItem(menu, rule.item, configIsOne(rule.key) || all || hubOn);
        enableItem(menu, rule.item, !all && !hubOn && !multi);
    }
    enableItem(menu, "shareMenuItem", !hubOn && !all);
    const char* label = "USE_MENU_ITEM";
    if (inUseByThisClient(device))
        label = "STOP_USING_MENU_ITEM";
    else if (device.isInUse())
        label = adminMode ? "DISCONNECT_USER_MENU_ITEM" : "DEVICE_IN_USE_MENU_ITEM";
    if (wxMenuItem* item = menu.FindItem(XRCID("shareMenuItem"))) item->SetItemLabel(getLanguageString(label));
    for (const char* name : {"deviceNicknameMenuItem", "ignoreDeviceMenuItem", "deviceCustomEventHandlerMenuItem",
                             "devicePropertiesMenuItem"})
        enableItem(menu, name, !multi);
}

void GUIController::popupMenuFor(const wxTreeItemId& item) {
    if (!item.IsOk()) return;
    // The menu handlers act on the selection and not on the node passed here, so the node must be
    // selected before its menu is prepared and shown.
    tree_->SelectItem(item, true);
    wxMenu* menu = nullptr;
    // The root is recognised by its id, before any node data is looked at.
    if (item == root_) {
        prepareRootMenu();
        menu = rootMenu_.get();
    } else if (const TreeItemData* data = itemData(item)) {
        // The kind field alone decides the static_cast, so a node's kind must match its real
        // class.
        if (data->kind == TreeItemData::Hub) {
            prepareServerMenu(*static_cast<const ConnectionTreeItemData*>(data));
            menu = serverMenu_.get();
        } else if (data->kind == TreeItemData::Device) {
            prepareDeviceMenu(*static_cast<const DeviceTreeItemData*>(data));
            menu = deviceMenu_.get();
        }
    }
    // A node without data, or of another kind, leaves the pointer null and shows no menu.
    if (menu) tree_->PopupMenu(menu);
}

// --- menu items --------------------------------------------------------------

void GUIController::onMenuCommand(wxCommandEvent& event) {
    // XRCID looks the ids up at run time, so they cannot be case labels of a switch. An id that
    // matches nothing is skipped at the end, which lets other handlers see the event.
    const int id = event.GetId();
    if (id == XRCID("autoFindMenuItem")) postThreadEvent(ThreadEventId::ToggleAutoFind);
    else if (id == XRCID("manualHubsMenuItem")) openSpecifyHubs();
    else if (id == XRCID("installUninstallServiceMenuItem")) postThreadEvent(ThreadEventId::InstallUninstallService);
    else if (id == XRCID("autoShareAllMenuItem")) postThreadEvent(ThreadEventId::ToggleAutoUseAll);
    else if (id == XRCID("autoMinimizeMenuItem")) toggleAutoMinimize();
    else if (id == XRCID("alwaysOnTopMenuItem")) toggleAlwaysOnTop();
    else if (id == XRCID("systemMessagesMenuItem")) postThreadEvent(ThreadEventId::ShowSystemMessages);
    else if (id == XRCID("settingsMenuItem")) openSettings();
    else if (id == XRCID("aboutMenuItem")) postThreadEvent(ThreadEventId::ShowAbout);
    else if (id == XRCID("exitMenuItem")) postThreadEvent(ThreadEventId::AppExitRequest, AppExitRequestPayload(true));
    else if (id == XRCID("autoShareServerMenuItem")) autoUseHubs();
    else if (id == XRCID("shareServerMenuItem")) useAllOnHubs();
    else if (id == XRCID("reverseClientsMenuItem")) showReverseClients();
    else if (id == XRCID("serverPropertiesMenuItem")) showHubProperties();
    else if (id == XRCID("shareMenuItem")) useSelectedDevices();
    else if (id == XRCID("autoShareDevicePortMenuItem")) toggleDeviceAutoUse(ThreadEventId::ToggleAutoUseDevicePort);
    else if (id == XRCID("autoShareDeviceMenuItem")) toggleDeviceAutoUse(ThreadEventId::ToggleAutoUseDevice);
    else if (id == XRCID("autoSharePortMenuItem")) toggleDeviceAutoUse(ThreadEventId::ToggleAutoUsePort);
    else if (id == XRCID("deviceNicknameMenuItem")) renameDevices();
    else if (id == XRCID("ignoreDeviceMenuItem")) ignoreDevices();
    else if (id == XRCID("deviceCustomEventHandlerMenuItem")) sendCustomEvents();
    else if (id == XRCID("hotKeysMenuItem")) showHotKeys();
    else if (id == XRCID("devicePropertiesMenuItem")) showDeviceProperties(selectedDevices());
    else event.Skip();
}

void GUIController::toggleAutoMinimize() {
    if (!application) return;
    const bool on = application->config().configGetBool(configkeys::AutoMinimize, configkeys::AutoMinimizeDefault);
    application->config().configWriteBool(configkeys::AutoMinimize, !on);
}

void GUIController::toggleAlwaysOnTop() {
    if (!application) return;
    const bool on = application->config().configGetBool(configkeys::AlwaysOnTop, configkeys::AlwaysOnTopDefault);
    application->config().configWriteBool(configkeys::AlwaysOnTop, !on);
    const long style = frame_->GetWindowStyleFlag();
    frame_->SetWindowStyleFlag(on ? (style & ~long(wxSTAY_ON_TOP)) : (style | wxSTAY_ON_TOP));
}

void GUIController::autoUseHubs() {
    // A hub rule needs just the hub's names. The five zeros stand in the places of product,
    // vendor, address, connection and state, in the order autoUsePayload fills them.
    for (const auto& hub : selectedHubs())
        postThreadEvent(ThreadEventId::ToggleAutoUseHub,
                        ToggleAutoUsePayload(hub.serverSerial, hub.serverName, hub.interfaceName, 0, 0, 0, 0, 0));
}

void GUIController::useAllOnHubs() {
    for (const auto& hub : selectedHubs()) {
        // The selection copies carry no node id, so the hub's node is looked up again by
        // connection. A hub that has no node is passed over.
        const wxTreeItemId node = findConnectionItem(hub.connectionId);
        if (!node.IsOk()) continue;
        wxTreeItemIdValue cookie;
        // Walks the direct children of the hub and posts a use request for each device node,
        // whatever its state. The cast drops children that are not devices.
        for (wxTreeItemId child = tree_->GetFirstChild(node, cookie); child.IsOk();
             child = tree_->GetNextChild(node, cookie))
            if (const auto* device = dynamic_cast<const DeviceTreeItemData*>(itemData(child)))
                postThreadEvent(ThreadEventId::UseDevice, addressOf(*device));
    }
}

void GUIController::showReverseClients() {
    // Each hub is judged by its own version: 2.4.4 gets the error message, 2.4.5 opens the dialog.
    // A refused hub does not stop the loop.
    for (const auto& hub : selectedHubs()) {
        if (isVersionLower(hubVersionText(hub), "2.4.5"))
            postMessage("Requires version 2.4.5 or later of the Server", kMessageBoxStyleError);
        else
            openReverseClients(hub);
    }
}

void GUIController::showHubProperties() {
    // The dialogs are modal, so with several hubs the next one opens after the previous is closed.
    // The loop runs over copies and does not depend on the nodes staying there.
    for (const auto& hub : selectedHubs()) openServerProperties(hub);
}

// The event id picks which of the three rules is toggled; the payload is the same for each of
// them.
void GUIController::toggleDeviceAutoUse(ThreadEventId id) {
    for (const auto& device : selectedDevices()) postThreadEvent(id, autoUsePayload(device));
}

// Use, stop using or disconnect: the focused device decides the direction;
// the selected devices that do not fit it are skipped.
void GUIController::useSelectedDevices() {
    const auto* focused = dynamic_cast<const DeviceTreeItemData*>(itemData(tree_->GetFocusedItem()));
    const std::vector<DeviceTreeItemData> devices = selectedDevices();
    const bool stopping = focused ? focused->isInUse() : (!devices.empty() && devices.front().isInUse());
    for (const auto& device : devices) {
        if (device.isInUse() != stopping) continue;
        if (!stopping) {
            // A new use starts afresh: a password refused before is no news.
            forgetPasswordSent(device.address, device.connectionId);
            postThreadEvent(ThreadEventId::UseDevice, addressOf(device));
        } else if (inUseByThisClient(device)) {
            postThreadEvent(ThreadEventId::StopUsingDevice, addressOf(device));
        } else if (!adminMode) {
            showDeviceProperties({device});
        } else {
            disconnectOtherUser(device);
        }
    }
}

void GUIController::disconnectOtherUser(const DeviceTreeItemData& device) {
    if (!application) return;
    if (application->config().configGetBool(configkeys::KickUserPrompt, configkeys::KickUserPromptDefault)) {
        wxMessageDialog question(frame_,
                                 fillTextSlots(getLanguageString("KICK_DEVICE_USER_QUESTION"),
                                               {device.clientId, device.product}),
                                 kProductTitle, wxYES_NO | wxCANCEL | wxYES_DEFAULT | wxICON_QUESTION | wxCENTRE);
        question.SetYesNoCancelLabels(getLanguageString("YES_BUTTON_LABEL"),
                                      getLanguageString("YES_NEVER_PROMPT_BUTTON_LABEL"),
                                      getLanguageString("NO_BUTTON_LABEL"));
        const int answer = question.ShowModal();
        if (answer != wxID_YES && answer != wxID_NO) return;
        postThreadEvent(ThreadEventId::PerformStopUsingDevice, addressOf(device));
        if (answer == wxID_NO) application->config().configWriteBool(configkeys::KickUserPrompt, false);
        return;
    }
    postThreadEvent(ThreadEventId::PerformStopUsingDevice, addressOf(device));
}

void GUIController::showDeviceProperties(const std::vector<DeviceTreeItemData>& devices) {
    for (const auto& device : devices) postMessage(devicePropertiesText(device), kMessageBoxStyleInformationCentred);
}

bool GUIController::promptText(const wxString& message, const wxString& initial, wxString* text) {
    wxTextEntryDialog prompt(frame_, message, kProductTitle, initial);
    // On Cancel the caller's string is left as it was. OK with an empty field still returns true,
    // so callers that need some text must test for it themselves.
    if (prompt.ShowModal() != wxID_OK) return false;
    *text = prompt.GetValue();
    return true;
}

void GUIController::renameDevices() {
    const bool byAddress =
        application && application->config().configGetBool(configkeys::QualifyNicknameByAddress,
                                                           configkeys::QualifyNicknameByAddressDefault);
    for (const auto& device : selectedDevices()) {
        wxString nickname;
        if (!promptText(getLanguageString("PLEASE_ENTER_NICKNAME_FOR_DEVICE"), device.nickname, &nickname)) continue;
        if (nickname == device.nickname) continue;
        if (nickname.Contains(",")) {
            postMessage(getLanguageString("NICKNAME_COMMA_ERROR"), kMessageBoxStyleWarning);
            continue;
        }
        postThreadEvent(ThreadEventId::SetDeviceNickname,
                        SetDeviceNicknamePayload(device.address, device.connectionId,
                                                 byAddress ? 0xffff : device.idVendor,
                                                 byAddress ? 0xffff : device.idProduct,
                                                 byAddress ? wxString() : device.deviceSerial, nickname));
    }
}

// Asks for each selected device in turn and posts one request per confirmed device. The wording
// and the buttons depend on whether the serial can be used to tell this device from others of its
// type.
void GUIController::ignoreDevices() {
    for (const auto& device : selectedDevices()) {
        // A device in use is refused, whoever uses it, and the remaining devices are still
        // handled.
        if (device.isInUse()) {
            postMessage(getLanguageString("STOP_USING_BEFORE_IGNORE_MSG"), kMessageBoxStyleError);
            continue;
        }
        // Looked up anew for each device, because the hub may have gone while the previous
        // question was open. The pointer is not used once this device's question is shown.
        const auto* hub = dynamic_cast<const ConnectionTreeItemData*>(itemData(findConnectionItem(device.connectionId)));
        if (!hub) continue;
        // The serial choice needs both a hub of version 3.6.7 or later and a device that reports a
        // serial. A 3.6.6 hub, or an empty serial, gets the plain yes or no question.
        const bool serialQuestion = !isVersionLower(hubVersionText(*hub), "3.6.7") && !device.deviceSerial.empty();
        const wxString vendor = hex4(device.idVendor), product = hex4(device.idProduct);
        // Starts as a request for all devices with this vendor and product; only the serial
        // question below can narrow it.
        IgnoreDevicePayload request(device.idVendor, device.idProduct, device.connectionId, device.deviceSerial,
                                    false);
        if (!serialQuestion) {
            wxMessageDialog question(frame_, fillTextSlots(getLanguageString("IGNORE_DEVICE_QUESTION"), {vendor, product}),
                                     kProductTitle, wxYES_NO | wxYES_DEFAULT | wxICON_QUESTION | wxCENTRE);
            if (question.ShowModal() != wxID_YES) continue;
        } else {
            wxMessageDialog question(
                frame_,
                fillTextSlots(languageTextOrEnglish("SERIAL_QUALIFY_IGNORE_DEVICE_QUESTION"),
                              {vendor, product, device.deviceSerial}),
                kProductTitle, wxYES_NO | wxCANCEL | wxCANCEL_DEFAULT | wxICON_QUESTION | wxCENTRE);
            // The labels change what the buttons mean: wxID_YES ignores all devices of this type,
            // wxID_NO just the one with this serial. Cancel is the default button, so pressing
            // Enter ignores nothing.
            question.SetYesNoCancelLabels(getLanguageString("IGNORE_ALL_BUTTON_LABEL"),
                                          getLanguageString("IGNORE_JUST_THIS_BUTTON_LABEL"),
                                          getLanguageString("CANCEL_BUTTON_LABEL"));
            const int answer = question.ShowModal();
            if (answer != wxID_YES && answer != wxID_NO) continue;
            // Just this one was put on the No button, so wxID_NO is what turns the serial
            // qualification on.
            request.qualifyBySerial = answer == wxID_NO;
        }
        postThreadEvent(ThreadEventId::IgnoreDevice, request);
    }
}

void GUIController::sendCustomEvents() {
    for (const auto& device : selectedDevices()) {
        wxString text;
        // Cancel and an empty text both skip this device and leave the remembered text alone.
        if (!promptText("Please enter a custom event for this device", customEventText_, &text) || text.empty())
            continue;
        postThreadEvent(ThreadEventId::CustomEvent, AddressConnIdStringPayload(device.address, device.connectionId, text));
        // Remembered inside the loop, so with two devices selected the second prompt already
        // offers the text sent to the first.
        customEventText_ = text;
    }
}

void GUIController::showHotKeys() {
    const std::vector<DeviceTreeItemData> devices = selectedDevices();
    // The item is not greyed for a multiple selection; the window then opens for the first
    // selected device only.
    if (!devices.empty()) openHotKeys(devices.front());
}

// --- keys ----------------------------------------------------------------------

void GUIController::onCharHook(wxKeyEvent& event) {
    // The char hook sees a key before the focused control does. A key handled here without Skip
    // does not reach the tree.
    const int key = event.GetKeyCode();
    // Folds a to z onto capitals so that one comparison serves both cases: c is 99, and 99 - 97 +
    // 65 gives 67, which is C. Other codes pass unchanged.
    const int letter = (key >= 'a' && key <= 'z') ? key - 'a' + 'A' : key;
    // The comparisons below are exact, so Ctrl+Alt+C does not count as Alt+C.
    const int modifiers = event.GetModifiers();
    if (key == WXK_F10 && modifiers == wxMOD_SHIFT) {
        const wxTreeItemId focused = tree_->GetFocusedItem();
        // With no focused node the root's menu is shown, so the key works on an empty focus too.
        popupMenuFor(focused.IsOk() ? focused : root_);
    } else if (letter == 'C' && modifiers == wxMOD_ALT) {
        promptCustomCommand();
    } else if (letter == 'D' && modifiers == wxMOD_ALT) {
        postThreadEvent(ThreadEventId::ToggleDebugMode);
        // Unlike the other keys handled here, this one is also passed on for its normal
        // processing.
        event.Skip();
    } else if (key == WXK_F9 && modifiers == wxMOD_SHIFT) {
        clearSavedPassword();
    } else if (key == WXK_F8 && modifiers == wxMOD_SHIFT) {
        // Address 0, connection 0 and an empty password ask for all saved passwords to be cleared.
        // clearSavedPassword sends the same event with a real address to clear just one.
        postThreadEvent(ThreadEventId::SaveDevicePassword, AddressConnIdStringPayload(0, 0, wxString()));
        postMessage("Cleared all locally saved device passwords", kMessageBoxStyleInformation);
    } else {
        event.Skip();
    }
}

void GUIController::promptCustomCommand() {
    wxString command;
    // OK with an empty field is treated like Cancel, so no empty command is posted.
    if (promptText("Please enter a custom command", wxString(), &command) && !command.empty())
        postThreadEvent(ThreadEventId::CustomCommand, StringPayload(command));
}

void GUIController::clearSavedPassword() {
    const auto* device = dynamic_cast<const DeviceTreeItemData*>(itemData(tree_->GetFocusedItem()));
    if (!device || !application) return;
    wxString saved;
    if (!application->config().configReadString(configkeys::PresavedPasswords, &saved)) return;
    const wxString hub =
        qualifiedServerName(device->serverName, device->serverSerial, device->serverInterfaceName,
                            application->startFlags().qualifyByName, application->startFlags().qualifyByInterface);
    if (!saved.Contains(wxString::Format("%s.%u", hub, unsigned(device->address)))) return;
    postThreadEvent(ThreadEventId::SaveDevicePassword,
                    AddressConnIdStringPayload(device->address, device->connectionId, wxString()));
    postMessage("Cleared the locally saved password for this device", kMessageBoxStyleInformation);
}

// --- thread events that open windows ----------------------------------------------

void GUIController::onShowAbout(wxThreadEvent&) { openAbout(); }

// Whoever posts the request (the properties dialog, or "EVT" on the control
// channel), the hub it names is one this window asked; its dialog will be
// opened when it comes.  The hub layer sends the request on.
void GUIController::onRequestServerAdmin(wxThreadEvent& event) {
    // Skipped so that the event goes on to the other handlers, among them the hub layer; noting
    // the request here does not use it up.
    event.Skip();
    // The connection id travels in the event's integer. openServerAdmin checks it against this
    // note when the hub's dialog arrives.
    qv::admin::noteServerAdminRequested(static_cast<uint32_t>(event.GetInt()));
}

void GUIController::onStartServerAdmin(wxThreadEvent& event) { openServerAdmin(event); }

void GUIController::onShowStatistics(wxThreadEvent&) {
    // A request made while the window is open does nothing; onStatisticsClosed clears the
    // reference and so allows the next one.
    if (!statisticsWindow_) openStatistics();
}

void GUIController::onShowManageIgnores(wxThreadEvent& event) {
    // This payload type also has an address and a text, but just its connection id is used here.
    if (const auto* request = takePayload<AddressConnIdStringPayload>(event)) openManageIgnores(request->connectionId);
}

void GUIController::onRequestDevicePassword(wxThreadEvent& event) {
    const auto* request = takePayload<RequestDevicePasswordPayload>(event);
    if (!request) return;
    const RequestDevicePasswordPayload copy = *request;
    const auto* hub = dynamic_cast<const ConnectionTreeItemData*>(itemData(findConnectionItem(copy.connectionId)));
    if (!hub) return;
    // The hub asks again after a password typed here: it refused it.
    const bool refused = passwordsSent_.erase({copy.connectionId, copy.address}) > 0;
    if (refused)
        wxLogMessage("The hub refused the password given for device %u on connection %u; asking again",
                     copy.address, static_cast<unsigned>(copy.connectionId));
    wxString password;
    bool save = false;
    if (!askDevicePassword(hubVersionText(*hub), copy.userNameRequired, refused, &password, &save) ||
        password.empty())
        return;
    const AddressConnIdStringPayload answer(copy.address, copy.connectionId, password);
    if (save) postThreadEvent(ThreadEventId::SaveDevicePassword, answer);
    postThreadEvent(ThreadEventId::UseDeviceWithPassword, answer);
    passwordsSent_.insert({copy.connectionId, copy.address});
}

void GUIController::forgetPasswordSent(uint32_t address, uint16_t connectionId) {
    passwordsSent_.erase({connectionId, address});
}
