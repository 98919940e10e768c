// The desktop front end: the main window with its tree of hubs and devices,
// the three context menus, the keys, the message list and message boxes.
//
// Everything is built from the translated embedded layout.  The frame is
// created hidden, shown by start (iconised with -g or "/General/AutoMinimize")
// and hidden, never closed, by a close request; ShowMainWindow ("SHOW" on the
// control channel, or a second desktop start) brings it back.  The size is
// saved on every size event (a transient tiny size never), the position by
// stop.
//
// The tree follows ConnectionChanged, DeviceChanged and SetSearchStatus; each
// node keeps a copy of its last record (TreeItemData.h).  Menu items and keys
// never act on a hub themselves: they post thread events with payload copies
// to the application object, and the results come back as records and
// messages.  A handler that asks the user first copies the selected records
// before the prompt opens, so a node that changes or goes while the prompt
// is open is never read afterwards.
//
// Owned by the client core, which calls start once the connection manager
// exists and stop before deleting it.  Main thread only; other threads reach
// it through thread events.
#pragma once

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <wx/event.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/treectrl.h>
#include <wx/weakref.h>

#include "core/seams/Controller.h"
#include "core/events/EventBindings.h"
#include "gui/CustomLogViewerController.h"
#include "gui/MenuTrimmer.h"
#include "gui/MessageList.h"
#include "core/events/ThreadEventId.h"
#include "gui/TreeItemData.h"

class GUIController : public Controller {
public:
    GUIController(const wxString& logTarget, Application* application, bool adminMode);
    ~GUIController() override;

    void start() override;
    void stop() override;

    wxFrame* mainFrame() const { return frame_; }
    wxTreeCtrl* tree() const { return tree_; }
    wxMenu* rootMenu() const { return rootMenu_.get(); }
    wxMenu* serverMenu() const { return serverMenu_.get(); }
    wxMenu* deviceMenu() const { return deviceMenu_.get(); }
    MessageList& messageList() { return messageList_; }
    // The System Messages window; null after stop.
    CustomLogViewerController* systemMessages() const { return systemMessages_.get(); }
    // The open statistics window, or null.
    wxWindow* statisticsWindow() const { return statisticsWindow_; }
    wxTreeItemId rootItem() const { return root_; }

    // The hub node of a connection, or an invalid id.
    wxTreeItemId findConnectionItem(uint16_t connectionId) const;
    // The device node of a device, or an invalid id.
    wxTreeItemId findDeviceItem(uint32_t address, uint16_t connectionId) const;
    // The data of a node (null for none or an invalid id).
    TreeItemData* itemData(const wxTreeItemId& item) const;

    // Menu preparation: check marks, enabled items and the use item's
    // label, from the node, the selection and the configuration.
    void prepareRootMenu();
    void prepareServerMenu(const ConnectionTreeItemData& hub);
    void prepareDeviceMenu(const DeviceTreeItemData& device);
    // The pop-up of a node, as a right click on it: selects it and shows
    // its menu.
    void popupMenuFor(const wxTreeItemId& item);

    // The device menu's use item: use, stop using or disconnect the
    // selected devices (also a device node's activation).
    void useSelectedDevices();

private:
    using ThreadHandler = void (GUIController::*)(wxThreadEvent&);
    struct ThreadBinding {
        ThreadEventId id;
        ThreadHandler handler;
    };
    static const std::vector<ThreadBinding>& threadBindings();

    void loadWindow();
    void loadMenus();
    void buildTreeImages();
    void applyGeometry();
    void bindWindowEvents();
    void bindMenuItems();
    void bindThreadEvents();
    void unbindThreadEvents();

    // Window events.
    void onSize(wxSizeEvent& event);
    void onShow(wxShowEvent& event);
    void restorePlacement();
    void onClose(wxCloseEvent& event);
    void onActivate(wxActivateEvent& event);
    void onCharHook(wxKeyEvent& event);
    void onItemRightClick(wxTreeEvent& event);
    void onItemCollapsed(wxTreeEvent& event);
    void onItemActivated(wxTreeEvent& event);
    void onSelectionChanged(wxTreeEvent& event);

    // Thread events.
    void onConnectionChanged(wxThreadEvent& event);
    void onDeviceChanged(wxThreadEvent& event);
    void onSetSearchStatus(wxThreadEvent& event);
    void onShowAbout(wxThreadEvent& event);
    void onShowMainWindow(wxThreadEvent& event);
    void onHideMainWindow(wxThreadEvent& event);
    void onSingleMessageBox(wxThreadEvent& event);
    void onCoalescableMessageBox(wxThreadEvent& event);
    void onRequestServerAdmin(wxThreadEvent& event);
    void onStartServerAdmin(wxThreadEvent& event);
    void onRequestDevicePassword(wxThreadEvent& event);
    void onShowStatistics(wxThreadEvent& event);
    void onHotKeysChanged(wxThreadEvent& event);
    void onShowManageIgnores(wxThreadEvent& event);

    // Tree.
    void updateHubNode(const ConnectionEvent& record);
    void updateDeviceNode(const DeviceEvent& record);
    void expandAll();
    void replaceItemData(const wxTreeItemId& item, TreeItemData* data);

    // Selection copies, taken before any prompt.
    std::vector<ConnectionTreeItemData> selectedHubs() const;
    std::vector<DeviceTreeItemData> selectedDevices() const;
    bool multipleSelected() const;
    bool configIsOne(const wxString& key);

    // Menu items.
    void onMenuCommand(wxCommandEvent& event);
    void toggleAutoMinimize();
    void toggleAlwaysOnTop();
    void autoUseHubs();
    void useAllOnHubs();
    void showReverseClients();
    void showHubProperties();
    void toggleDeviceAutoUse(ThreadEventId id);
    void showDeviceProperties(const std::vector<DeviceTreeItemData>& devices);
    void renameDevices();
    void ignoreDevices();
    void sendCustomEvents();
    void showHotKeys();
    void disconnectOtherUser(const DeviceTreeItemData& device);

    // Keys.
    void promptCustomCommand();
    void clearSavedPassword();

    // Dialogs of other windows (GUIControllerDialogs.cpp).
    void openAbout();
    void openSpecifyHubs();
    void openSettings();
    void openReverseClients(const ConnectionTreeItemData& hub);
    void openServerProperties(const ConnectionTreeItemData& hub);
    void openHotKeys(const DeviceTreeItemData& device);
    void openManageIgnores(uint16_t connectionId);
    void openServerAdmin(wxThreadEvent& event);
    void openStatistics();
    void onStatisticsClosed(wxCloseEvent& event);
    // Asks for a device's password; false when cancelled.
    bool askDevicePassword(const wxString& hubVersion, bool userNameRequired, bool lastRefused, wxString* password,
                           bool* save);
    // A typed password has gone to the hub for a device and no answer has
    // come yet; the hub asking again means it refused it.
    void forgetPasswordSent(uint32_t address, uint16_t connectionId);

    // A text prompt with the product title as caption; false on Cancel.
    bool promptText(const wxString& message, const wxString& initial, wxString* text);
    void postMessage(const wxString& text, long style);

    wxWeakRef<wxFrame> frame_;
    wxTreeCtrl* tree_ = nullptr;
    wxTreeItemId root_;
    bool startMinimized_ = false;
    // Where the geometry put the frame, asked for again once the frame is
    // first on the screen with its real size (the window manager places it
    // on its own first).
    enum class Placing { Done, UntilMapped, UntilSized };
    wxPoint placement_;
    Placing placing_ = Placing::Done;
    std::unique_ptr<wxMenu> rootMenu_, serverMenu_, deviceMenu_;
    RemovedMenuItems removedItems_;
    MessageList messageList_;
    // Made hidden with the frame (its child); destroyed before the frame.
    std::unique_ptr<CustomLogViewerController> systemMessages_;
    wxWeakRef<wxWindow> statisticsWindow_;
    bool adminDialogOpen_ = false;  // a hub's administration dialog is being built or shown
    EventBindings<GUIController> threadEvents_;
    // A single message box is open: further single messages go to the list,
    // so a flood never stacks modal boxes.
    bool singleBoxOpen_ = false;
    // The devices (connection id, address) whose typed password is on its
    // way to the hub.
    std::set<std::pair<uint16_t, uint32_t>> passwordsSent_;
    // The last custom event sent, the next prompt's starting text.
    wxString customEventText_;
};
