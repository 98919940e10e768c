// The hot keys dialog: the keys it offers, how a choice in one list
// withdraws it from the other, and the stored text it writes.
#include "core/config/ConfigKeys.h"
#include "tests/gui/DialogScript.h"
#include "gui/HotKeysController.h"

namespace qvtest {
namespace {

using Entry = HotKeysController::HotKeyEntry;

// Drives the hot keys dialog through queued steps and compares the text it leaves in the
// application's configuration. A stored entry is five comma-separated fields: U for use or S for
// stop using, serial, address, modifiers and key code, so "U,ABC123,7,2,53" means CTRL+5 uses the
// device ABC123 at address 7. A test fills the store and queues its steps before open(), since
// constructing the controller runs the dialog to its end.
class HotKeysTest : public DialogFixture {
protected:
    void open(const wxString& serial = "ABC123", uint32_t address = 7) {
        EventRecorder events({ThreadEventId::HotKeysChanged});
        HotKeysController keys(window().mainFrame(), &app, "Flash Drive", serial, address);
        // The change event is queued, so it must be delivered while the local recorder is still
        // bound.
        pump();
        // Added up over several calls, so a test that opens the dialog twice checks the sum.
        changes += events.count(ThreadEventId::HotKeysChanged);
    }
    size_t changes = 0;
    // The default tells a key that was never written from one written as empty text.
    wxString stored() { return app.configGetString(configkeys::HotKeys, "<none>"); }
};

// Expected list contents: "None" and CTRL+0 to CTRL+9 without the missing digits. digits({3})
// gives ten texts. Sorted, so the order within the control does not matter.
wxArrayString digits(std::initializer_list<int> missing = {}) {
    wxArrayString texts;
    texts.Add("None");
    for (int d = 0; d <= 9; ++d)
        if (std::find(missing.begin(), missing.end(), d) == missing.end()) texts.Add(wxString::Format("CTRL+%d", d));
    texts.Sort();
    return texts;
}

wxArrayString sorted(wxArrayString texts) {
    texts.Sort();
    return texts;
}

TEST_F(HotKeysTest, EmptyStoreOffersEveryKeyAndOkWithNoneWritesTheEmptyText) {
    whenShown(prompts, [](wxDialog& d) {
        EXPECT_EQ(d.GetTitle(), "Setup Hot Keys (Flash Drive)");
        EXPECT_EQ(sorted(choiceTexts(d, "useChoice")), digits());
        EXPECT_EQ(sorted(choiceTexts(d, "stopUsingChoice")), digits());
        EXPECT_EQ(control<wxChoice>(d, "useChoice")->GetStringSelection(), "None");
        EXPECT_EQ(control<wxChoice>(d, "stopUsingChoice")->GetStringSelection(), "None");
        click(d, "okButton");
    });
    open();
    EXPECT_EQ(stored(), "");
    EXPECT_EQ(changes, 1u);
}

TEST_F(HotKeysTest, ChoosingAKeyWithdrawsItFromTheOtherListAndGivesTheEarlierOneBack) {
    whenShown(prompts, [](wxDialog& d) {
        choose(d, "useChoice", "CTRL+3");
        EXPECT_EQ(sorted(choiceTexts(d, "stopUsingChoice")), digits({3}));
        choose(d, "useChoice", "CTRL+4");
        EXPECT_EQ(sorted(choiceTexts(d, "stopUsingChoice")), digits({4}));
        choose(d, "useChoice", "None");
        EXPECT_EQ(sorted(choiceTexts(d, "stopUsingChoice")), digits());
        choose(d, "stopUsingChoice", "CTRL+6");
        EXPECT_EQ(sorted(choiceTexts(d, "useChoice")), digits({6}));
        choose(d, "useChoice", "CTRL+5");
        click(d, "okButton");
    });
    open();
    // 2 is CTRL, and the key codes are those of the characters '5' and '6'. The use entry comes
    // first although the stop key was chosen before it.
    EXPECT_EQ(stored(), "U,ABC123,7,2,53,S,ABC123,7,2,54");
}

TEST_F(HotKeysTest, StoredKeysAreOfferedOnlyToTheirOwnDevice) {
    app.set(configkeys::HotKeys, "U,ABC123,7,2,53");
    whenShown(prompts, [](wxDialog& d) {
        EXPECT_EQ(control<wxChoice>(d, "useChoice")->GetStringSelection(), "CTRL+5");
        EXPECT_EQ(sorted(choiceTexts(d, "stopUsingChoice")), digits({5}));
        click(d, "cancelButton");
    });
    open();
    whenShown(prompts, [](wxDialog& d) {
        EXPECT_EQ(sorted(choiceTexts(d, "useChoice")), digits({5}));
        EXPECT_EQ(sorted(choiceTexts(d, "stopUsingChoice")), digits({5}));
        click(d, "cancelButton");
    });
    // The same serial at another address counts as another device, so CTRL+5 is withdrawn from
    // both lists.
    open("ABC123", 8);
    EXPECT_EQ(changes, 0u);
    EXPECT_EQ(stored(), "U,ABC123,7,2,53");
}

TEST_F(HotKeysTest, SettingUseBackToNoneKeepsTheOtherEntriesInOrder) {
    app.set(configkeys::HotKeys, "S,HUB9,1,2,49,U,ABC123,7,2,53,S,ABC123,7,2,54,U,HUB9,1,2,50");
    whenShown(prompts, [](wxDialog& d) {
        choose(d, "useChoice", "None");
        click(d, "okButton");
    });
    open();
    // Just this device's U entry goes; its S entry and those of HUB9 stay in place.
    EXPECT_EQ(stored(), "S,HUB9,1,2,49,S,ABC123,7,2,54,U,HUB9,1,2,50");
}

TEST_F(HotKeysTest, OddStoredEntriesAreReadAsFarAsTheyGoAndWrittenBackInFull) {
    // A kind other than U is read as S, "007" as 7, and the numbers missing after TAIL as 0.
    app.set(configkeys::HotKeys, "X,ABC123,007,2,53,U,OTHER,3,0,55,U,TAIL");
    whenShown(prompts, [](wxDialog& d) {
        EXPECT_EQ(control<wxChoice>(d, "stopUsingChoice")->GetStringSelection(), "CTRL+5");
        // A key with no modifiers blocks nothing for other devices.
        EXPECT_NE(control<wxChoice>(d, "useChoice")->FindString("CTRL+7"), wxNOT_FOUND);
        click(d, "okButton");
    });
    open();
    EXPECT_EQ(stored(), "S,ABC123,7,2,53,U,OTHER,3,0,55,U,TAIL,0,0,0");
}

TEST(HotKeyTexts, ConvertBothWays) {
    EXPECT_EQ(HotKeysController::modifiersToText(2), "CTRL");
    EXPECT_EQ(HotKeysController::modifiersToText(2 | 4 | 1 | 8), "SHIFT+CTRL+ALT+WIN");
    // No modifiers give an empty text, so nothing stands before the plus sign.
    EXPECT_EQ(HotKeysController::modifiersToText(0) + "+" + HotKeysController::keyCodeToText(53), "+5");
    // SHIFT is 4 and CTRL is 2, together 6.
    EXPECT_EQ(HotKeysController::textToModifiers("SHIFT+CTRL+5"), 6);
    EXPECT_EQ(HotKeysController::textToKeyCode("CTRL+5"), 53);
    EXPECT_EQ(HotKeysController::textToKeyCode("9"), 57);
    // Ten fields make two entries; the second has an empty kind, which is read as S, and zeros for
    // its numbers.
    const auto entries = HotKeysController::parseHotKeys("U,A,1,2,48,,,,,");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_FALSE(entries[1].isUse);
    EXPECT_EQ(HotKeysController::formatHotKeys(entries), "U,A,1,2,48,S,,0,0,0");
}

}  // namespace
}  // namespace qvtest
