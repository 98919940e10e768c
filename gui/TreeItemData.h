// The data behind each node of the main window's tree: the root, a hub or a
// device.  A hub or device node holds a value copy of the last record that
// changed it, so the menu actions and dialogs read the hub or device straight
// from the selected node.  The tree owns the data of its nodes; a newer
// record replaces the copy (the old one is destroyed), it is never changed in
// place.  Main thread only.
#pragma once

#include <wx/treebase.h>

#include "core/events/ConnectionEvent.h"
#include "core/events/DeviceEvent.h"

class TreeItemData : public wxTreeItemData {
public:
    enum Kind { Root = 0, Hub = 1, Device = 2 };
    explicit TreeItemData(int kind_) : kind(kind_) {}
    ~TreeItemData() override = default;

    int kind;
};

class RootTreeItemData : public TreeItemData {
public:
    RootTreeItemData() : TreeItemData(Root) {}
    ~RootTreeItemData() override = default;
};

// A hub node: the hub record as the last ConnectionChanged reported it.
class ConnectionTreeItemData : public TreeItemData, public ConnectionEvent {
public:
    explicit ConnectionTreeItemData(const ConnectionEvent& record) : TreeItemData(Hub), ConnectionEvent(record) {}
    ~ConnectionTreeItemData() override = default;
};

// A device node: the device record as the last DeviceChanged reported it.
class DeviceTreeItemData : public TreeItemData, public DeviceEvent {
public:
    explicit DeviceTreeItemData(const DeviceEvent& record) : TreeItemData(Device), DeviceEvent(record) {}
    ~DeviceTreeItemData() override = default;
};
