// The three context menus: which items the configuration removes, what each
// menu shows when it opens, and what each item posts or asks.
#include <gtest/gtest.h>
#include <wx/xrc/xmlres.h>

#include "core/payloads/AddressConnIdStringPayload.h"
#include "core/payloads/AppExitRequestPayload.h"
#include "tests/gui/GuiFixture.h"
#include "core/payloads/IgnoreDevicePayload.h"
#include "core/events/MessageBoxEvent.h"
#include "core/payloads/QualifiedAddressPayload.h"
#include "core/payloads/RequestDevicePasswordPayload.h"
#include "tests/gui/Records.h"
#include "core/payloads/SetDeviceNicknamePayload.h"
#include "core/payloads/StringPayload.h"
#include "core/payloads/ToggleAutoUsePayload.h"

using namespace qvtest;

namespace {

// Drives the root, hub and device context menus through the main window and checks which items
// they hold, how the items are checked, enabled and labelled, and which thread events or prompts a
// command leads to. A test posts hub and device records, selects tree nodes, queues scripted
// prompt answers and then fires a menu command by its resource name. The results are read back
// from the posted events, the recorded prompts and the configuration. Answers must be queued
// before the command that opens the prompt, and posted events and prompts add up until a test
// clears them.
wxMenuItem* item(wxMenu* menu, const char* name) { return menu->FindItem(XRCID(name)); }

// Flattens a menu to one string per entry, with "-" for a separator, so that a single comparison
// covers items, order and grouping. GetItemLabelText() drops mnemonics and accelerators, so the
// expected lists hold plain labels.
std::vector<wxString> menuShape(wxMenu* menu) {
    std::vector<wxString> shape;
    for (wxMenuItem* i : menu->GetMenuItems()) shape.push_back(i->IsSeparator() ? wxString("-") : i->GetItemLabelText());
    return shape;
}

// Feeds the window with the same kind of thread events the rest of the program posts, and fires
// commands without opening a menu. A test that looks at check marks or enabled states must
// therefore call the matching prepare method itself.
class MenuTest : public GuiFixture {
protected:
    // Sets up one hub with a device for each direction of use: 10 is free, 11 is used by this
    // client and 12 by someone else. The hub record goes first because the devices belong to
    // connection 1.
    void showHubWithDevices(int32_t hubState = 3) {
        post(ThreadEventId::ConnectionChanged, hubRecord(1, "hub", hubState));
        post(ThreadEventId::DeviceChanged, deviceRecord(1, 10, "Free one"));
        post(ThreadEventId::DeviceChanged, deviceRecord(1, 11, "Mine", Use::ByMe));
        post(ThreadEventId::DeviceChanged, deviceRecord(1, 12, "Theirs", Use::Elsewhere));
    }
    wxTreeItemId node(uint32_t address) { return window().findDeviceItem(address, 1); }
    // The cast result is dereferenced without a test, so the address must belong to a device that
    // is in the tree on connection 1.
    const DeviceTreeItemData& data(uint32_t address) {
        return *dynamic_cast<DeviceTreeItemData*>(window().itemData(node(address)));
    }
    // Selects the nodes and gives the first the focus, as a click does.
    void select(std::initializer_list<wxTreeItemId> items) {
        wxTreeCtrl* tree = window().tree();
        tree->UnselectAll();
        // The toolkit's tree gives the focus to the item selected last.
        std::vector<wxTreeItemId> order(items.begin(), items.end());
        // Walks the list backwards so that the first node is selected last and ends up with the
        // focus. For {10, 11, 12} the order is 12, 11, 10, and 10 is the focused device.
        for (auto i = order.rbegin(); i != order.rend(); ++i) tree->SelectItem(*i, true);
    }
    // ProcessEvent() runs the handler at once, including a prompt it opens, and pump() then lets
    // the queued events through. A caller can check posted events as soon as this returns.
    void command(const char* name) {
        wxCommandEvent event(wxEVT_MENU, XRCID(name));
        window().mainFrame()->GetEventHandler()->ProcessEvent(event);
        pump();
    }
};

TEST_F(MenuTest, DefaultConfigurationRemovesTheHiddenItems) {
    window();
    EXPECT_EQ(menuShape(window().rootMenu()),
              (std::vector<wxString>{"Auto-Find Hubs", "Specify Hubs...", "-", "Auto-Use All Devices",
                                     "Start minimized", "Always On Top", "System Messages", "-", "About", "-",
                                     "Exit"}));
    // The hub menu has no "Use All on this Hub" here. That item is hidden by default and comes
    // back when the show list names it, as the next test checks.
    EXPECT_EQ(menuShape(window().serverMenu()),
              (std::vector<wxString>{"Auto-Use all on this Hub", "-", "Reverse Clients...", "-", "Properties"}));
    EXPECT_EQ(menuShape(window().deviceMenu()),
              (std::vector<wxString>{"Use this device", "-", "Auto-Use Device", "Auto-Use Port",
                                     "Auto-Use Device/Port", "-", "Rename...", "Ignore...",
                                     "Custom Event Handler...", "-", "Properties"}));
}

// Covers how an entry in the two lists is matched. An entry may be an item's label or its resource
// key, and a menu name before "^" limits it to that menu: "PROPERTIES_MENU_ITEM" removes the item
// from both the hub and the device menu, while "DeviceMenu^PROPERTIES_MENU_ITEM" leaves the hub's
// in place. Entries are compared untrimmed, so " SETTINGS_MENU_ITEM" with its leading space hides
// nothing.
TEST_F(MenuTest, HideAndShowListsChooseTheItems) {
    struct Case {
        const char* hide;
        const char* show;
        bool settingsShown, serverPropertiesShown, devicePropertiesShown, useAllShown;
    } cases[] = {
        {"", "", true, true, true, false},
        {"ServerMenu^Properties", "", true, false, true, false},
        {"PROPERTIES_MENU_ITEM", "", true, false, false, false},
        {" SETTINGS_MENU_ITEM", "", true, true, true, false},
        {"SETTINGS_MENU_ITEM", "Use All on this Hub", false, true, true, true},
        {"DeviceMenu^PROPERTIES_MENU_ITEM", "", true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hide);
        app.set("/General/HideMenuItems", c.hide);
        app.set("/General/ShowMenuItems", c.show);
        // The lists are set before the controller is built, and each case builds its own, because
        // an item that was removed from one controller's menus must not affect the next case.
        GUIController controller(wxString(), &app, false);
        EXPECT_EQ(item(controller.rootMenu(), "settingsMenuItem") != nullptr, c.settingsShown);
        EXPECT_EQ(item(controller.serverMenu(), "serverPropertiesMenuItem") != nullptr, c.serverPropertiesShown);
        EXPECT_EQ(item(controller.deviceMenu(), "devicePropertiesMenuItem") != nullptr, c.devicePropertiesShown);
        EXPECT_EQ(item(controller.serverMenu(), "shareServerMenuItem") != nullptr, c.useAllShown);
        // The hot key and service items are expected to be gone in every case, whatever the two
        // lists say.
        EXPECT_EQ(item(controller.deviceMenu(), "hotKeysMenuItem"), nullptr);
        EXPECT_EQ(item(controller.rootMenu(), "installUninstallServiceMenuItem"), nullptr);
        for (wxMenu* menu : {controller.rootMenu(), controller.serverMenu(), controller.deviceMenu()}) {
            const auto shape = menuShape(menu);
            // Removing a whole group must not leave its two separators side by side. Starting at 1
            // gives each entry a predecessor and also copes with an empty menu.
            for (size_t i = 1; i < shape.size(); ++i) EXPECT_FALSE(shape[i] == "-" && shape[i - 1] == "-");
        }
        controller.stop();
    }
}

TEST_F(MenuTest, RootMenuChecksFollowTheConfiguration) {
    app.set("/General/AutoFind", "0");
    app.set("/General/AutoMinimize", "1");
    app.set("/AutoShare/All", "1");
    // The values change after the window may already exist, so the check marks have to come from
    // the prepare call, which reads the configuration again.
    window().prepareRootMenu();
    EXPECT_FALSE(item(window().rootMenu(), "autoFindMenuItem")->IsChecked());
    EXPECT_TRUE(item(window().rootMenu(), "autoMinimizeMenuItem")->IsChecked());
    EXPECT_TRUE(item(window().rootMenu(), "autoShareAllMenuItem")->IsChecked());
    // Nothing set this value, so the unchecked state here is the default.
    EXPECT_FALSE(item(window().rootMenu(), "alwaysOnTopMenuItem")->IsChecked());
}

TEST_F(MenuTest, DeviceMenuShowsTheRulesAndTheUseDirection) {
    showHubWithDevices();
    select({node(10)});
    // The menu is one shared object that is prepared again for each device, so the labels checked
    // below must be replaced by each call and not carried over from the device before.
    window().prepareDeviceMenu(data(10));
    wxMenu* menu = window().deviceMenu();
    EXPECT_EQ(item(menu, "shareMenuItem")->GetItemLabelText(), "Use this device");
    EXPECT_TRUE(item(menu, "shareMenuItem")->IsEnabled());
    EXPECT_FALSE(item(menu, "autoShareDeviceMenuItem")->IsChecked());
    EXPECT_TRUE(item(menu, "autoShareDeviceMenuItem")->IsEnabled());

    window().prepareDeviceMenu(data(11));
    EXPECT_EQ(item(menu, "shareMenuItem")->GetItemLabelText(), "Stop using this device");
    // Without administrator rights a device used by someone else gets a label that offers no
    // disconnect. The administrator's label is checked in the next test.
    window().prepareDeviceMenu(data(12));
    EXPECT_EQ(item(menu, "shareMenuItem")->GetItemLabelText(), "In use elsewhere...");

    // A rule for one device on one port has a key that starts with the hub's serial. In this one
    // 4617 is the vendor id 0x1209 in decimal and 10 is the device address. It checks the
    // device/port item alone and leaves the plain device item unchecked.
    app.set("/AutoShare/SERIALhub.1.4617.10", "1");
    window().prepareDeviceMenu(data(10));
    EXPECT_TRUE(item(menu, "autoShareDevicePortMenuItem")->IsChecked());
    EXPECT_FALSE(item(menu, "autoShareDeviceMenuItem")->IsChecked());

    // The hub rule covers the device's three rules, and the use item.
    app.set("/AutoShare/SERIALhub", "1");
    // The device's own rule is switched off, so the three check marks below can come from nothing
    // but the hub rule.
    app.set("/AutoShare/SERIALhub.1.4617.10", "0");
    window().prepareDeviceMenu(data(10));
    for (const char* name : {"autoShareDeviceMenuItem", "autoSharePortMenuItem", "autoShareDevicePortMenuItem"}) {
        EXPECT_TRUE(item(menu, name)->IsChecked()) << name;
        EXPECT_FALSE(item(menu, name)->IsEnabled()) << name;
    }
    // With the hub rule on, using the device by hand is left to the rule, so the item is disabled
    // too.
    EXPECT_FALSE(item(menu, "shareMenuItem")->IsEnabled());

    // Several devices: the single-device items are disabled.
    app.set("/AutoShare/SERIALhub", "0");
    // The hub rule had to be switched off first, since it disables the auto-use device item by
    // itself and would hide the effect of the multiple selection.
    select({node(10), node(11)});
    window().prepareDeviceMenu(data(10));
    for (const char* name : {"deviceNicknameMenuItem", "ignoreDeviceMenuItem", "deviceCustomEventHandlerMenuItem",
                             "devicePropertiesMenuItem", "autoShareDeviceMenuItem"})
        EXPECT_FALSE(item(menu, name)->IsEnabled()) << name;
    EXPECT_TRUE(item(menu, "shareMenuItem")->IsEnabled());
}

TEST_F(MenuTest, AdminSeesDisconnectForAnotherUsersDevice) {
    // The administrator window is asked for before the records are posted and before any plain
    // window() call.
    window(true);
    showHubWithDevices();
    window().prepareDeviceMenu(data(12));
    EXPECT_EQ(item(window().deviceMenu(), "shareMenuItem")->GetItemLabelText(), "Disconnect from user");
}

TEST_F(MenuTest, HubMenuWithAutoUseAll) {
    // The hub stays in the connecting state. Reverse clients are expected to be unavailable then,
    // while the properties can still be opened.
    showHubWithDevices(ConnectionStateValue::Connecting);
    app.set("/AutoShare/All", "1");
    wxTreeItemId hub = window().findConnectionItem(1);
    select({hub});
    window().prepareServerMenu(*dynamic_cast<ConnectionTreeItemData*>(window().itemData(hub)));
    // The rule for all devices covers every hub, so the hub's own item shows as checked but cannot
    // be changed, in the same way as a hub rule covers its devices.
    EXPECT_TRUE(item(window().serverMenu(), "autoShareServerMenuItem")->IsChecked());
    EXPECT_FALSE(item(window().serverMenu(), "autoShareServerMenuItem")->IsEnabled());
    EXPECT_FALSE(item(window().serverMenu(), "reverseClientsMenuItem")->IsEnabled());
    EXPECT_TRUE(item(window().serverMenu(), "serverPropertiesMenuItem")->IsEnabled());
}

TEST_F(MenuTest, UseAndStopFollowTheFocusedDevice) {
    showHubWithDevices();
    // Three devices are selected, but the use command acts on the focused one. Device 10 is free,
    // so exactly one use request goes out and device 11, which is in use by this client, is not
    // stopped.
    select({node(10), node(11), node(12)});
    command("shareMenuItem");
    auto uses = payloads<QualifiedAddressPayload>(ThreadEventId::UseDevice);
    ASSERT_EQ(uses.size(), 1u);
    EXPECT_EQ(uses[0].address, 10u);
    EXPECT_TRUE(posted(ThreadEventId::StopUsingDevice).empty());

    clearPosted();
    // The same command with the focus on device 11 turns into a stop request, though the free
    // device 10 is selected as well. The focused device's state picks the direction.
    select({node(11), node(10)});
    command("shareMenuItem");
    auto stops = payloads<QualifiedAddressPayload>(ThreadEventId::StopUsingDevice);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].address, 11u);
    EXPECT_EQ(stops[0].connectionId, 1u);
    EXPECT_TRUE(posted(ThreadEventId::UseDevice).empty());

    // Another user's device, without administrator rights: its properties.
    clearPosted();
    select({node(12)});
    command("shareMenuItem");
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_TRUE(prompts.asked[0].Contains("USER: Alice Smith (alice)\nHOST: alicebox\nIP: ::\n"))
        << prompts.asked[0];
    EXPECT_TRUE(posted(ThreadEventId::PerformStopUsingDevice).empty());
}

// Activation, as by a double click or Enter on the tree item, must take the same path as the
// menu's use command. The event goes to the tree's own handler, where the toolkit would send it.
TEST_F(MenuTest, ActivatingADeviceUsesIt) {
    showHubWithDevices();
    select({node(10)});
    wxTreeEvent activated(wxEVT_TREE_ITEM_ACTIVATED, window().tree(), node(10));
    window().tree()->GetEventHandler()->ProcessEvent(activated);
    pump();
    EXPECT_EQ(payloads<QualifiedAddressPayload>(ThreadEventId::UseDevice).size(), 1u);
}

// The three standard buttons carry other meanings than their ids suggest: wxID_YES disconnects
// once, wxID_NO disconnects and stores that no question is wanted, and wxID_CANCEL leaves the user
// connected. The wxID_NO case must stay last, because it switches off /General/KickUserPrompt and
// a later case would get no question.
TEST_F(MenuTest, DisconnectingAnotherUserAsksFirst) {
    window(true);
    showHubWithDevices();
    struct Case {
        int answer;
        size_t disconnects;
        bool promptAfter;
    } cases[] = {{wxID_CANCEL, 0, true}, {wxID_YES, 1, true}, {wxID_NO, 1, false}};
    for (const Case& c : cases) {
        clearPosted();
        prompts.asked.clear();
        prompts.pushId(c.answer);
        select({node(12)});
        command("shareMenuItem");
        ASSERT_EQ(prompts.asked.size(), 1u);
        EXPECT_EQ(prompts.asked[0], "Are you sure you want to disconnect Alice Smith (alice) from Theirs?");
        EXPECT_EQ(prompts.yesLabels.back(), "Yes");
        EXPECT_EQ(prompts.noLabels.back(), "Yes, never prompt");
        EXPECT_EQ(prompts.cancelLabels.back(), "No");
        EXPECT_EQ(posted(ThreadEventId::PerformStopUsingDevice).size(), c.disconnects);
        EXPECT_EQ(app.configGetBool("/General/KickUserPrompt", true), c.promptAfter);
    }
    // Never prompt: the next disconnect goes without a question.
    clearPosted();
    prompts.asked.clear();
    // Device 12 is still selected from the last case, and no answer is queued because no prompt
    // should open.
    command("shareMenuItem");
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_EQ(posted(ThreadEventId::PerformStopUsingDevice).size(), 1u);
}

// A cancelled prompt and an empty name are dropped silently, and a name with a comma brings a
// warning. The valid name must be the last case: each round clears the posted events, and the
// checks after the loop read the request that this case leaves behind.
TEST_F(MenuTest, NicknamePrompt) {
    showHubWithDevices();
    struct Case {
        const char* typed;
        bool ok;
        size_t sent;
        size_t warnings;
    } cases[] = {{"Desk lamp", false, 0, 0}, {"", true, 0, 0}, {"a,b", true, 0, 1}, {"Desk lamp", true, 1, 0}};
    for (const Case& c : cases) {
        clearPosted();
        prompts.asked.clear();
        if (c.ok)
            prompts.pushText(c.typed);
        else
            prompts.pushId(wxID_CANCEL);
        select({node(10)});
        command("deviceNicknameMenuItem");
        // The nickname prompt itself counts as one, and the comma warning adds a second. For "a,b"
        // that makes 1 + 1 = 2.
        EXPECT_EQ(prompts.asked.size(), 1 + c.warnings) << c.typed;
        EXPECT_EQ(payloads<SetDeviceNicknamePayload>(ThreadEventId::SetDeviceNickname).size(), c.sent) << c.typed;
        if (c.warnings) {
            EXPECT_EQ(prompts.asked.back(), "Sorry, the nickname cannot contain a comma.");
        }
    }
    auto sent = payloads<SetDeviceNicknamePayload>(ThreadEventId::SetDeviceNickname);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].nickname, "Desk lamp");
    EXPECT_EQ(sent[0].address, 10u);
    EXPECT_EQ(sent[0].idVendor, 0x1209);
}

TEST_F(MenuTest, ARecordThatGoesUnderAnOpenPromptIsNotRead) {
    showHubWithDevices();
    select({node(10)});
    // The scripted step runs inside the modal dialog, while the command handler is still waiting
    // for its answer. Closing the hub there removes the tree items the handler started from, so it
    // has to take what it needs from the device before it opens the prompt.
    prompts.push([this](wxDialog* d) {
        // While the prompt is open the hub goes away with its devices.
        post(ThreadEventId::ConnectionChanged, hubRecord(1, "hub", ConnectionStateValue::Closed));
        static_cast<wxTextEntryDialog*>(d)->SetValue("Lamp");
        return int(wxID_OK);
    });
    command("deviceNicknameMenuItem");
    // Makes sure the hub really went away during the prompt. Otherwise the request below would
    // prove nothing.
    EXPECT_FALSE(window().findConnectionItem(1).IsOk());
    auto sent = payloads<SetDeviceNicknamePayload>(ThreadEventId::SetDeviceNickname);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].address, 10u);
}

// A hub from 3.6.7 on can ignore a single device by its serial. For a device with a serial the
// prompt then offers all, just this one, or cancel, and wxID_NO means "just this one". On 3.6.6,
// or for a device without a serial, it is a plain yes or no question and wxID_NO sends nothing.
// The case of 3.6.6 with serial S1 and wxID_YES therefore sends a request that is not qualified by
// serial.
TEST_F(MenuTest, IgnoreAsksByHubVersionAndSerial) {
    struct Case {
        uint8_t minor, revision;
        const char* serial;
        int answer;
        bool sent, bySerial;
        const char* question;
    } cases[] = {
        {6, 6, "S1", wxID_YES, true, false,
         "Ignore all devices with VendorId/ProductId of 0x1209/0x0001 on this server?"},
        {6, 6, "S1", wxID_NO, false, false, nullptr},
        {6, 7, "", wxID_YES, true, false, nullptr},
        {6, 7, "S1", wxID_NO, true, true,
         "Ignore all devices with VendorId/ProductId of 0x1209/0x0001?\n\nOR\n\nJust this device (qualified by "
         "serial S1)?"},
        {6, 7, "S1", wxID_YES, true, false, nullptr},
        {6, 7, "S1", wxID_CANCEL, false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        ConnectionEvent hub = hubRecord(1, "hub");
        hub.serverMajor = 3;
        hub.serverMinor = c.minor;
        hub.serverRevision = c.revision;
        // Posting the record again under connection 1 gives the hub its new version. The device
        // record follows in the same way with the case's serial.
        post(ThreadEventId::ConnectionChanged, hub);
        DeviceEvent d = deviceRecord(1, 10, "Free one");
        d.deviceSerial = c.serial;
        post(ThreadEventId::DeviceChanged, d);
        clearPosted();
        prompts.asked.clear();
        prompts.pushId(c.answer);
        select({node(10)});
        command("ignoreDeviceMenuItem");
        ASSERT_EQ(prompts.asked.size(), 1u);
        // A null question means that the wording is not compared in this case.
        if (c.question) {
            EXPECT_EQ(prompts.asked[0], c.question);
        }
        auto sent = payloads<IgnoreDevicePayload>(ThreadEventId::IgnoreDevice);
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(sent[0].qualifyBySerial, c.bySerial);
            EXPECT_EQ(sent[0].idVendor, 0x1209);
            EXPECT_EQ(sent[0].connectionId, 1);
        }
    }
    // The label lists are not cleared between cases, so back() belongs to the last case, which
    // asks the three-way question.
    EXPECT_EQ(prompts.yesLabels.back(), "All");
    EXPECT_EQ(prompts.noLabels.back(), "Just This");
}

TEST_F(MenuTest, TheSerialQuestionFallsBackToEnglishWhereTheLanguageLacksIt) {
    setLanguageCode("ZH-CN");
    showHubWithDevices();
    DeviceEvent d = deviceRecord(1, 10, "Free one");
    d.deviceSerial = "S1";
    post(ThreadEventId::DeviceChanged, d);
    select({node(10)});
    prompts.pushId(wxID_CANCEL);
    command("ignoreDeviceMenuItem");
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_TRUE(prompts.asked[0].StartsWith("Ignore all devices with VendorId/ProductId of 0x1209/0x0001?"))
        << prompts.asked[0];
    // A button label missing from the language must not show up as its bare lookup key.
    EXPECT_NE(prompts.yesLabels[0], "IGNORE_ALL_BUTTON_LABEL");
    // Puts English back, since other tests compare the English texts.
    setLanguageCode("EN-US");
}

TEST_F(MenuTest, IgnoringADeviceInUseIsRefused) {
    showHubWithDevices();
    // Device 11 is in use by this client. The refusal is the one prompt shown, and the ignore
    // question is not asked.
    select({node(11)});
    command("ignoreDeviceMenuItem");
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0], "Please stop using the device before ignoring it");
    EXPECT_TRUE(posted(ThreadEventId::IgnoreDevice).empty());
}

TEST_F(MenuTest, CustomEventRemembersTheLastTextSent) {
    showHubWithDevices();
    select({node(10)});
    prompts.pushText("power_cycle_port");
    command("deviceCustomEventHandlerMenuItem");
    // An empty answer sends nothing and must not replace the remembered text. The third prompt
    // shows this, as it still starts with "power_cycle_port".
    prompts.pushText("");
    command("deviceCustomEventHandlerMenuItem");
    prompts.pushId(wxID_CANCEL);
    command("deviceCustomEventHandlerMenuItem");
    ASSERT_EQ(prompts.initialTexts.size(), 3u);
    EXPECT_EQ(prompts.initialTexts[0], "");
    EXPECT_EQ(prompts.initialTexts[1], "power_cycle_port");
    EXPECT_EQ(prompts.initialTexts[2], "power_cycle_port");
    auto sent = payloads<AddressConnIdStringPayload>(ThreadEventId::CustomEvent);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].string, "power_cycle_port");
    EXPECT_EQ(sent[0].address, 10u);
}

TEST_F(MenuTest, AutoUseItemsPostTheirToggles) {
    showHubWithDevices();
    // Unlike the use command, the toggles apply to each selected device, so every command below
    // posts two events, for 10 and for 12.
    select({node(10), node(12)});
    command("autoShareDevicePortMenuItem");
    command("autoShareDeviceMenuItem");
    command("autoSharePortMenuItem");
    EXPECT_EQ(posted(ThreadEventId::ToggleAutoUseDevicePort).size(), 2u);
    EXPECT_EQ(posted(ThreadEventId::ToggleAutoUseDevice).size(), 2u);
    auto port = payloads<ToggleAutoUsePayload>(ThreadEventId::ToggleAutoUsePort);
    ASSERT_EQ(port.size(), 2u);
    EXPECT_EQ(port[0].serverSerial, "SERIALhub");
    EXPECT_EQ(port[0].address, 10u);
    // The second payload is device 12's. Its state travels with the toggle, here present and in
    // use.
    EXPECT_EQ(port[1].state, DeviceStateFlags::Present | DeviceStateFlags::InUse);

    select({window().findConnectionItem(1)});
    command("autoShareServerMenuItem");
    auto hub = payloads<ToggleAutoUsePayload>(ThreadEventId::ToggleAutoUseHub);
    ASSERT_EQ(hub.size(), 1u);
    EXPECT_EQ(hub[0].serverName, "hub");
    // A toggle for a whole hub carries address 0 in place of a device address.
    EXPECT_EQ(hub[0].address, 0u);
    command("autoShareAllMenuItem");
    command("autoFindMenuItem");
    command("exitMenuItem");
    EXPECT_EQ(posted(ThreadEventId::ToggleAutoUseAll).size(), 1u);
    EXPECT_EQ(posted(ThreadEventId::ToggleAutoFind).size(), 1u);
    auto exits = payloads<AppExitRequestPayload>(ThreadEventId::AppExitRequest);
    ASSERT_EQ(exits.size(), 1u);
    // Leaving through the menu asks for a confirmation while devices are in use.
    EXPECT_TRUE(exits[0].confirmIfInUse);
}

TEST_F(MenuTest, ReverseClientsNeedAHubOf245) {
    ConnectionEvent hub = hubRecord(1, "old");
    hub.serverMajor = 2;
    hub.serverMinor = 4;
    // 2.4.4 is one revision below the first version that is accepted, so the command must end in
    // the message and not in the dialog.
    hub.serverRevision = 4;
    post(ThreadEventId::ConnectionChanged, hub);
    select({window().findConnectionItem(1)});
    command("reverseClientsMenuItem");
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0], "Requires version 2.4.5 or later of the Server");
}

TEST_F(MenuTest, DevicePropertiesMessage) {
    showHubWithDevices();
    DeviceEvent d = deviceRecord(1, 12, "Theirs", Use::Elsewhere);
    d.clientId = "alice";
    // With no host name the HOST line is left out instead of being shown empty. The four address
    // bytes appear below as 192.168.1.20.
    d.boundClientHostname.clear();
    d.boundConnectionIp = {192, 168, 1, 20};
    d.deviceSerial = "XYZ";
    post(ThreadEventId::DeviceChanged, d);
    select({node(12)});
    command("devicePropertiesMenuItem");
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0],
              "VENDOR: Vendor\nPRODUCT: Theirs\nVENDOR ID: 0x1209\nPRODUCT ID: 0x0001\nSERIAL: XYZ\nADDRESS: 12\n\n"
              "Being used by:\n\nUSER: alice\nIP: 192.168.1.20\n");
    // The mask picks the two expected bits, so further style bits would not fail the check.
    EXPECT_EQ(prompts.styles[0] & (wxICON_INFORMATION | wxOK), wxICON_INFORMATION | wxOK);
}

TEST_F(MenuTest, KeysOfTheMainWindow) {
    showHubWithDevices();
    // Builds the key event by hand and sends it to the main frame as a char hook, the event that
    // wxWidgets sends before normal key handling. The modifiers are bit flags, and each becomes
    // one of the event's own fields.
    auto press = [this](int key, int modifiers) {
        wxKeyEvent event(wxEVT_CHAR_HOOK);
        event.m_keyCode = key;
        event.m_shiftDown = modifiers & wxMOD_SHIFT;
        event.m_altDown = modifiers & wxMOD_ALT;
        event.SetEventObject(window().mainFrame());
        window().mainFrame()->GetEventHandler()->ProcessEvent(event);
        pump();
    };
    prompts.pushText("USER,hello");
    press('C', wxMOD_ALT);
    auto commands = payloads<StringPayload>(ThreadEventId::CustomCommand);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].string, "USER,hello");

    press('D', wxMOD_ALT);
    EXPECT_EQ(posted(ThreadEventId::ToggleDebugMode).size(), 1u);

    prompts.asked.clear();
    press(WXK_F8, wxMOD_SHIFT);
    auto forget = payloads<AddressConnIdStringPayload>(ThreadEventId::SaveDevicePassword);
    ASSERT_EQ(forget.size(), 1u);
    // Clearing uses the same event as saving a password, and address 0 stands for every device.
    EXPECT_EQ(forget[0].address, 0u);
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0], "Cleared all locally saved device passwords");

    // Shift+F9 without a saved password for the focused device: nothing.
    clearPosted();
    prompts.asked.clear();
    select({node(10)});
    press(WXK_F9, wxMOD_SHIFT);
    EXPECT_TRUE(posted(ThreadEventId::SaveDevicePassword).empty());
    // Entries in this list consist of the hub's serial, a dot and the device address. With
    // "SERIALhub.10" present the same key press now has something to clear for device 10.
    app.set("/General/PresavedPasswords", "SERIALhub.10");
    press(WXK_F9, wxMOD_SHIFT);
    ASSERT_EQ(posted(ThreadEventId::SaveDevicePassword).size(), 1u);
    EXPECT_EQ(prompts.asked.back(), "Cleared the locally saved password for this device");
}

TEST_F(MenuTest, PasswordRequestForAHubThatIsGoneIsDropped) {
    window();
    // The payload names device 10 on connection 5, which does not exist, so no prompt may open.
    // The second request differs in its connection, 1, and does open one, which shows that the
    // missing hub was the reason.
    post(ThreadEventId::RequestDevicePassword, RequestDevicePasswordPayload(10, 5, false));
    EXPECT_TRUE(prompts.asked.empty());
    showHubWithDevices();
    prompts.pushId(wxID_CANCEL);
    post(ThreadEventId::RequestDevicePassword, RequestDevicePasswordPayload(10, 1, false));
    EXPECT_EQ(prompts.asked.size(), 1u);
    EXPECT_TRUE(posted(ThreadEventId::UseDeviceWithPassword).empty());
}

}  // namespace
