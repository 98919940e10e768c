// The password prompt and the two dialogs that edit a hub's lists.
#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/payloads/AddressConnIdStringPayload.h"
#include "core/events/ConnectionEvent.h"
#include "core/events/DeviceEvent.h"
#include "tests/gui/DialogScript.h"
#include "core/text/Helpers.h"
#include "core/payloads/ListReverseClientsAckPayload.h"
#include "gui/ManageIgnoresDialogController.h"
#include "core/events/MessageBoxEvent.h"
#include "core/payloads/RequestDevicePasswordPayload.h"
#include "gui/ReverseClientsDialogController.h"
#include "core/payloads/ReversePayload.h"
#include "gui/SaveablePasswordDialog.h"
#include "core/payloads/StringPayload.h"

namespace qvtest {
namespace {

// Reads the whole list back in display order, so one comparison covers the row texts, their order
// and their count.
wxArrayString rows(wxDialog& d) { return control<wxListBox>(d, "listBox")->GetStrings(); }

// Each string is copied into the array during the call, so a pointer into a temporary, as in the
// port table test below, only has to live until texts() returns.
wxArrayString texts(std::initializer_list<const char*> list) {
    wxArrayString out;
    for (const char* t : list) out.Add(t);
    return out;
}

class PasswordTest : public DialogFixture {
protected:
};

TEST_F(PasswordTest, UserNameRowAndAnswerFormFollowTheHubVersion) {
    const wxString identity = getClientIdentity();
    // The versions sit around a boundary. 4.1.8 hides the row and answers with the bare password;
    // 4.1.9 shows it and answers identity, backslash, password. 4.2.0 without a required user name
    // hides the row yet keeps the prefix, so the row depends on both values and the answer's form
    // on the version alone. 10.0.0 would fail if versions were compared as text, because "10"
    // sorts before "4".
    const struct {
        const char* version;
        bool required;
        bool rowShown;
        wxString answer;
    } cases[] = {
        {"4.1.8", true, false, "secret"},
        {"4.1.9", true, true, identity + "\\secret"},
        {"4.2.0", false, false, identity + "\\secret"},
        {"10.0.0", true, true, identity + "\\secret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // The steps are queued before the prompt comes up and run while it is shown. They may
        // capture by reference because they finish within this pass of the loop.
        whenShown(prompts, [&c, &identity](wxDialog& d) {
            EXPECT_EQ(d.GetTitle(), "Please enter the password to use this device");
            EXPECT_EQ(control<wxTextCtrl>(d, "usernameTextCtrl")->IsShown(), c.rowShown);
            EXPECT_EQ(control<wxStaticText>(d, "usernameLabel")->IsShown(), c.rowShown);
            // Checked in each case, also where the row is hidden: the field holds the identity
            // even when the user cannot see it.
            EXPECT_EQ(control<wxTextCtrl>(d, "usernameTextCtrl")->GetValue(), identity);
            EXPECT_TRUE(control<wxTextCtrl>(d, "passwordTextCtrl")->HasFlag(wxTE_PASSWORD));
            // ChangeValue() sets the text without sending a text event, unlike SetValue().
            control<wxTextCtrl>(d, "passwordTextCtrl")->ChangeValue("secret");
            control<wxCheckBox>(d, "saveCheckBox")->SetValue(true);
            click(d, "okButton");
        });
        SaveablePasswordDialog prompt(window().mainFrame(), "Please enter the password to use this device",
                                      c.version, c.required);
        EXPECT_EQ(prompt.getPassword(), c.answer);
        EXPECT_TRUE(prompt.isSaveChecked());
    }
}

TEST_F(PasswordTest, CancelAndTheCloseBoxGiveNoAnswer) {
    for (bool byCloseBox : {false, true}) {
        // The password is typed and the box ticked before leaving, so an empty answer proves that
        // the input was discarded and not merely never given.
        whenShown(prompts, [byCloseBox](wxDialog& d) {
            control<wxTextCtrl>(d, "passwordTextCtrl")->ChangeValue("secret");
            control<wxCheckBox>(d, "saveCheckBox")->SetValue(true);
            if (byCloseBox)
                d.Close();
            else
                click(d, "cancelButton");
        });
        // An accepted prompt would answer with the identity in front for this version, so the
        // empty string also shows that no lone prefix is left over.
        SaveablePasswordDialog prompt(window().mainFrame(), "t", "4.2.0", true);
        EXPECT_EQ(prompt.getPassword(), "");
        EXPECT_FALSE(prompt.isSaveChecked());
    }
}

// The main window opens the prompt for a hub's request and passes the answer on.
TEST_F(PasswordTest, RequestFromAHubPostsSaveAndUseWithTheAnswer) {
    // The hub is made known first, so that the request for connection 5 has a hub to refer to. Its
    // version 4.1.8 lies below the 4.1.9 boundary, which is why the expected answer is the plain
    // "pw1".
    ConnectionEvent hub;
    hub.connectionId = 5;
    hub.state = 3;
    hub.serverMajor = 4;
    hub.serverMinor = 1;
    hub.serverRevision = 8;
    hub.serverSerial = "SER";
    post(ThreadEventId::ConnectionChanged, hub);
    // Must be queued before the request is posted, since the post is what brings the prompt up.
    whenShown(prompts, [](wxDialog& d) {
        control<wxTextCtrl>(d, "passwordTextCtrl")->ChangeValue("pw1");
        control<wxCheckBox>(d, "saveCheckBox")->SetValue(true);
        click(d, "okButton");
    });
    post(ThreadEventId::RequestDevicePassword, RequestDevicePasswordPayload(9, 5, true));
    // One accepted prompt with the box ticked gives two events, one to save and one to use. The 9
    // and 5 of the request come back as address and connection in the second.
    const auto saved = payloads<AddressConnIdStringPayload>(ThreadEventId::SaveDevicePassword);
    const auto used = payloads<AddressConnIdStringPayload>(ThreadEventId::UseDeviceWithPassword);
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(saved[0].string, "pw1");
    EXPECT_EQ(used[0].address, 9u);
    EXPECT_EQ(used[0].connectionId, 5);
}

// The question stands in the window as well as in its title; the hub asking
// again after a typed password means it refused it, and the prompt says so.
// A use that went through (the device in use here) clears that.
TEST_F(PasswordTest, TheQuestionIsShownAndARefusalIsSaid) {
    ConnectionEvent hub;
    hub.connectionId = 5;
    hub.state = 3;
    hub.serverMajor = 4;
    hub.serverMinor = 2;
    hub.serverRevision = 0;
    hub.serverSerial = "SER";
    post(ThreadEventId::ConnectionChanged, hub);
    // One entry per prompt in the order they appear, true when the refusal line was there.
    std::vector<bool> refusals;
    // Makes the steps for one prompt. The password pointer is captured by value and points to a
    // literal, so it stays valid after answer() has returned; the shared refusals vector is
    // captured by reference.
    auto answer = [&refusals](const char* password) {
        return [&refusals, password](wxDialog& d) {
            EXPECT_EQ(control<wxStaticText>(d, "questionLabel")->GetLabel(),
                      "Please enter the password to use this device");
            // A missing label is a valid outcome here, so the lookup has to cope with null.
            auto* refused = dynamic_cast<wxStaticText*>(d.FindWindow(wxXmlResource::GetXRCID("refusedLabel")));
            refusals.push_back(refused != nullptr);
            // (The line is wrapped to the window's width.)
            wxString said = refused ? refused->GetLabel() : wxString();
            said.Replace("\n", " ");
            if (refused) {
                EXPECT_EQ(said, SaveablePasswordDialog::refusedText());
            }
            control<wxTextCtrl>(d, "passwordTextCtrl")->ChangeValue(password);
            click(d, "okButton");
        };
    };
    whenShown(prompts, answer("wrong"));
    post(ThreadEventId::RequestDevicePassword, RequestDevicePasswordPayload(9, 5, true));
    // The same device asks again with no successful use in between, so this prompt is the one
    // expected to carry the refusal.
    whenShown(prompts, answer("right"));
    post(ThreadEventId::RequestDevicePassword, RequestDevicePasswordPayload(9, 5, true));
    // Another device of the hub was never refused.
    whenShown(prompts, answer("other"));
    // Address 10 on the same connection: the refusal is remembered per device, not per hub.
    post(ThreadEventId::RequestDevicePassword, RequestDevicePasswordPayload(10, 5, true));
    // Reports address 9 as in use, which counts as the typed password having worked. The next
    // request for it must then look like a first one.
    DeviceEvent used;
    used.address = 9;
    used.connectionId = 5;
    used.state = DeviceStateFlags::Present | DeviceStateFlags::InUse;
    used.product = "Lamp";
    post(ThreadEventId::DeviceChanged, used);
    whenShown(prompts, answer("again"));
    post(ThreadEventId::RequestDevicePassword, RequestDevicePasswordPayload(9, 5, true));
    // In order: first request for 9, repeated request for 9, first request for 10, and 9 again
    // after its use. Only the second follows an unanswered refusal.
    EXPECT_EQ(refusals, (std::vector<bool>{false, true, false, false}));
    // A refusal changes the prompt but not what follows it: each of the four accepted prompts
    // still posts a use.
    EXPECT_EQ(payloads<AddressConnIdStringPayload>(ThreadEventId::UseDeviceWithPassword).size(), 4u);
}

class ReverseClientsTest : public DialogFixture {
protected:
    // Queues the steps, then creates the controller for hub SER1. The pump runs while the
    // controller still exists, so events queued by the steps reach it; it is destroyed when open()
    // returns, and later answers find no dialog.
    void open(bool secure, std::function<void(wxDialog&)> steps) {
        whenShown(prompts, std::move(steps));
        ReverseClientsDialogController dialog(window().mainFrame(), secure, "SER1");
        pump();
    }
    // Posts a list as the hub's answer and delivers it at once, so the rows can be checked on the
    // next line. It also works from inside the steps of an open dialog.
    void answer(const wxString& serial, const wxString& clients) {
        postThreadEvent(ThreadEventId::ListReverseClientsAck, ListReverseClientsAckPayload(serial, clients));
        pump();
    }
};

TEST_F(ReverseClientsTest, AsksTheHubAndShowsOnlyItsAnswer) {
    open(false, [this](wxDialog& d) {
        // The dialog's request is only queued so far; without this pump it would not be among the
        // recorded payloads yet.
        pump();
        const auto asked = payloads<StringPayload>(ThreadEventId::ListReverseClients);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].string, "SER1");
        // An answer with another hub's serial must leave the list alone.
        answer("OTHER", "x:1");
        EXPECT_TRUE(rows(d).empty());
        // The empty entry between two commas stays as an empty row, while the comma at the end
        // adds none: three rows, not two or four.
        answer("SER1", "a:1,,b:2,");
        EXPECT_EQ(rows(d), texts({"a:1", "", "b:2"}));
        // A further answer replaces the rows instead of adding to them.
        answer("SER1", "c:3");
        EXPECT_EQ(rows(d), texts({"c:3"}));
        EXPECT_EQ(d.GetSize(), wxSize(450, 400));
        click(d, "wxID_OK");
    });
    // The answer handler went with the dialog.
    answer("SER1", "late:1");
}

TEST_F(ReverseClientsTest, AddSplitsTheAddressWithThePortOfTheHubsKind) {
    // With no port typed, the default is 17627, or 17624 for a secure hub. "[fe80::1]:9000" splits
    // behind the bracket, but the unbracketed "fe80::1" is taken whole as a host and gets the
    // default. Blanks around " h:1 " are trimmed. A port that is no number becomes 0, and an empty
    // text is still added, with an empty host and the default port.
    const struct {
        bool secure;
        const char* typed;
        const char* host;
        int port;
    } cases[] = {
        {false, "10.0.0.5", "10.0.0.5", 17627},   {true, "10.0.0.5", "10.0.0.5", 17624},
        {false, "10.0.0.5:9000", "10.0.0.5", 9000}, {false, "[fe80::1]:9000", "[fe80::1]", 9000},
        {false, "fe80::1", "fe80::1", 17627},     {false, " h:1 ", "h", 1},
        {false, "host:abc", "host", 0},           {false, "", "", 17627},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Recorded events pile up over the cases, so the count of one below holds only after
        // clearing.
        clearPosted();
        open(c.secure, [this, &c](wxDialog& d) {
            // The text answers the address prompt that the click opens, so it has to be queued
            // before the click.
            prompts.pushText(c.typed);
            click(d, "addButton");
            EXPECT_EQ(rows(d), texts({wxString::Format("%s:%d", c.host, c.port).c_str()}));
            click(d, "wxID_OK");
        });
        const auto added = payloads<ReversePayload>(ThreadEventId::AddReverseClient);
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added[0].serverSerial, "SER1");
        EXPECT_EQ(added[0].clientHost, c.host);
        EXPECT_EQ(added[0].clientPort, static_cast<uint32_t>(c.port));
    }
}

TEST_F(ReverseClientsTest, UnchangedOrCancelledPromptAddsNothing) {
    open(false, [this](wxDialog& d) {
        // Confirming exactly this text counts as leaving the prompt unchanged and adds nothing. An
        // empty text is different: the table above expects it to be added.
        prompts.pushText("client_ip");
        click(d, "addButton");
        prompts.pushId(wxID_CANCEL);
        click(d, "addButton");
        EXPECT_TRUE(rows(d).empty());
        click(d, "wxID_OK");
    });
    EXPECT_TRUE(posted(ThreadEventId::AddReverseClient).empty());
}

TEST_F(ReverseClientsTest, RemoveSendsTheSelectedRowAndNeedsASelection) {
    open(false, [this](wxDialog& d) {
        // Nothing is selected yet, so this click must only bring up the message and send no
        // removal.
        click(d, "delButton");
        pump();
        const auto boxes = events->payloadsOf<MessageBoxEvent>(ThreadEventId::DisplaySingleMessageBox);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Please select an item from the list before clicking this Delete button.");
        EXPECT_EQ(boxes[0].style, kMessageBoxStyleError);
        answer("SER1", "[fe80::1]:9000,b:2");
        control<wxListBox>(d, "listBox")->SetSelection(0);
        click(d, "delButton");
        // The row goes as soon as the button is clicked, without waiting for a new list from the
        // hub.
        EXPECT_EQ(rows(d), texts({"b:2"}));
        click(d, "wxID_OK");
    });
    const auto removed = payloads<ReversePayload>(ThreadEventId::RemoveReverseClient);
    // One removal for two clicks: the click without a selection sent none.
    ASSERT_EQ(removed.size(), 1u);
    // The row text is split again for the payload, so "[fe80::1]:9000" gives the bracketed host
    // and the number 9000.
    EXPECT_EQ(removed[0].clientHost, "[fe80::1]");
    EXPECT_EQ(removed[0].clientPort, 9000u);
}

class IgnoresTest : public DialogFixture {
protected:
    // This answer travels as a plain thread event, the list in its string and the connection in
    // its int. The event is created on the heap and handed to the queue, so it is not deleted
    // here.
    void answer(int connectionId, const wxString& list) {
        wxThreadEvent* event = new wxThreadEvent(wxEVT_THREAD, toInt(ThreadEventId::ListIgnoredDevicesAck));
        event->SetString(list);
        event->SetInt(connectionId);
        queueThreadEvent(event);
        pump();
    }
};

TEST_F(IgnoresTest, ShowsTheAskedHubsListAndUnignoresTheRawEntry) {
    whenShown(prompts, [this](wxDialog& d) {
        pump();
        const auto asked = payloads<AddressConnIdStringPayload>(ThreadEventId::ListIgnoredDevices);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].connectionId, 4);
        EXPECT_EQ(asked[0].address, 0u);
        // The dialog was opened for connection 4, so a list from connection 9 is ignored.
        answer(9, "1111/2222");
        EXPECT_TRUE(rows(d).empty());
        // Four entries give two rows. "zz/1005" is dropped because zz is not hexadecimal, and
        // "04b4" because it has no second part. "0781/5567" lacks only the third part, which
        // leaves that column empty and the row ending in blanks.
        answer(4, "04b4/1005/ABC,zz/1005,04b4,0781/5567");
        EXPECT_EQ(rows(d), texts({"0x04b4       0x1005       ABC", "0x0781       0x5567       "}));
        // Clicked with no selection on purpose: it accounts for the single message box counted at
        // the end.
        click(d, "delButton");
        control<wxListBox>(d, "listBox")->SetSelection(0);
        click(d, "delButton");
        EXPECT_EQ(rows(d), texts({"0x0781       0x5567       "}));
        click(d, "wxID_OK");
    });
    // The steps above run during this post, which opens the dialog for connection 4.
    post(ThreadEventId::ShowManageIgnores, AddressConnIdStringPayload(0, 4, wxString()));
    const auto removed = payloads<AddressConnIdStringPayload>(ThreadEventId::UnignoreDevice);
    ASSERT_EQ(removed.size(), 1u);
    // The entry is sent back as the hub wrote it, not as the row shows it with 0x and column
    // spacing.
    EXPECT_EQ(removed[0].string, "04b4/1005/ABC");
    EXPECT_EQ(removed[0].connectionId, 4);
    EXPECT_EQ(events->payloadsOf<MessageBoxEvent>(ThreadEventId::DisplaySingleMessageBox).size(), 1u);
}

}  // namespace
}  // namespace qvtest
