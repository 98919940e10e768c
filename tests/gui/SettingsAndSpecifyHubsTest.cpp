// The advanced settings dialog and the specify-hubs dialog.
#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>

#include "core/payloads/AppExitRequestPayload.h"
#include "core/config/ConfigKeys.h"
#include "tests/gui/DialogScript.h"
#include "core/payloads/HostPortPayload.h"
#include "core/events/MessageBoxEvent.h"
#include "gui/SettingsDialogController.h"
#include "gui/SpecifyHubsDialogController.h"
#include "core/payloads/StringPayload.h"

namespace qvtest {
namespace {

namespace ck = configkeys;

// ChangeValue sets the text without sending a text event, so a handler for wxEVT_TEXT does not run
// for what the tests enter here.
void type(wxDialog& d, const char* name, const wxString& text) { control<wxTextCtrl>(d, name)->ChangeValue(text); }
wxString value(wxDialog& d, const char* name) { return control<wxTextCtrl>(d, name)->GetValue(); }

// Each open() call builds a new dialog over the same app object. Stored keys, flags, posted events
// and recorded prompts therefore carry over between calls within one test, and a test that opens
// the dialog more than once has to reset what it counts.
class SettingsTest : public DialogFixture {
protected:
    // The steps are registered before the controller is constructed, so they are already waiting
    // when the dialog comes up. pump() follows while the controller is still alive, and the tests
    // check posted events and stored keys only after open() has returned.
    void open(std::function<void(wxDialog&)> steps) {
        whenShown(prompts, std::move(steps));
        SettingsDialogController settings(window().mainFrame(), &app);
        pump();
    }
    // The fallback is a text that no test stores, so reading it back shows that the key was never
    // written.
    wxString stored(const char* key) { return app.configGetString(key, "<unset>"); }
};

TEST_F(SettingsTest, ShowsEveryValueWithItsDefault) {
    open([](wxDialog& d) {
        // No language has been stored at this point, so this is the dialog's own default. It
        // matches the ZH-CN that a later test finds after a save that left the choice alone.
        EXPECT_EQ(control<wxChoice>(d, "languageChoice")->GetStringSelection(), "Chinese");
        EXPECT_EQ(control<wxChoice>(d, "languageChoice")->GetCount(), 7u);
        EXPECT_EQ(value(d, "clientCertFileTextCtrl"), "");
        EXPECT_EQ(value(d, "caAuthFileTextCtrl"), "");
        EXPECT_EQ(value(d, "sslPortTextCtrl"), "17626");
        EXPECT_FALSE(control<wxCheckBox>(d, "autoUseQualifyNameCheckBox")->GetValue());
        EXPECT_EQ(value(d, "settingsAutoUseDelayTextCtrl"), "0");
        EXPECT_EQ(value(d, "settingsAutoUseRetryDelayTextCtrl"), "2");
        EXPECT_EQ(value(d, "serverPingPeriodTextCtrl"), "3");
        EXPECT_EQ(value(d, "serverPingTimeoutTextCtrl"), "10");
        EXPECT_EQ(value(d, "compressionThresholdTextCtrl"), "384");
        EXPECT_EQ(value(d, "settingsLookupPeriodTextCtrl"), "30");
        EXPECT_EQ(value(d, "settingsLookupWaitTextCtrl"), "4");
        EXPECT_EQ(value(d, "settingsLookupResolutionTextCtrl"), "2");
        EXPECT_EQ(control<wxNotebook>(d, "ID_NOTEBOOK")->GetPageCount(), 7u);
        // The dialog itself takes the first place in prompts.asked, so the size of one expected
        // below means that this click raised no question.
        click(d, "settingsSaveButton");
    });
    // Nothing changed: no question, nothing written, no exit.
    EXPECT_TRUE(prompts.asked.size() == 1);
    EXPECT_EQ(stored(ck::PingInterval), "<unset>");
    EXPECT_TRUE(posted(ThreadEventId::AppExitRequest).empty());
    EXPECT_FALSE(app.restartRequested);
}

TEST_F(SettingsTest, StoredLanguageSelectsItsEntry) {
    // The key holds a language code while the choice shows a name, so this checks the mapping from
    // FR-FR to French. The check box below is driven by the start flag alone, as its key is not
    // set here.
    app.set(ck::Language, "FR-FR");
    app.startFlags().qualifyByName = true;
    open([](wxDialog& d) {
        EXPECT_EQ(control<wxChoice>(d, "languageChoice")->GetStringSelection(), "French");
        EXPECT_TRUE(control<wxCheckBox>(d, "autoUseQualifyNameCheckBox")->GetValue());
        click(d, "settingsCancelButton");
    });
}

// Each row is a full run of open, type, save and confirm. A number is read from the leading digits
// and then raised to the field's minimum: "7x" is stored as 7, while "word" counts as 0 and
// becomes 2 for the ping interval. The compression limit has no such floor, so "word" stays 0 and
// "-5" stays -5. The port field is kept as text, which lets "17626,9000" through whole.
TEST_F(SettingsTest, SavedValuesAreRaisedToTheirMinimumAndTheProgramRestarts) {
    const struct {
        const char* control;
        const char* key;
        const char* typed;
        const char* stored;
    } cases[] = {
        {"serverPingPeriodTextCtrl", ck::PingInterval, "1", "2"},
        {"serverPingPeriodTextCtrl", ck::PingInterval, "0", "2"},
        {"serverPingPeriodTextCtrl", ck::PingInterval, "word", "2"},
        {"serverPingPeriodTextCtrl", ck::PingInterval, "7x", "7"},
        {"serverPingTimeoutTextCtrl", ck::PingTimeout, "0", "1"},
        {"settingsLookupPeriodTextCtrl", ck::AutoRefreshLookupPeriod, "5", "10"},
        {"settingsLookupWaitTextCtrl", ck::BonjourLookupTimeout, "1", "2"},
        {"settingsLookupResolutionTextCtrl", ck::BonjourResolverTimeout, "1", "2"},
        {"compressionThresholdTextCtrl", ck::CompressionLimit, "word", "0"},
        {"compressionThresholdTextCtrl", ck::CompressionLimit, "-5", "-5"},
        {"sslPortTextCtrl", ck::SSLPort, "17626,9000", "17626,9000"},
        {"settingsAutoUseDelayTextCtrl", ck::AutoUseDelaySec, "5", "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.control) + " " + c.typed);
        // The flag, the posted events and the recorded prompts outlive a row. Without these resets
        // the exact counts below would hold for the first row only.
        app.restartRequested = false;
        clearPosted();
        prompts.asked.clear();
        open([this, &c](wxDialog& d) {
            type(d, c.control, c.typed);
            // The answer has to be queued before the click, because the restart question is asked
            // while the click is being handled.
            prompts.pushId(wxID_YES);
            click(d, "settingsSaveButton");
        });
        // Entry 0 is the settings dialog and entry 1 is the restart question.
        ASSERT_EQ(prompts.asked.size(), 2u);
        EXPECT_EQ(prompts.asked[1], "Save these settings and restart the client?");
        EXPECT_EQ(stored(c.key), c.stored);
        // Every value is written, changed or not.
        EXPECT_EQ(stored(ck::Language), "ZH-CN");
        // The check box was left clear, and it is written as an explicit "0" rather than left out.
        EXPECT_EQ(stored(ck::QualifyByName), "0");
        EXPECT_TRUE(app.restartRequested);
        // One save must lead to exactly one exit request. It carries confirmIfInUse as false, the
        // user having just agreed to the restart.
        const auto exits = payloads<AppExitRequestPayload>(ThreadEventId::AppExitRequest);
        ASSERT_EQ(exits.size(), 1u);
        EXPECT_FALSE(exits[0].confirmIfInUse);
        // Several rows share a key, so it is blanked to keep one row's result from passing for the
        // next one's. The other keys keep what the save wrote.
        app.set(c.key, "");
    }
}

TEST_F(SettingsTest, NoToTheRestartQuestionWritesNothing) {
    open([this](wxDialog& d) {
        // A text field and a choice are both changed, so a save that went ahead in spite of the No
        // would show up in either key.
        type(d, "serverPingPeriodTextCtrl", "9");
        control<wxChoice>(d, "languageChoice")->SetStringSelection("German");
        prompts.pushId(wxID_NO);
        click(d, "settingsSaveButton");
    });
    EXPECT_EQ(stored(ck::PingInterval), "<unset>");
    EXPECT_EQ(stored(ck::Language), "<unset>");
    EXPECT_TRUE(posted(ThreadEventId::AppExitRequest).empty());
    EXPECT_FALSE(app.restartRequested);
}

TEST_F(SettingsTest, AutoUseDelaysTakeThreeCharacters) {
    open([](wxDialog& d) {
        auto* field = control<wxTextCtrl>(d, "settingsAutoUseDelayTextCtrl");
        field->SetFocus();
        // The field starts with its default "0", which would use up one of the three places, so it
        // is emptied before the five digits are written.
        field->SetValue("");
        field->WriteText("12345");
        EXPECT_LE(field->GetValue().length(), 3u);
        click(d, "settingsCancelButton");
    });
}

TEST_F(SettingsTest, RestoringDefaultsDeletesTheConfigurationAtExitAndRestarts) {
    open([this](wxDialog& d) {
        // No must leave the dialog open, which IsModal confirms. The second click on the same
        // dialog is then answered with Yes.
        prompts.pushId(wxID_NO);
        click(d, "settingsDefaultsButton");
        EXPECT_TRUE(d.IsModal());
        prompts.pushId(wxID_YES);
        click(d, "settingsDefaultsButton");
    });
    // The question was asked twice, once for each click, so the last entry is the one that was
    // accepted.
    EXPECT_EQ(prompts.asked.back(), "Are you sure you want to clear all client settings back to the defaults?");
    // The reset is only marked here, to be carried out at exit. No default values are written in
    // the meantime, which is why the ping interval is still unset below.
    EXPECT_TRUE(app.deleteConfigOnExit);
    EXPECT_TRUE(app.restartRequested);
    // Two clicks but one request: the click answered with No posted nothing.
    ASSERT_EQ(posted(ThreadEventId::AppExitRequest).size(), 1u);
    EXPECT_EQ(stored(ck::PingInterval), "<unset>");
}

TEST_F(SettingsTest, BrowseReplacesTheFieldUnlessCancelled) {
    open([this](wxDialog& d) {
        type(d, "caAuthFileTextCtrl", "/old/ca.pem");
        // The chooser is answered with Cancel after its title and filter have been checked, and
        // the path typed before must still be in the field.
        prompts.push([](wxDialog* chooser) {
            auto* files = dynamic_cast<wxFileDialog*>(chooser);
            // An ASSERT macro returns without a value, which a lambda returning int does not
            // allow. EXPECT records the failure and the test for null below keeps the pointer from
            // being used.
            EXPECT_NE(files, nullptr);
            if (files) {
                EXPECT_EQ(files->GetMessage(), "CA Certificate file");
                EXPECT_EQ(files->GetWildcard(), "CA Certificate files (*.pem)|*.pem");
            }
            return int(wxID_CANCEL);
        });
        click(d, "caAuthFileButton");
        EXPECT_EQ(value(d, "caAuthFileTextCtrl"), "/old/ca.pem");
        click(d, "settingsCancelButton");
    });
}

// The dialog's edits are checked as posted thread events, not as stored keys. ManualHubs serves
// only as input in these tests.
class SpecifyHubsTest : public DialogFixture {
protected:
    void open(std::function<void(wxDialog&)> steps) {
        whenShown(prompts, std::move(steps));
        SpecifyHubsDialogController hubs(window().mainFrame(), &app);
        pump();
    }
};

// The strings come back in the order shown, so comparing them with list() checks the sorting as
// well as the content.
wxArrayString rows(wxDialog& d) { return control<wxListBox>(d, "listBox")->GetStrings(); }
wxArrayString list(std::initializer_list<const char*> items) {
    wxArrayString out;
    for (const char* i : items) out.Add(i);
    return out;
}

TEST_F(SpecifyHubsTest, ListsTheStoredHubsAndTheListenerSwitches) {
    // Splitting at the commas gives "b:2", a blank, "a:1" and another blank after the last comma.
    // The dialog shows just one blank row, and it sorts ahead of the others.
    app.set(ck::ManualHubs, "b:2,,a:1,");
    app.set(ck::SSLReverseLookup, "1");
    open([](wxDialog& d) {
        EXPECT_EQ(rows(d), list({"", "a:1", "b:2"}));
        EXPECT_FALSE(control<wxCheckBox>(d, "reverseCheckBox")->GetValue());
        EXPECT_TRUE(control<wxCheckBox>(d, "sslReverseCheckBox")->GetValue());
        // Both switches are turned to the opposite of their starting state, so each one has a
        // change to report.
        toggle(d, "reverseCheckBox", true);
        toggle(d, "sslReverseCheckBox", false);
        click(d, "wxID_OK");
    });
    EXPECT_EQ(posted(ThreadEventId::ToggleReverseLookup).size(), 1u);
    EXPECT_EQ(posted(ThreadEventId::ToggleSSLReverseLookup).size(), 1u);
    // The dialog leaves the keys to the handler of those events.
    EXPECT_EQ(app.configGetString(ck::ReverseLookup, "<unset>"), "<unset>");
}

TEST_F(SpecifyHubsTest, AddPostsTheHubAndListsItOnce) {
    open([this](wxDialog& d) {
        // An entry without a port gets 17625, so "hub1" is listed as "hub1:17625". For
        // "[fe80::1]:7000" the port follows the closing bracket, the colons inside belong to the
        // address, and the host keeps its brackets.
        prompts.pushText("hub1");
        click(d, "addButton");
        prompts.pushText("[fe80::1]:7000");
        click(d, "addButton");
        // This differs from the first entry only in letter case. The list gains no second row, yet
        // an event is still posted with the host as typed, which makes three events for two rows.
        prompts.pushText("HUB1:17625");
        click(d, "addButton");
        prompts.push([](wxDialog*) { return int(wxID_CANCEL); });
        click(d, "addButton");
        EXPECT_EQ(rows(d), list({"[fe80::1]:7000", "hub1:17625"}));
        click(d, "wxID_OK");
    });
    EXPECT_EQ(prompts.initialTexts.front(), SpecifyHubsDialogController::exampleEntry());
    const auto added = payloads<HostPortPayload>(ThreadEventId::AddManualHub);
    ASSERT_EQ(added.size(), 3u);
    EXPECT_EQ(added[0].host, "hub1");
    EXPECT_EQ(added[0].port, 17625);
    EXPECT_EQ(added[1].host, "[fe80::1]");
    EXPECT_EQ(added[1].port, 7000);
    EXPECT_EQ(added[2].host, "HUB1");
}

// A bad entry is refused with a box that says what is wrong, and the prompt
// comes back holding the typed text; the corrected entry is added.
TEST_F(SpecifyHubsTest, ABadEntryIsRefusedWithWhatIsWrongAndTheTextIsKept) {
    const struct {
        const char* typed;
        const char* problem;
    } cases[] = {
        {"hub1:99999", "The port in \"hub1:99999\" is not a number from 1 to 65535."},
        {"hub1:abc", "The port in \"hub1:abc\" is not a number from 1 to 65535."},
        {"hub1:", "The port in \"hub1:\" is not a number from 1 to 65535."},
        {":7000", "\":7000\" names no hub: give its host name or address before the colon."},
        {"  ", "No hub was entered."},
    };
    // Posted events are not cleared between rows, so the expected total grows by one each time. An
    // event posted for a refused entry would make the count too high.
    size_t done = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // These lists are read by position below, so each row has to start with all of them empty.
        prompts.asked.clear();
        prompts.styles.clear();
        prompts.initialTexts.clear();
        open([this, &c](wxDialog& d) {
            prompts.pushText(c.typed);
            prompts.pushId(wxID_OK);  // the box that refuses it
            // The third answer goes to the prompt that returns after the refusal. It has to set
            // the text itself, since the prompt opens holding the bad entry.
            prompts.push([](wxDialog* again) {
                auto* entry = dynamic_cast<wxTextEntryDialog*>(again);
                EXPECT_NE(entry, nullptr);
                if (entry) entry->SetValue("hub2:7000");
                return int(wxID_OK);
            });
            click(d, "addButton");
            EXPECT_EQ(rows(d), list({"hub2:7000"}));
            click(d, "wxID_OK");
        });
        ASSERT_EQ(prompts.asked.size(), 4u);  // the dialog, the prompt, the box, the prompt again
        EXPECT_EQ(prompts.asked[2], c.problem);
        // The mask limits the check to the error icon and the OK button, so other style bits do
        // not matter.
        EXPECT_EQ(prompts.styles[2] & (wxICON_ERROR | wxOK), wxICON_ERROR | wxOK);
        // Only the two text prompts add an initial text, so these indexes differ from those of
        // prompts.asked.
        ASSERT_EQ(prompts.initialTexts.size(), 2u);
        EXPECT_EQ(prompts.initialTexts[0], SpecifyHubsDialogController::exampleEntry());
        EXPECT_EQ(prompts.initialTexts[1], c.typed);
        const auto added = payloads<HostPortPayload>(ThreadEventId::AddManualHub);
        ASSERT_EQ(added.size(), ++done);
        EXPECT_EQ(added.back().host, "hub2");
        EXPECT_EQ(added.back().port, 7000);
    }
    // The refusal is shown directly as a box and does not go through the single message event.
    EXPECT_TRUE(events->payloadsOf<MessageBoxEvent>(ThreadEventId::DisplaySingleMessageBox).empty());
}

// Cancel on the prompt that came back after a refusal adds nothing.
TEST_F(SpecifyHubsTest, CancelAfterARefusalAddsNothing) {
    open([this](wxDialog& d) {
        // Port 0 lies just below the accepted range of 1 to 65535, so the entry is refused.
        prompts.pushText("hub1:0");
        prompts.pushId(wxID_OK);
        prompts.pushId(wxID_CANCEL);
        click(d, "addButton");
        EXPECT_TRUE(rows(d).empty());
        click(d, "wxID_OK");
    });
    EXPECT_TRUE(posted(ThreadEventId::AddManualHub).empty());
}

TEST_F(SpecifyHubsTest, RemoveAndTheDeleteKeyPostEverySelectedEntry) {
    app.set(ck::ManualHubs, "hub1:17625,[fe80::1]:7000,plainname,QV-ABCDEFGHIJKLMNOPQRS");
    open([](wxDialog& d) {
        // Nothing is selected yet, so this click removes nothing and accounts for the one message
        // counted below.
        click(d, "delButton");
        auto* box = control<wxListBox>(d, "listBox");
        // In a list box with multiple selection, SetSelection adds to what is already selected, so
        // the loop ends with every row selected.
        for (unsigned i = 0; i < box->GetCount(); ++i) box->SetSelection(static_cast<int>(i));
        pressKey(d, WXK_DELETE);
        EXPECT_TRUE(rows(d).empty());
        click(d, "wxID_OK");
    });
    EXPECT_EQ(events->payloadsOf<MessageBoxEvent>(ThreadEventId::DisplaySingleMessageBox).size(), 1u);
    const auto removed = payloads<HostPortPayload>(ThreadEventId::RemoveManualHub);
    // The events follow the sorted order of the rows, not the stored order. "plainname" has no
    // port and is reported with port 0.
    ASSERT_EQ(removed.size(), 3u);
    EXPECT_EQ(removed[0].host, "[fe80::1]");
    EXPECT_EQ(removed[0].port, 7000);
    EXPECT_EQ(removed[1].host, "hub1");
    EXPECT_EQ(removed[1].port, 17625);
    EXPECT_EQ(removed[2].host, "plainname");
    EXPECT_EQ(removed[2].port, 0);
    // The QV- entry goes out under a different event, as one whole string without a split into
    // host and port.
    const auto finder = payloads<StringPayload>(ThreadEventId::RemoveVantorelHub);
    ASSERT_EQ(finder.size(), 1u);
    EXPECT_EQ(finder[0].string, "QV-ABCDEFGHIJKLMNOPQRS");
}

}  // namespace
}  // namespace qvtest
