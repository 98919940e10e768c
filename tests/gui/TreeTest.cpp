// The main window's tree follows the hub layer's records: labels, images,
// bold, sorting, hubs that go and come back, devices that change and go.
#include <gtest/gtest.h>

#include "tests/gui/GuiFixture.h"
#include "tests/gui/Records.h"
#include "gui/TreeTexts.h"

using namespace qvtest;

namespace {

// Feeds hub and device records to the main window as thread events and reads the outcome back from
// its wxTreeCtrl. Nodes are looked up by connection id, and for devices also by address, so an
// item whose IsOk() is false means the node is gone. The effect of post(), which hub() and
// device() use, is read straight away, while events queued with postThreadEvent() need a pump()
// before the tree is checked. A device record needs its hub's node to exist, so hub() comes before
// device().
class TreeTest : public GuiFixture {
protected:
    wxTreeCtrl& tree() { return *window().tree(); }
    wxString label(const wxTreeItemId& item) { return tree().GetItemText(item); }
    wxTreeItemId hubNode(uint16_t id) { return window().findConnectionItem(id); }
    // Takes its arguments in the opposite order to findDeviceItem(). Both are integers, so a
    // mix-up would still compile and look for the wrong node.
    wxTreeItemId deviceNode(uint16_t id, uint32_t address) { return window().findDeviceItem(address, id); }
    // Walks the direct children only, in the order the tree holds them, so whole lists can be
    // compared for sorting. The cookie carries the position between the calls, and a parent
    // without children gives an empty vector.
    std::vector<wxString> childLabels(const wxTreeItemId& parent) {
        std::vector<wxString> labels;
        wxTreeItemIdValue cookie;
        for (auto c = tree().GetFirstChild(parent, cookie); c.IsOk(); c = tree().GetNextChild(parent, cookie))
            labels.push_back(label(c));
        return labels;
    }
    void hub(const ConnectionEvent& record) { post(ThreadEventId::ConnectionChanged, record); }
    void device(const DeviceEvent& record) { post(ThreadEventId::DeviceChanged, record); }
};

TEST_F(TreeTest, RootShowsTheSearchStatus) {
    window();
    EXPECT_EQ(label(window().rootItem()), "USB Hubs");
    EXPECT_EQ(tree().GetItemImage(window().rootItem()), TreeImage::Root);
    postThreadEventString(ThreadEventId::SetSearchStatus, getLanguageString("PLEASE_WAIT_SEARCHING_HUBS"));
    pump();
    EXPECT_EQ(label(window().rootItem()), "USB Hubs (Please wait, searching for hubs...)");
    postThreadEventString(ThreadEventId::SetSearchStatus, "");
    pump();
    EXPECT_EQ(label(window().rootItem()), "USB Hubs ");
}

TEST_F(TreeTest, KeyboardStartsAtTheRootWithNothingSelected) {
    window();
    EXPECT_EQ(tree().GetFocusedItem(), window().rootItem());
    wxArrayTreeItemIds selected;
    EXPECT_EQ(tree().GetSelections(selected), 0u);
}

TEST_F(TreeTest, HubNodesFollowTheConnectionStates) {
    // Each row is sent for the same connection id, so rows after the first change the existing
    // node instead of adding one. The last row is connecting and in error at once: the label still
    // follows the state, but the error decides the image.
    struct Case {
        int32_t state;
        bool secure, error;
        const char* name;
        const char* label;
        int image;
    } cases[] = {
        {ConnectionStateValue::Created, false, false, "hub", "Connecting to USB hub...", TreeImage::HubConnecting},
        {ConnectionStateValue::Connecting, false, false, "hub", "Connecting to USB hub...", TreeImage::HubConnecting},
        {1, false, false, "hub", "hub", TreeImage::HubConnected},
        {3, true, false, "hub", "hub", TreeImage::HubSecure},
        {3, false, false, "", "SERIAL", TreeImage::HubConnected},
        {ConnectionStateValue::Connecting, false, true, "hub", "Connecting to USB hub...", TreeImage::HubError},
    };
    for (const Case& c : cases) {
        ConnectionEvent record = hubRecord(1, c.name, c.state, c.secure);
        record.error = c.error;
        hub(record);
        ASSERT_TRUE(hubNode(1).IsOk());
        EXPECT_EQ(label(hubNode(1)), c.label) << c.state;
        EXPECT_EQ(tree().GetItemImage(hubNode(1)), c.image) << c.state;
        // -1 is wxWidgets' value for no image: the node has no separate picture for the selected
        // state and keeps its normal one.
        EXPECT_EQ(tree().GetItemImage(hubNode(1), wxTreeItemIcon_Selected), -1);
    }
    EXPECT_EQ(childLabels(window().rootItem()).size(), 1u);
}

TEST_F(TreeTest, DevicesAppearChangeAndGoWithTheirRecords) {
    hub(hubRecord(1, "hub"));
    device(deviceRecord(1, 10, "Loopback"));
    ASSERT_TRUE(deviceNode(1, 10).IsOk());
    EXPECT_EQ(label(deviceNode(1, 10)), "Loopback ");
    EXPECT_TRUE(tree().IsExpanded(hubNode(1)));

    device(deviceRecord(1, 10, "Loopback", Use::ByMe));
    EXPECT_EQ(label(deviceNode(1, 10)), "Loopback (In use by you)");
    EXPECT_TRUE(tree().IsBold(deviceNode(1, 10)));

    device(deviceRecord(1, 10, "Loopback", Use::Elsewhere));
    EXPECT_EQ(label(deviceNode(1, 10)), "Loopback (In use by Alice Smith at alicebox)");
    EXPECT_FALSE(tree().IsBold(deviceNode(1, 10)));

    // hideClientInfo takes the user and host out of the label and leaves only that the device is
    // in use elsewhere. The nickname replaces the product name, so Loopback becomes Mine.
    DeviceEvent hidden = deviceRecord(1, 10, "Loopback", Use::Elsewhere);
    hidden.hideClientInfo = true;
    hidden.nickname = "Mine";
    device(hidden);
    EXPECT_EQ(label(deviceNode(1, 10)), "Mine (In use elsewhere)");

    DeviceEvent gone = deviceRecord(1, 10, "Loopback");
    // Removal has no event of its own: it is an ordinary device record whose state says that the
    // device is gone.
    gone.state = DeviceStateFlags::Gone;
    device(gone);
    EXPECT_FALSE(deviceNode(1, 10).IsOk());
    device(gone);  // nothing to remove: nothing changes
    EXPECT_TRUE(childLabels(hubNode(1)).empty());
    // A device of a hub the tree does not show is dropped.
    device(deviceRecord(2, 10, "Orphan"));
    EXPECT_FALSE(deviceNode(2, 10).IsOk());
}

TEST_F(TreeTest, UserHostFallsBackToTheAddress) {
    hub(hubRecord(1, "hub"));
    DeviceEvent d = deviceRecord(1, 3, "Cam", Use::Elsewhere);
    d.boundClientHostname.clear();
    d.boundConnectionIp = {192, 168, 1, 20};
    device(d);
    EXPECT_EQ(label(deviceNode(1, 3)), "Cam (In use by Alice Smith at 192.168.1.20)");
    // Emptying the IPv4 address brings in the IPv6 one. Its 16 bytes are fe 80, thirteen zeros and
    // a 1, and the run of zeros is shortened to give fe80::1.
    d.boundConnectionIp = {};
    d.boundConnectionIp6 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    device(d);
    EXPECT_EQ(label(deviceNode(1, 3)), "Cam (In use by Alice Smith at fe80::1)");
}

TEST_F(TreeTest, ChildrenAreSortedByLabel) {
    hub(hubRecord(2, "beta"));
    hub(hubRecord(1, "Alpha"));
    hub(hubRecord(3, "alpha"));
    // Arrival order would give beta, Alpha, alpha and id order Alpha, beta, alpha, so neither can
    // pass for sorting by label.
    EXPECT_EQ(childLabels(window().rootItem()), (std::vector<wxString>{"Alpha", "alpha", "beta"}));
    device(deviceRecord(2, 1, "mouse"));
    device(deviceRecord(2, 2, "Keyboard"));
    device(deviceRecord(2, 3, "Disk"));
    EXPECT_EQ(childLabels(hubNode(2)), (std::vector<wxString>{"Disk ", "Keyboard ", "mouse "}));
}

TEST_F(TreeTest, ClosedHubGoesWithItsDevicesAndANewConnectionComesBack) {
    hub(hubRecord(1, "hub"));
    device(deviceRecord(1, 1, "A"));
    device(deviceRecord(1, 2, "B"));
    // An error takes the devices away but keeps the hub node, which then shows the error image.
    // The Closed record further down removes the node as well.
    ConnectionEvent error = hubRecord(1, "hub", 3);
    error.error = true;
    hub(error);
    ASSERT_TRUE(hubNode(1).IsOk());
    EXPECT_TRUE(childLabels(hubNode(1)).empty());
    EXPECT_EQ(tree().GetItemImage(hubNode(1)), TreeImage::HubError);
    hub(hubRecord(1, "hub", ConnectionStateValue::Closed));
    EXPECT_FALSE(hubNode(1).IsOk());
    hub(hubRecord(2, "hub"));
    // The returning hub has a new connection id, so the same device address now belongs under id
    // 2.
    device(deviceRecord(2, 1, "A"));
    EXPECT_TRUE(deviceNode(2, 1).IsOk());
    hub(hubRecord(9, "never shown", ConnectionStateValue::Closed));
    EXPECT_EQ(childLabels(window().rootItem()).size(), 1u);
}

TEST_F(TreeTest, DeviceImagesByProductAndClass) {
    // The product name goes before the interface: the Bluetooth dongle has class 3 and protocol 1,
    // just like Keys, yet does not get the keyboard image. Within class 3 the protocol decides, 1
    // for a keyboard and 2 for a mouse, while 0 leaves the plain device image. The configuration
    // count matters too: class 14 gives Webcam for Camera with one configuration, but Device for
    // Camera2 with two.
    struct Case {
        const char* product;
        uint8_t configurations, cls, protocol;
        int image;
    } cases[] = {
        {"Apple iPad", 2, 0, 0, TreeImage::Phone},       {"USB BlueTooth dongle", 1, 3, 1, TreeImage::Bluetooth},
        {"Speaker", 1, 1, 0, TreeImage::Audio},          {"Modem", 1, 2, 0, TreeImage::Communications},
        {"Mouse", 1, 3, 2, TreeImage::Mouse},            {"Keys", 1, 3, 1, TreeImage::Keyboard},
        {"Pad", 1, 3, 0, TreeImage::Device},             {"Printer", 1, 7, 0, TreeImage::Printer},
        {"Stick", 1, 8, 0, TreeImage::MassStorage},      {"Card", 1, 11, 0, TreeImage::SmartCard},
        {"Camera", 1, 14, 0, TreeImage::Webcam},         {"Camera2", 2, 14, 0, TreeImage::Device},
        {"Other", 1, 255, 0, TreeImage::Device},
    };
    hub(hubRecord(1, "hub"));
    uint32_t address = 1;
    for (const Case& c : cases) {
        DeviceEvent d = deviceRecord(1, address, c.product);
        d.numConfigurations = c.configurations;
        d.firstInterfaceClass = c.cls;
        d.firstInterfaceProtocol = c.protocol;
        EXPECT_EQ(getDeviceImageIndex(d), c.image) << c.product;
        device(d);
        EXPECT_EQ(tree().GetItemImage(deviceNode(1, address)), c.image) << c.product;
        ++address;
    }
    // The image stays what it was at creation.
    DeviceEvent changed = deviceRecord(1, 1, "Now a printer");
    // These values would give a new device the printer image, as in the Printer row, but address 1
    // already has its node from the iPad case.
    changed.numConfigurations = 1;
    changed.firstInterfaceClass = 7;
    device(changed);
    EXPECT_EQ(tree().GetItemImage(deviceNode(1, 1)), TreeImage::Phone);
}

TEST_F(TreeTest, OnlyTheFirstDeviceExpandsItsHub) {
    hub(hubRecord(1, "hub"));
    device(deviceRecord(1, 1, "A"));
    tree().Collapse(hubNode(1));
    device(deviceRecord(1, 2, "B"));
    EXPECT_FALSE(tree().IsExpanded(hubNode(1)));
    // Changed while the window is already running, and it still holds for the next hub: C is the
    // first device of hub 2 but does not open it.
    app.set("/General/AutoExpandTree", "0");
    hub(hubRecord(2, "other"));
    device(deviceRecord(2, 1, "C"));
    EXPECT_FALSE(tree().IsExpanded(hubNode(2)));
}

TEST_F(TreeTest, ARecordReplacesTheNodeCopy) {
    hub(hubRecord(1, "hub"));
    device(deviceRecord(1, 1, "A"));
    // dynamic_cast gives null if the node holds another kind of data. This pointer is only
    // compared with null, because the next record may replace the object; the data is fetched
    // again from the node afterwards.
    auto* before = dynamic_cast<DeviceTreeItemData*>(window().itemData(deviceNode(1, 1)));
    ASSERT_NE(before, nullptr);
    device(deviceRecord(1, 1, "A", Use::ByMe));
    auto* after = dynamic_cast<DeviceTreeItemData*>(window().itemData(deviceNode(1, 1)));
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(after->isInUse());
}

TEST_F(TreeTest, HundredsOfDevicesAcrossManyHubs) {
    window();
    for (uint16_t h = 1; h <= 20; ++h) {
        postThreadEvent(ThreadEventId::ConnectionChanged, hubRecord(h, wxString::Format("hub%02u", h)));
        for (uint32_t a = 1; a <= 20; ++a)
            postThreadEvent(ThreadEventId::DeviceChanged, deviceRecord(h, a, wxString::Format("dev%03u", a)));
    }
    pump();
    // The count is recursive and leaves out the root itself: 20 hubs plus 20 * 20 devices.
    EXPECT_EQ(tree().GetChildrenCount(window().rootItem(), true), 20u + 400u);
    for (uint16_t h = 1; h <= 20; ++h) {
        for (uint32_t a = 1; a <= 20; ++a) {
            DeviceEvent gone = deviceRecord(h, a, "x");
            gone.state = 0;
            postThreadEvent(ThreadEventId::DeviceChanged, gone);
        }
    }
    pump();
    EXPECT_EQ(tree().GetChildrenCount(window().rootItem(), true), 20u);
}

TEST_F(TreeTest, MixedSelectionIsCleared) {
    hub(hubRecord(1, "a"));
    hub(hubRecord(2, "b"));
    device(deviceRecord(1, 1, "A"));
    tree().SelectItem(hubNode(1));
    tree().SelectItem(hubNode(2));
    wxArrayTreeItemIds selected;
    EXPECT_EQ(tree().GetSelections(selected), 2u);
    tree().SelectItem(deviceNode(1, 1));
    // Sends the change by hand through ProcessEvent(), so the handler has finished before the
    // selection is read. The two hubs must be deselected as well, not just the device added last.
    wxTreeEvent changed(wxEVT_TREE_SEL_CHANGED, &tree(), deviceNode(1, 1));
    tree().GetEventHandler()->ProcessEvent(changed);
    EXPECT_EQ(tree().GetSelections(selected), 0u);
}

TEST_F(TreeTest, CollapsingTheRootExpandsEverything) {
    hub(hubRecord(1, "a"));
    device(deviceRecord(1, 1, "A"));
    // The hub is closed first, so that finding it open at the end proves an expansion and not a
    // node that simply stayed open.
    tree().Collapse(hubNode(1));
    tree().Collapse(window().rootItem());
    pump();
    EXPECT_TRUE(tree().IsExpanded(window().rootItem()));
    EXPECT_TRUE(tree().IsExpanded(hubNode(1)));
}

TEST_F(TreeTest, WrongPayloadsAreIgnored) {
    window();
    // The handlers have to check the payload before they use it: here the hub and device records
    // are swapped, and the three events after them carry none. No node may come of it.
    post(ThreadEventId::ConnectionChanged, DeviceEvent());
    post(ThreadEventId::DeviceChanged, ConnectionEvent());
    postThreadEvent(ThreadEventId::DeviceChanged);
    postThreadEvent(ThreadEventId::DisplaySingleMessageBox);
    postThreadEvent(ThreadEventId::RequestDevicePassword);
    pump();
    EXPECT_TRUE(childLabels(window().rootItem()).empty());
}

}  // namespace
