// The main window's tree: one node per hub connection under the root, one
// node per device under its hub, following the hub layer's records.
#include <wx/log.h>

#include "core/Application.h"
#include "core/device/AutoUseKeys.h"
#include "core/config/ConfigKeys.h"
#include "gui/GUIController.h"
#include "core/text/Language.h"
#include "core/events/ThreadEvents.h"
#include "gui/TreeTexts.h"

// Mirrors hub and device records from thread events into the main window's tree and reads the
// user's selection back out of it. The change handlers pass a ConnectionEvent or DeviceEvent to
// updateHubNode or updateDeviceNode, which look the node up by its ids and then add, refresh or
// delete it. Nodes are identified by the data attached to them, not by their labels, so the data
// must be replaced whenever a record changes. A device node can exist only below its hub's node,
// so the hub's record has to arrive first.
TreeItemData* GUIController::itemData(const wxTreeItemId& item) const {
    return item.IsOk() ? dynamic_cast<TreeItemData*>(tree_->GetItemData(item)) : nullptr;
}

// Scans the root's direct children and skips a node whose data is not hub data. The result is an
// invalid item when nothing matches, so callers test IsOk before using it.
wxTreeItemId GUIController::findConnectionItem(uint16_t connectionId) const {
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree_->GetFirstChild(root_, cookie); child.IsOk();
         child = tree_->GetNextChild(root_, cookie)) {
        const auto* hub = dynamic_cast<const ConnectionTreeItemData*>(itemData(child));
        if (hub && hub->connectionId == connectionId) return child;
    }
    return wxTreeItemId();
}

// Finds the hub first and searches only its children, because the same address can occur under
// several hubs.
wxTreeItemId GUIController::findDeviceItem(uint32_t address, uint16_t connectionId) const {
    const wxTreeItemId hub = findConnectionItem(connectionId);
    if (!hub.IsOk()) return wxTreeItemId();
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree_->GetFirstChild(hub, cookie); child.IsOk();
         child = tree_->GetNextChild(hub, cookie)) {
        const auto* device = dynamic_cast<const DeviceTreeItemData*>(itemData(child));
        if (device && device->address == address && device->connectionId == connectionId) return child;
    }
    return wxTreeItemId();
}

// The toolkit's tree does not delete the data it replaces.
void GUIController::replaceItemData(const wxTreeItemId& item, TreeItemData* data) {
    // The old pointer must be fetched before SetItemData, since the tree hands out only the new
    // one afterwards. Deleting comes last, so the node never points at freed data.
    wxTreeItemData* old = tree_->GetItemData(item);
    tree_->SetItemData(item, data);
    delete old;
}

void GUIController::onSetSearchStatus(wxThreadEvent& event) {
    // The label is rebuilt from the language string each time, so a new status replaces the
    // previous one instead of being appended to it.
    tree_->SetItemText(root_, getLanguageString("TREE_ROOT_LABEL") + " " + event.GetString());
}

void GUIController::onConnectionChanged(wxThreadEvent& event) {
    event.Skip();
    const auto* record = takePayload<ConnectionEvent>(event);
    if (!record) return;
    if (hubRecordClosed(*record)) {
        // A closed hub answers nothing more; its connection id may come back.
        for (auto it = passwordsSent_.begin(); it != passwordsSent_.end();)
            it = it->first == record->connectionId ? passwordsSent_.erase(it) : std::next(it);
    }
    updateHubNode(*record);
}

void GUIController::onDeviceChanged(wxThreadEvent& event) {
    event.Skip();
    const auto* record = takePayload<DeviceEvent>(event);
    if (!record) return;
    // In use here, or gone: no password for it is waiting for the hub.
    if (record->state == 0 || inUseByThisClient(*record)) forgetPasswordSent(record->address, record->connectionId);
    updateDeviceNode(*record);
}

bool GUIController::configIsOne(const wxString& key) { return application && isRuleOn(application->config(), key); }

void GUIController::updateHubNode(const ConnectionEvent& record) {
    const HubNodeLook look = hubNodeLook(record);
    wxTreeItemId node = findConnectionItem(record.connectionId);
    if (node.IsOk()) {
        tree_->SetItemText(node, look.label);
        replaceItemData(node, new ConnectionTreeItemData(record));
        tree_->SetItemImage(node, look.image);
    } else {
        node = tree_->AppendItem(root_, look.label, look.image, -1, new ConnectionTreeItemData(record));
    }
    tree_->SortChildren(root_);
    const bool autoExpand = !application || application->config().configGetBool(configkeys::AutoExpandTree,
                                                                                configkeys::AutoExpandTreeDefault);
    if (autoExpand && (record.state & 1)) tree_->Expand(root_);
    const bool closed = hubRecordClosed(record);
    if (record.error || closed) tree_->DeleteChildren(node);
    if (closed) tree_->Delete(node);
    tree_->Refresh();
}

void GUIController::updateDeviceNode(const DeviceEvent& record) {
    const wxTreeItemId hub = findConnectionItem(record.connectionId);
    if (!hub.IsOk()) {
        tree_->Refresh();
        return;
    }
    bool bold = false;
    deviceStatusText(record, &bold);
    const wxString label = deviceLabel(record);
    const wxTreeItemId node = findDeviceItem(record.address, record.connectionId);
    if (node.IsOk() && record.state != 0) {
        tree_->SetItemText(node, label);
        tree_->SetItemBold(node, bold);
        replaceItemData(node, new DeviceTreeItemData(record));
        tree_->SortChildren(hub);
    } else if (node.IsOk()) {
        tree_->Delete(node);
    } else if (record.state != 0) {
        tree_->AppendItem(hub, label, getDeviceImageIndex(record), -1, new DeviceTreeItemData(record));
        tree_->SortChildren(hub);
        const bool autoExpand = !application || application->config().configGetBool(configkeys::AutoExpandTree,
                                                                                    configkeys::AutoExpandTreeDefault);
        if (autoExpand && tree_->GetChildrenCount(hub, true) == 1) tree_->Expand(hub);
    }
    tree_->Refresh();
}

void GUIController::expandAll() { tree_->ExpandAll(); }

void GUIController::onItemCollapsed(wxTreeEvent& event) {
    // Collapsing the root is undone at once, and this opens the collapsed hubs too.
    if (event.GetItem() == root_) expandAll();
}

void GUIController::onItemActivated(wxTreeEvent&) {
    // The focused node only decides whether anything happens: activating a hub does nothing here,
    // while a device starts the action for the selected devices.
    const auto* device = dynamic_cast<const DeviceTreeItemData*>(itemData(tree_->GetFocusedItem()));
    if (device) useSelectedDevices();
}

// A selection holds nodes of one kind only: a mixed one is cleared.
void GUIController::onSelectionChanged(wxTreeEvent& event) {
    event.Skip();
    wxArrayTreeItemIds items;
    tree_->GetSelections(items);
    // Here -1 means that no kind has been taken yet. With hub, hub, device selected, the first
    // node sets the kind and the third differs, which clears the selection.
    int kind = -1;
    for (wxTreeItemId item : items) {
        const TreeItemData* data = itemData(item);
        const int itemKind = data ? data->kind : -1;
        if (kind == -1) {
            kind = itemKind;
        } else if (itemKind != kind) {
            tree_->UnselectAll();
            // The rest of items describes a selection that no longer exists, so the loop must not
            // go on.
            return;
        }
    }
}

void GUIController::onItemRightClick(wxTreeEvent& event) { popupMenuFor(event.GetItem()); }

// Returns copies of the node data, so the result stays usable when a later record replaces or
// deletes the nodes. Selected nodes of another type are left out.
std::vector<ConnectionTreeItemData> GUIController::selectedHubs() const {
    std::vector<ConnectionTreeItemData> hubs;
    wxArrayTreeItemIds items;
    tree_->GetSelections(items);
    for (wxTreeItemId item : items)
        if (const auto* hub = dynamic_cast<const ConnectionTreeItemData*>(itemData(item))) hubs.push_back(*hub);
    return hubs;
}

std::vector<DeviceTreeItemData> GUIController::selectedDevices() const {
    std::vector<DeviceTreeItemData> devices;
    wxArrayTreeItemIds items;
    tree_->GetSelections(items);
    for (wxTreeItemId item : items)
        if (const auto* device = dynamic_cast<const DeviceTreeItemData*>(itemData(item))) devices.push_back(*device);
    return devices;
}

bool GUIController::multipleSelected() const {
    wxArrayTreeItemIds items;
    // GetSelections returns the number of selected items, so hubs and devices count alike.
    return tree_->GetSelections(items) > 1;
}
