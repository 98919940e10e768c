// The hub administration dialog on the test display: password, deciphering,
// the dialog from the hub's XRC text, its script, requests and answers.
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/radiobut.h>
#include <wx/textdlg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include "core/events/EncryptedRequest.h"
#include "tests/gui/GuiFixture.h"
#include "core/events/MessageBoxEvent.h"
#include "core/events/RemoteExecResponse.h"
#include "core/payloads/StartServerAdminPayload.h"
#include "tests/support/TestSupport.h"
#include "admin/api/DialogFunctions.h"
#include "admin/host/AdminBlock.h"
#include "admin/host/ServerAdminController.h"

using namespace qv::admin;

namespace {

// Builds the dialog, then shows it (the prompts decide what showing does).
void buildAndRun(ServerAdminController& c) {
    // A build that was refused or cancelled must not go on to run(). Tests tell the two outcomes
    // apart afterwards through wasShown().
    if (c.build()) c.run();
}

// A dialog with a button, a text field and a check box, more controls in
// its sizer and more resources after it when given, and the script.
std::string dialogXml(const std::string& script, const std::string& controls = "",
                      const std::string& resources = "") {
    // The extra controls go inside the dialog's sizer, the extra resources beside the dialog at
    // the top level. The script sits in a CDATA section, so its quotes, angle brackets and
    // ampersands need no escaping; it must not contain the characters that end such a section.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<resource xmlns=\"http://www.wxwidgets.org/wxxrc\" version=\"2.5.3.0\">"
           "<object class=\"wxDialog\" name=\"mainDialog\"><title>x</title>"
           "<object class=\"wxBoxSizer\"><orient>wxVERTICAL</orient>"
           "<object class=\"sizeritem\"><object class=\"wxButton\" name=\"sendBtn\"><label>Send</label></object></object>"
           "<object class=\"sizeritem\"><object class=\"wxTextCtrl\" name=\"valueText\"/></object>"
           "<object class=\"sizeritem\"><object class=\"wxCheckBox\" name=\"flag\"><label>Flag</label></object></object>" +
           controls +
           "</object></object>" + resources +
           "<object class=\"script\" name=\"script\"><![CDATA[" +
           script + "]]></object></resource>";
}

// buttonClicked and checkClicked are called by the dialog's own controls, the others by answers
// that name them. Each visible effect ends up in valueText, where a test can read it.
const char kScript[] =
    "def buttonClicked(name) { RemoteExec(\"get:port\", \"gotPort\"); }\n"
    "def gotPort(v) { SetValue(TextCtrl(\"valueText\"), wxString(v)); }\n"
    "def gotTwo(a, b) { SetValue(TextCtrl(\"valueText\"), wxString(a + \"|\" + b)); }\n"
    "def checkClicked(name, on) { if (on) { SetValue(TextCtrl(\"valueText\"), wxString(\"checked\")); } }\n"
    "def tryFile(x) { SetValue(TextCtrl(\"valueText\"), wxString(to_string(AppendFile(\"/etc/x\", \"41\")) + to_string(GetFileSize(\"/etc/passwd\")))); }\n";

// Uses EXPECT_TRUE because the ASSERT macros can only be used in functions returning void. After a
// failure the caller gets whatever was written, so the test goes on but is marked failed.
std::vector<unsigned char> encipher(const std::string& password, const std::string& text) {
    std::vector<unsigned char> out;
    EXPECT_TRUE(encipherAdmin(password, reinterpret_cast<const unsigned char*>(text.data()), text.size(), &out));
    return out;
}

// Answers the controller's questions from plain members that a test sets beforehand, so no real
// box opens for the password or the file.
class TestPrompts : public AdminPrompts {
public:
    wxString password;
    // False stands for a cancelled password prompt; the password is handed out either way.
    bool answer = true;
    std::function<void(wxDialog&)> whileShown;
    wxString chosen;
    wxString chooseFileForOpen(wxWindow*, const wxString&) override { return chosen; }
    bool askPassword(wxWindow*, const wxString&, wxString* out) override {
        *out = password;
        return answer;
    }
    // Takes the place of the modal loop: the steps run once and run() returns directly, leaving
    // the dialog alive for as long as its controller.
    void runDialog(wxDialog& dialog) override {
        if (whileShown) whileShown(dialog);
    }
};

class CollectErrors : public wxLog {
public:
    std::vector<wxString> lines;
protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override {
        // wxLog levels grow with decreasing severity, so this keeps errors and fatal errors and
        // drops warnings, messages and everything milder.
        if (level <= wxLOG_Error) lines.push_back(msg);
    }
};

class ServerAdminTest : public qvtest::GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        // Called before the log target is swapped, so nothing logged by this call is counted among
        // the errors of the test.
        window();
        previous_ = wxLog::SetActiveTarget(&errors);
    }
    void TearDown() override {
        // The collector is a member of the fixture, so wxLog must let go of it before it is
        // destroyed. It goes first, so the base class also tears down under the former target.
        wxLog::SetActiveTarget(previous_);
        GuiFixture::TearDown();
    }
    // Looks for a part of the text, because the lines also carry details such as the script
    // engine's own message.
    bool logged(const wxString& part) const {
        for (const wxString& l : errors.lines)
            if (l.Contains(part)) return true;
        return false;
    }
    // Enciphers a record as the hub would and passes it straight to the handler, not through the
    // event queue. The script function has therefore run when this returns, but a request it
    // posted still needs a pump() before it is recorded. A failed ASSERT leaves only this helper,
    // not the test.
    void answer(ServerAdminController& admin, const std::vector<unsigned char>& record, uint32_t conn,
                const std::string& pw = "hubpass") {
        std::vector<unsigned char> c;
        ASSERT_TRUE(encipherAdmin(pw, record.data(), record.size(), &c));
        PayloadThreadEvent ev(toInt(ThreadEventId::RemoteExecResponse),
                              std::any(RemoteExecResponse(c.data(), int32_t(c.size()), conn)));
        admin.handleRemoteExecResponse(ev);
    }
    // The dialog of that script, unlocked with the right password and built;
    // the test then drives it through answers, as the hub would.
    std::unique_ptr<ServerAdminController> built(const std::string& script) {
        admin.password = "hubpass";
        const auto block = encipher("hubpass", dialogXml(script));
        auto c = std::make_unique<ServerAdminController>(window().mainFrame(), block.data(), uint32_t(block.size()),
                                                         5, "Hub", &admin);
        // No whileShown is set by this helper, so unless the test set one, run() comes straight
        // back and the dialog stays usable without a modal loop.
        buildAndRun(*c);
        EXPECT_TRUE(c->wasShown());
        return c;
    }
    CollectErrors errors;
    TestPrompts admin;
    wxLog* previous_ = nullptr;
};

// The scripts report through this field, which makes it the usual place to see whether a call had
// an effect.
wxString valueOf(wxDialog& d) { return XRCCTRL(d, "valueText", wxTextCtrl)->GetValue(); }

TEST_F(ServerAdminTest, RightPasswordBuildsTheDialogAndRoutesRequestsAndAnswers) {
    admin.password = "hubpass";
    const auto block = encipher("hubpass", dialogXml(kScript));
    std::vector<wxString> seen;
    admin.whileShown = [&](wxDialog& d) {
        seen.push_back(d.GetTitle());
        // A made-up click has to carry its source itself: the identifier selects the handler, and
        // the event object is set as a real button would set it.
        wxCommandEvent click(wxEVT_BUTTON, XRCID("sendBtn"));
        click.SetEventObject(XRCCTRL(d, "sendBtn", wxButton));
        d.ProcessWindowEvent(click);
        // The script's request is only queued by the click; this delivers it, so that it can be
        // read after the dialog was run.
        pump();
    };
    ServerAdminController controller(window().mainFrame(), block.data(), uint32_t(block.size()), 5, "Hub One",
                                      &admin);
    buildAndRun(controller);
    ASSERT_TRUE(controller.wasShown());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "Skyvault Configuration for Hub One");
    const auto requests = payloads<EncryptedRequest>(ThreadEventId::EncryptedRequest);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].connectionId, 5u);
    std::vector<unsigned char> plain;
    // The request is enciphered with the password that opened the dialog, so deciphering it with
    // the same one must give the exact record: the command, the function to call back, and an
    // empty extra argument.
    ASSERT_TRUE(decipherAdmin("hubpass", requests[0].data.data(), requests[0].data.size(), &plain));
    EXPECT_EQ(plain, buildRemoteExecRecord("get:port", "gotPort", ""));

    wxDialog& d = controller.dialogWindow();
    // The function field picks what to run and the other two are its arguments: "7575" goes to
    // gotPort(v) alone, while "a" and "b" go to gotTwo(a, b) because the third field is filled.
    answer(controller, buildRemoteExecRecord("7575", "gotPort", ""), 5);
    EXPECT_EQ(valueOf(d), "7575");
    answer(controller, buildRemoteExecRecord("a", "gotTwo", "b"), 5);
    EXPECT_EQ(valueOf(d), "a|b");
    // From another hub's connection, naming no plain function, or broken: refused.
    answer(controller, buildRemoteExecRecord("other", "gotPort", ""), 6);
    EXPECT_TRUE(logged("another hub"));
    // A name with a call written into it would be run as script text if it were pasted in
    // unchecked, so only plain function names are accepted.
    answer(controller, buildRemoteExecRecord("x", "gotPort(\"y\")", ""), 5);
    EXPECT_TRUE(logged("no plain function name"));
    // Three bytes encipher and decipher without trouble but do not form a record, so this reaches
    // the check of the format, not that of the password.
    answer(controller, {1, 2, 3}, 5);
    EXPECT_TRUE(logged("not a valid record"));
    // The value from the last accepted answer is still there, which shows that none of the three
    // refused ones reached the script.
    EXPECT_EQ(valueOf(d), "a|b");
    // Check box click passes the state.
    auto* flag = XRCCTRL(d, "flag", wxCheckBox);
    wxCommandEvent check(wxEVT_CHECKBOX, XRCID("flag"));
    check.SetEventObject(flag);
    // The state is taken from the event: the box itself is never ticked here, yet the script sees
    // it as on.
    check.SetInt(1);
    d.ProcessWindowEvent(check);
    EXPECT_EQ(valueOf(d), "checked");
    // File functions on paths no file dialog returned do nothing.
    answer(controller, buildRemoteExecRecord("", "tryFile", ""), 5);
    // The two results joined: false from AppendFile and 0 from GetFileSize, although the second
    // path normally exists on a Unix system.
    EXPECT_EQ(valueOf(d), "false0");
}

// The chosen path is kept in valueText, and chosen() reads it back for the other functions. choose
// must therefore run first, and nothing else may overwrite the field in between.
const char kFileScript[] =
    "def choose(x) { SetValue(TextCtrl(\"valueText\"), wxString(SelectFileForOpen(\"*\"))); }\n"
    "def chosen() { return StdString(GetValue(TextCtrl(\"valueText\"))); }\n"
    "def append(hex) { AppendFile(chosen(), hex); }\n"
    "def readBack(x) { RemoteExec(\"put:f\", \"done\", GetFileData(chosen())); }\n"
    "def changePw(p) { SetAdminPassword(p); RemoteExec(GetAdminPassword()); }\n";

TEST_F(ServerAdminTest, FileFunctionsWorkOnTheChosenPathAndPasswordChangesAtOnce) {
    qvtest::TempDir dir;
    admin.password = "hubpass";
    // The path the file prompt will return. The file functions accept it only after the script has
    // asked for it through choose.
    admin.chosen = wxString::FromUTF8(dir.file("upload.bin"));
    const auto block = encipher("hubpass", dialogXml(kFileScript));
    admin.whileShown = [&](wxDialog&) {};
    ServerAdminController controller(window().mainFrame(), block.data(), uint32_t(block.size()), 5, "Hub", &admin);
    buildAndRun(controller);
    ASSERT_TRUE(controller.wasShown());
    answer(controller, buildRemoteExecRecord("", "choose", ""), 5);
    answer(controller, buildRemoteExecRecord("4142", "append", ""), 5);
    answer(controller, buildRemoteExecRecord("4a0", "append", ""), 5);
    // The bytes are appended over two calls: "4142" gives AB, and "4a0" gives J, with the odd
    // digit at the end dropped.
    EXPECT_EQ(qvtest::readFile(dir.file("upload.bin")), "ABJ");
    answer(controller, buildRemoteExecRecord("", "readBack", ""), 5);
    pump();
    auto requests = payloads<EncryptedRequest>(ThreadEventId::EncryptedRequest);
    ASSERT_EQ(requests.size(), 1u);
    std::vector<unsigned char> plain;
    ASSERT_TRUE(decipherAdmin("hubpass", requests[0].data.data(), requests[0].data.size(), &plain));
    // File contents travel as text, each byte as two backslashes, an x and two hex digits. That
    // makes five characters per byte, so the three bytes of "ABJ" become fifteen.
    EXPECT_EQ(plain, buildRemoteExecRecord("put:f", "done", "\\\\x41\\\\x42\\\\x4a"));

    answer(controller, buildRemoteExecRecord("quid", "changePw", ""), 5);
    pump();
    const auto change = payloads<EncryptedRequest>(ThreadEventId::SetAdminPassword);
    ASSERT_EQ(change.size(), 1u);
    // The order matters here. The change itself goes out under the old password, which the hub
    // still has, as the new password followed by a zero byte.
    ASSERT_TRUE(decipherAdmin("hubpass", change[0].data.data(), change[0].data.size(), &plain));
    EXPECT_EQ(plain, (std::vector<unsigned char>{'q', 'u', 'i', 'd', 0}));
    requests = payloads<EncryptedRequest>(ThreadEventId::EncryptedRequest);
    // Recorded payloads are kept, so the earlier readBack request is still the first of the two.
    ASSERT_EQ(requests.size(), 2u);
    // The request made in the same script call right after the change already uses the new
    // password.
    ASSERT_TRUE(decipherAdmin("quid", requests[1].data.data(), requests[1].data.size(), &plain));
    EXPECT_EQ(plain, buildRemoteExecRecord("quid", "", ""));
    // The streamed text is evaluated only when the check fails, so errors.lines[0] is never read
    // from an empty vector.
    EXPECT_TRUE(errors.lines.empty()) << errors.lines[0];
}

TEST_F(ServerAdminTest, StaleTokenizersAndWrongClassLookupsFailAsScriptErrors) {
    // stale uses a tokenizer after deleting it, and wrongClass asks for a button under the check
    // box lookup. Both must surface as script errors that the handler logs, leaving the dialog
    // able to run tokens afterwards.
    const char script[] =
        "def stale(x) { var t = StringTokenizer(\"a b\", \" \"); DeleteStringTokenizer(t); HasMoreTokens(t); }\n"
        "def wrongClass(x) { SetValue(CheckBox(\"sendBtn\"), true); }\n"
        "def tokens(x) { var t = StringTokenizer(x, \",\"); var n = 0; while (HasMoreTokens(t)) { GetNextToken(t); ++n; }"
        " DeleteStringTokenizer(t); SetValue(TextCtrl(\"valueText\"), wxString(to_string(n))); }\n";
    const auto c = built(script);
    ServerAdminController& controller = *c;
    for (const char* f : {"stale", "wrongClass"}) {
        errors.lines.clear();
        answer(controller, buildRemoteExecRecord("", f, ""), 5);
        EXPECT_TRUE(logged("handleRemoteExecResponse script failed")) << f;
    }
    answer(controller, buildRemoteExecRecord("a,,b,", "tokens", ""), 5);
    // "a,,b," counts as a, an empty token and b. Skipping empty tokens would give 2, and counting
    // one behind the last comma would give 4.
    EXPECT_EQ(valueOf(controller.dialogWindow()), "3");
}

TEST_F(ServerAdminTest, WrongPasswordIsRefusedWithItsMessage) {
    admin.password = "wrong";
    const auto block = encipher("hubpass", dialogXml(kScript));
    ServerAdminController controller(window().mainFrame(), block.data(), uint32_t(block.size()), 5, "Hub", &admin);
    buildAndRun(controller);
    EXPECT_FALSE(controller.wasShown());
    pump();
    // The message may be found as a posted event or as a box the main window has already shown, so
    // both places are searched.
    bool found = false;
    for (const auto& m : payloads<MessageBoxEvent>(ThreadEventId::DisplaySingleMessageBox))
        found = found || m.text == "That password is not correct";
    for (const wxString& m : prompts.asked) found = found || m == "That password is not correct";
    EXPECT_TRUE(found);
}

TEST_F(ServerAdminTest, HostileBlocksEndWithALoggedError) {
    struct Case {
        std::string text;
        const char* error;
    };
    // Each text deciphers properly, so the trouble lies in its content: no XML at all, a loop
    // without end, recursion without end, and a string that doubles for ever. The scripts run
    // while the dialog is set up, so build() has to stop them and return instead of hanging or
    // exhausting memory.
    const Case cases[] = {
        {"xml but no markup <<", "serverAdmin failed to load"},
        {dialogXml("while (true) { }"), "scriptDialogSetup caught script exception"},
        {dialogXml("def f(n) { return f(n + 1); } f(1);"), "scriptDialogSetup caught script exception"},
        {dialogXml("var s = \"x\"; while (true) { s += s; }"), "scriptDialogSetup caught script exception"},
    };
    admin.password = "hubpass";
    for (const Case& c : cases) {
        // Without this, an error of an earlier case could satisfy the check for a later one, as
        // three of them expect the same text.
        errors.lines.clear();
        const auto block = encipher("hubpass", c.text);
        ServerAdminController controller(window().mainFrame(), block.data(), uint32_t(block.size()), 5, "Hub",
                                          &admin);
        buildAndRun(controller);
        EXPECT_FALSE(controller.wasShown()) << c.text.substr(0, 40);
        EXPECT_TRUE(logged(c.error)) << c.error;
    }
}

// Unlike a wrong password, a cancelled prompt is the user's own choice, so build() gives up
// without an error line.
TEST_F(ServerAdminTest, CancelledPromptShowsAndLogsNothing) {
    admin.answer = false;
    const auto block = encipher("hubpass", dialogXml(kScript));
    ServerAdminController controller(window().mainFrame(), block.data(), uint32_t(block.size()), 5, "Hub", &admin);
    buildAndRun(controller);
    EXPECT_FALSE(controller.wasShown());
    EXPECT_TRUE(errors.lines.empty());
}


// The password is the only question these tests answer themselves; every
// other box and file dialog is the toolkit's own, answered through the
// fixture's modal hook.
class PasswordOnly : public AdminPrompts {
public:
    std::function<void(wxDialog&)> whileShown;
    // Always accepts with the password the blocks are enciphered with. The file prompt is not
    // overridden, which leaves it to the base class and its real dialog.
    bool askPassword(wxWindow*, const wxString&, wxString* out) override {
        *out = "hubpass";
        return true;
    }
    // Returns without a modal loop, so the dialog can be driven from the test body.
    void runDialog(wxDialog& dialog) override {
        if (whileShown) whileShown(dialog);
    }
};

// Goes into the dialog's sizer through dialogXml(); the choice's items alpha and beta have the
// indexes 0 and 1.
const char kControls[] =
    "<object class=\"sizeritem\"><object class=\"wxRadioButton\" name=\"fast\"><label>Fast</label></object></object>"
    "<object class=\"sizeritem\"><object class=\"wxChoice\" name=\"mode\"><content><item>alpha</item>"
    "<item>beta</item></content></object></object>";

// Stands beside the dialog as a resource of its own, since the script loads it by name.
const char kMenu[] =
    "<object class=\"wxMenu\" name=\"hubMenu\">"
    "<object class=\"wxMenuItem\" name=\"rebootItem\"><label>Reboot</label></object>"
    "<object class=\"wxMenuItem\" name=\"resetItem\"><label>Reset</label></object></object>";

// Each function writes its result into valueText through show(). Text that may be empty is put in
// brackets, so that "[]" means the call ran and gave nothing, which a blank field could not tell
// from a call that never ran.
const char kDialogsScript[] =
    "def show(t) { SetValue(TextCtrl(\"valueText\"), wxString(t)); }\n"
    "def radioButtonClicked(name) { show(\"radio \" + name); }\n"
    "def choiceSelected(name, item) { show(\"choice \" + name + \" \" + item); }\n"
    "def ask(q) { show(to_string(YesNoMsgBox(q))); }\n"
    "def input(x) { show(\"[\" + GetTextInput(\"New name of the hub\", \"old name\") + \"]\"); }\n"
    "def menu(name) { show(\"[\" + ShowPopupMenu(name) + \"]\"); }\n"
    "def save(x) { var p = SelectFileForSave(\"report.txt\", \"Text files (*.txt)|*.txt\");"
    " show(p + \" \" + to_string(AppendFile(p, \"4142\"))); }\n"
    "def open(x) { var p = SelectFileForOpen(\"*.bin\"); show(p + \" \" + to_string(GetFileSize(p))); }\n";

class ServerAdminDialogsTest : public ServerAdminTest {
protected:
    // The dialog is built and stays alive (not modal) while the test drives
    // its script through answers, as the hub would.
    std::unique_ptr<ServerAdminController> open(const std::string& script = kDialogsScript) {
        // The block is a member, so it outlives this function along with the returned controller;
        // the next open() overwrites it.
        block_ = encipher("hubpass", dialogXml(script, kControls, kMenu));
        auto c = std::make_unique<ServerAdminController>(window().mainFrame(), block_.data(), uint32_t(block_.size()),
                                                         5, "Hub", &real);
        buildAndRun(*c);
        EXPECT_TRUE(c->wasShown());
        return c;
    }
    // The argument travels in the field where a hub puts its result, and connection 5 is the one
    // the dialog was opened for.
    void call(ServerAdminController& c, const std::string& function, const std::string& argument = "") {
        answer(c, buildRemoteExecRecord(argument, function, ""), 5);
    }
    wxString shown(ServerAdminController& c) { return valueOf(c.dialogWindow()); }

    PasswordOnly real;

private:
    std::vector<unsigned char> block_;
};

TEST_F(ServerAdminDialogsTest, RadioAndChoiceHandlersGetTheControlAndTheItem) {
    auto c = open();
    wxDialog& d = c->dialogWindow();
    auto* fast = XRCCTRL(d, "fast", wxRadioButton);
    auto* mode = XRCCTRL(d, "mode", wxChoice);
    ASSERT_TRUE(fast && mode);
    wxCommandEvent radio(wxEVT_RADIOBUTTON, XRCID("fast"));
    radio.SetEventObject(fast);
    d.ProcessWindowEvent(radio);
    EXPECT_EQ(shown(*c), "radio fast");
    // SetSelection() sends no event, so the choice event is made by hand and given the index and
    // text a real one would carry.
    mode->SetSelection(1);
    wxCommandEvent choice(wxEVT_CHOICE, XRCID("mode"));
    choice.SetEventObject(mode);
    choice.SetInt(1);
    choice.SetString(mode->GetString(1));
    d.ProcessWindowEvent(choice);
    EXPECT_EQ(shown(*c), "choice mode beta");
    EXPECT_TRUE(errors.lines.empty());
    // Destroys the first dialog before open() reuses the block. The pointers fast and mode are
    // invalid from here until they are looked up again in the new dialog.
    c.reset();

    // A script without the handlers: one error line each, the dialog stays.
    c = open("def show(t) { }\n");
    fast = XRCCTRL(c->dialogWindow(), "fast", wxRadioButton);
    mode = XRCCTRL(c->dialogWindow(), "mode", wxChoice);
    // The event objects are reused, but their source must be set anew because the old controls are
    // gone. The choice event still carries the text "beta", which is why the error line names it
    // although nothing is selected in the new control.
    radio.SetEventObject(fast);
    c->dialogWindow().ProcessWindowEvent(radio);
    choice.SetEventObject(mode);
    c->dialogWindow().ProcessWindowEvent(choice);
    ASSERT_EQ(errors.lines.size(), 2u);
    EXPECT_TRUE(errors.lines[0].Contains("radioButtonClicked(fast) script failed, ")) << errors.lines[0];
    EXPECT_TRUE(errors.lines[1].Contains("choiceSelected(mode, beta) script failed, ")) << errors.lines[1];
}

TEST_F(ServerAdminDialogsTest, YesNoAndTextInputAskWithTheRealBoxes) {
    auto c = open();
    wxDialog* const adminDialog = &c->dialogWindow();
    adminDialog->Show();  // as while it runs: the text box's parent
    for (const int button : {wxID_YES, wxID_NO}) {
        // Answers the next box that opens: the returned identifier becomes its result without the
        // box waiting for a user. One answer is queued for each call.
        prompts.push([button](wxDialog* box) {
            auto* message = dynamic_cast<wxMessageDialogBase*>(box);
            EXPECT_NE(message, nullptr);
            if (message) {
                EXPECT_EQ(message->GetMessage(), "Reboot the hub now?");
                EXPECT_EQ(message->GetTitle(), "Quorvanta USB Share Client");
                // Masked to the bits that matter, so other style bits do not disturb the
                // comparison.
                EXPECT_EQ(message->GetMessageDialogStyle() & (wxYES_NO | wxICON_QUESTION), wxYES_NO | wxICON_QUESTION);
            }
            return button;
        });
        call(*c, "ask", "Reboot the hub now?");
        EXPECT_EQ(shown(*c), button == wxID_YES ? "true" : "false");
    }
    // The text box over the dialog: the field's text is the answer, even
    // when it is cancelled after an edit.
    for (const int button : {wxID_OK, wxID_CANCEL}) {
        prompts.push([button, adminDialog](wxDialog* box) {
            auto* entry = dynamic_cast<wxTextEntryDialog*>(box);
            EXPECT_NE(entry, nullptr);
            if (entry) {
                EXPECT_EQ(entry->GetTitle(), "Quorvanta USB Share Client");
                EXPECT_EQ(entry->GetParent(), adminDialog);
                EXPECT_EQ(entry->GetValue(), "old name");
                // The text is changed for both buttons, so the cancelled round shows that the
                // edited text comes back and neither the old name nor an empty string.
                entry->SetValue(button == wxID_OK ? "new name" : "half typed");
            }
            return button;
        });
        call(*c, "input");
        EXPECT_EQ(shown(*c), button == wxID_OK ? "[new name]" : "[half typed]");
    }
    EXPECT_TRUE(errors.lines.empty());
}

// The toolkit's own file dialogs, asked as the script asks; cancelled, they
// give no path and the file functions then refuse.  (A path chosen in them
// is the whole-program test's part: there the user types it.)
TEST_F(ServerAdminDialogsTest, RealFileDialogsAskAsTheyShouldAndCancelledGiveNoPath) {
    auto c = open();
    wxWindow* const frame = window().mainFrame();
    for (const bool saving : {true, false}) {
        SCOPED_TRACE(saving ? "save" : "open");
        prompts.push([saving, frame](wxDialog* box) {
            auto* files = dynamic_cast<wxFileDialog*>(box);
            EXPECT_NE(files, nullptr);
            // The casts give each return the type int; the bare enumerator beside an int would
            // keep the lambda's return type from being deduced.
            if (!files) return int(wxID_CANCEL);
            EXPECT_EQ(files->GetParent(), frame);
            EXPECT_EQ(files->GetMessage(), saving ? "Save File" : "Select File");
            EXPECT_EQ(files->GetWildcard(), saving ? "Text files (*.txt)|*.txt" : "*.bin");
            EXPECT_EQ(files->GetDirectory(), "");
            // Saving has to ask before overwriting, and opening has to insist on an existing file.
            // The check requires these flags to be set but allows others.
            const long flags = saving ? (wxFD_SAVE | wxFD_OVERWRITE_PROMPT) : (wxFD_OPEN | wxFD_FILE_MUST_EXIST);
            EXPECT_EQ(files->GetWindowStyle() & flags, flags);
            return int(wxID_CANCEL);
        });
        call(*c, saving ? "save" : "open");
        // The path is empty, so the text starts with the separating blank: " false" when the
        // append is refused, " 0" for a size that is not given.
        EXPECT_EQ(shown(*c), saving ? " false" : " 0");
    }
    EXPECT_EQ(prompts.asked.size(), 2u);  // the two file dialogs, each once
}

TEST_F(ServerAdminDialogsTest, PopupMenuGivesTheChosenItemsNameOrNothing) {
    auto c = open();
    wxDialog& d = c->dialogWindow();
    d.Show();
    pump();
    // The menu waits for the user: keys come through the X server while it
    // is up.  They are sent again every so often until the menu has taken
    // them, in case the first ones came before it held the keyboard.
    struct Keys : wxTimer {
        std::vector<int> keys;
        void Notify() override {
            wxUIActionSimulator user;
            // The short pause after each key gives the menu time to act on it before the next one
            // arrives.
            for (int key : keys) {
                user.Char(key);
                wxMilliSleep(50);
            }
        }
    };
    struct Case {
        std::vector<int> keys;
        const char* expected;
    };
    // The menu opens with nothing highlighted: the first Down selects the first item and the
    // second Down the second. Escape closes it without a choice.
    const Case cases[] = {
        {{WXK_DOWN, WXK_RETURN}, "[rebootItem]"},
        {{WXK_DOWN, WXK_DOWN, WXK_RETURN}, "[resetItem]"},
        {{WXK_ESCAPE}, "[]"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.expected);
        Keys keys;
        keys.keys = k.keys;
        // Repeats every 700 ms. It must be started before the call, because the call does not
        // return while the menu is open.
        keys.Start(700);
        call(*c, "menu", "hubMenu");
        // Stopped at once, so that no more keys are sent after the menu has closed.
        keys.Stop();
        EXPECT_EQ(shown(*c), k.expected);
    }
    // A name that names no menu, or another kind of resource, opens nothing.
    for (const char* name : {"noSuchMenu", "mainDialog", "script"}) {
        SCOPED_TRACE(name);
        call(*c, "menu", name);
        EXPECT_EQ(shown(*c), "[]");
    }
    d.Hide();
}

TEST_F(ServerAdminTest, RequestFromAnyPosterLetsOnlyThatHubsDialogIn) {
    const auto block = encipher("hubpass", dialogXml(kScript));
    window();
    auto start = [&](uint32_t connectionId) {
        post(ThreadEventId::StartServerAdmin,
             StartServerAdminPayload(block.data(), int32_t(block.size()), connectionId, "Hub Four"));
    };
    // Counts password prompts only, leaving out other boxes the main window may have shown.
    auto promptsShown = [&] { return std::count(prompts.asked.begin(), prompts.asked.end(), "Enter Password"); };
    // Nobody asked: not even the prompt is shown.
    start(4);
    EXPECT_EQ(promptsShown(), 0);
    EXPECT_TRUE(logged("was not asked for"));
    // Asked (as the control channel's EVT or the properties dialog posts
    // it): the prompt comes, naming the hub, once per request.
    postThreadEventInt(ThreadEventId::RequestServerAdmin, 4);
    // The request is only queued by the line above and must be noted before the hub's block
    // arrives.
    pump();
    prompts.push([](wxDialog* d) {
        auto* entry = dynamic_cast<wxTextEntryDialog*>(d);
        EXPECT_NE(entry, nullptr);
        return int(wxID_CANCEL);
    });
    // A block from hub 5 is turned away and does not use up the request for hub 4, whose prompt
    // still comes next.
    start(5);
    EXPECT_EQ(promptsShown(), 0);
    start(4);
    EXPECT_EQ(promptsShown(), 1);
    // The request was used up by the prompt before, even though that one was cancelled, so the
    // same hub cannot bring up a second prompt without being asked again.
    start(4);
    EXPECT_EQ(promptsShown(), 1);
}

TEST_F(ServerAdminTest, ASecondHubsDialogWhileOneIsOpenIsIgnored) {
    const auto block = encipher("hubpass", dialogXml(kScript));
    window();
    auto start = [&](uint32_t connectionId) {
        post(ThreadEventId::StartServerAdmin,
             StartServerAdminPayload(block.data(), int32_t(block.size()), connectionId, "Hub"));
    };
    // Both hubs are asked beforehand, so the second block cannot be turned away merely for being
    // unrequested; what stops it is the dialog already open.
    postThreadEventInt(ThreadEventId::RequestServerAdmin, 4);
    postThreadEventInt(ThreadEventId::RequestServerAdmin, 6);
    pump();
    bool secondSeen = false;
    // While the first hub's password prompt is up, the second hub's dialog comes.
    prompts.push([&](wxDialog*) {
        // Runs inside the first hub's prompt, so the second block is handled while the first
        // start() is still in progress.
        start(6);
        // Taken down here, at the moment of the refusal, because the log is cleared before the
        // later checks.
        secondSeen = logged("An administration dialog is already open");
        return int(wxID_CANCEL);
    });
    start(4);
    EXPECT_TRUE(secondSeen);
    EXPECT_EQ(std::count(prompts.asked.begin(), prompts.asked.end(), "Enter Password"), 1);
    // Once it is closed, the next one is let in.
    errors.lines.clear();
    // Hub 6 is asked again before its block is sent a second time.
    postThreadEventInt(ThreadEventId::RequestServerAdmin, 6);
    pump();
    prompts.push([](wxDialog*) { return int(wxID_CANCEL); });
    start(6);
    EXPECT_EQ(std::count(prompts.asked.begin(), prompts.asked.end(), "Enter Password"), 2);
    EXPECT_FALSE(logged("already open"));
}

// Ends the modal loop with a failure when the steps could not.
struct Watchdog : wxTimer {
    // Has to be set before the timer is started, as Notify() uses it unchecked.
    wxDialog* dialog = nullptr;
    void Notify() override {
        ADD_FAILURE() << "the dialog's modal loop did not end";
        // Ending the loop by force lets a broken close show up as a failed test instead of a test
        // run that hangs.
        dialog->EndModal(wxID_ABORT);
    }
};

TEST_F(ServerAdminTest, ACloseEndsTheModalLoopEvenWithACancelButtonTheScriptTakes) {
    class ClosingPrompts : public TestPrompts {
    public:
        int result = 0;
        void runDialog(wxDialog& d) override {
            // Lives only as long as this function: its destructor stops the timer, so a loop that
            // ends in time is never reported.
            Watchdog watchdog;
            watchdog.dialog = &d;
            watchdog.StartOnce(10000);
            // Calls the base class on purpose, because this test needs the real modal loop that
            // the other prompts skip.
            AdminPrompts::runDialog(d);
            result = d.GetReturnCode();
        }
    } closing;
    closing.password = "hubpass";
    // The dialog runs modally; once it does, the window manager's close.
    prompts.push([](wxDialog* d) {
        // The hook is called before the loop is running, so the close is put off until the loop
        // takes up pending work. Returning wxID_NONE lets the dialog open normally instead of
        // giving it a result.
        wxTheApp->CallAfter([d] { d->Close(); });
        return int(wxID_NONE);
    });
    // On a close, wxWidgets clicks the dialog's cancel button for the user. This script takes that
    // click and ends nothing, so the dialog would stay open if closing relied on the button alone.
    const std::string script = "def buttonClicked(name) { Log(\"clicked \" + name); }\n";
    const auto block = encipher("hubpass", dialogXml(script,
        "<object class=\"sizeritem\"><object class=\"wxButton\" name=\"wxID_CANCEL\"><label>Cancel</label></object></object>"));
    ServerAdminController controller(window().mainFrame(), block.data(), uint32_t(block.size()), 5, "Hub", &closing);
    buildAndRun(controller);
    EXPECT_TRUE(controller.wasShown());
    // The close counts as a cancel, unlike the wxID_ABORT that the watchdog would leave behind.
    EXPECT_EQ(closing.result, wxID_CANCEL);
    EXPECT_FALSE(controller.dialogWindow().IsModal());
}

TEST_F(ServerAdminTest, AScriptThatFloodsTheHubOrTheLogFailsAfterItsBudget) {
    // flood never stops by itself and picks its kind of output by argument; the three kinds share
    // one limit per call. once is there to show that the limit starts afresh.
    const std::string script =
        "def flood(what) { var n = 0; while (true) { ++n; if (what == \"requests\") { RemoteExec(\"x\"); }"
        " else if (what == \"log\") { Log(\"line\"); } else { puts(\"p\"); } } }\n"
        "def once(x) { RemoteExec(\"one\"); }\n";
    const auto c = built(script);
    ServerAdminController& controller = *c;
    for (const char* what : {"requests", "log", "puts"}) {
        SCOPED_TRACE(what);
        errors.lines.clear();
        answer(controller, buildRemoteExecRecord(what, "flood", ""), 5);
        // Only one error line per flood: the output itself is not logged as an error, and the call
        // ends at the first line over the limit.
        ASSERT_EQ(errors.lines.size(), 1u);
        EXPECT_TRUE(errors.lines[0].Contains("handleRemoteExecResponse script failed"));
        EXPECT_TRUE(errors.lines[0].Contains("Too many requests, messages and log lines")) << errors.lines[0];
    }
    pump();
    // Only the first of the three floods sends requests, and those up to the limit are delivered,
    // so the total is exactly one call's budget.
    EXPECT_EQ(payloads<EncryptedRequest>(ThreadEventId::EncryptedRequest).size(),
              size_t(ServerAdminController::kOutputsPerCall));
    // The next call has a budget of its own.
    clearPosted();
    answer(controller, buildRemoteExecRecord("", "once", ""), 5);
    pump();
    EXPECT_EQ(payloads<EncryptedRequest>(ThreadEventId::EncryptedRequest).size(), 1u);
}

// The dialog of a script with a choice to append to, under those settings.
std::unique_ptr<ServerAdminController> builtWith(wxWindow* parent, TestPrompts& prompts, const std::string& script,
                                                 const AdminDialogSettings& settings,
                                                 const AdminCipherIV& hubIV = defaultAdminCipherIV()) {
    prompts.password = "hubpass";
    const std::string text = dialogXml(script, kControls);
    std::vector<unsigned char> block;
    // The block is enciphered with hubIV while the dialog gets its vector from the settings, so a
    // caller can make the two differ.
    EXPECT_TRUE(encipherAdmin("hubpass", reinterpret_cast<const unsigned char*>(text.data()), text.size(), &block,
                              hubIV));
    auto c = std::make_unique<ServerAdminController>(parent, block.data(), uint32_t(block.size()), 5, "Hub",
                                                     &prompts, settings);
    buildAndRun(*c);
    return c;
}

TEST_F(ServerAdminTest, ADialogOverItsMemoryBudgetEndsWithItsErrorAndTakesNoMoreCalls) {
    // big() doubles a string of two characters until it has at least a million; 19 doublings give
    // 1048576. Each use therefore costs about 1 MiB at least, and a budget of 64 MiB is reached
    // after few enough calls for the loop below.
    const std::string script =
        "global kept = []\n"
        "def big() { var s = \"x,\"; while (s.size() < 1000000) { s += s; } s }\n"
        "def tokenizers(x) { var s = big(); while (true) { StringTokenizer(s, \",\"); } }\n"
        "def items(x) { var t = wxString(big()); while (true) { Append(Choice(\"mode\"), t); } }\n"
        "def keep(x) { kept.push_back(big()); }\n"
        "def caught(x) { try { tokenizers(x) } catch (e) { } Log(\"went on\"); }\n"
        "def small(x) { SetValue(TextCtrl(\"valueText\"), wxString(\"small\")); }\n";
    AdminDialogSettings settings;
    // 64 shifted by 20 bits is 67108864 bytes, the 64 MiB named in the expected message.
    settings.memoryBudgetBytes = 64u << 20;
    // tokenizers and items exceed the budget within one endless call, through objects handed out
    // by the host functions. keep stays small per call but holds on to its strings in a global.
    // caught wraps the first way in a try block, and the same two errors are expected of it.
    for (const char* way : {"tokenizers", "items", "keep", "caught"}) {
        SCOPED_TRACE(way);
        errors.lines.clear();
        const auto c = builtWith(window().mainFrame(), admin, script, settings);
        ASSERT_TRUE(c->wasShown());
        // One answer of an endless loop, or many that each keep a little.
        for (int i = 0; i < 200 && !logged("over its memory budget"); ++i)
            answer(*c, buildRemoteExecRecord("", way, ""), 5);
        EXPECT_TRUE(logged("handleRemoteExecResponse script failed, Error: \"Memory limit reached\""));
        EXPECT_TRUE(logged("went over its memory budget of 64 MiB; the dialog is closed"));
        EXPECT_FALSE(logged("went on"));
        // Nothing more reaches the script, and nothing more is logged.
        const size_t lines = errors.lines.size();
        // small would write to the field if it ran. The field stays empty and the count of error
        // lines unchanged, so the answer was dropped silently; the dialog window can still be
        // read.
        answer(*c, buildRemoteExecRecord("", "small", ""), 5);
        EXPECT_EQ(valueOf(c->dialogWindow()), "");
        EXPECT_EQ(errors.lines.size(), lines);
    }
}

TEST_F(ServerAdminTest, TheSettingsCipherVectorIsTheOneTheDialogUses) {
    // The values are arbitrary; they only have to differ from the default vector.
    const AdminCipherIV hubIV = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe};
    const std::string script = "def echo(x) { RemoteExec(\"echo:\" + x); }\n";
    // Under the built-in vector the hub's block does not decipher.
    // (a wrong vector garbles the first block of the text: the dialog's
    // text does not load).
    EXPECT_FALSE(builtWith(window().mainFrame(), admin, script, AdminDialogSettings(), hubIV)->wasShown());
    EXPECT_TRUE(logged("serverAdmin failed to load"));
    // The load error above was expected and must not count in the final check for an empty log.
    errors.lines.clear();

    AdminDialogSettings settings;
    settings.cipherIV = hubIV;
    const auto c = builtWith(window().mainFrame(), admin, script, settings, hubIV);
    ASSERT_TRUE(c->wasShown());
    const std::vector<unsigned char> record = buildRemoteExecRecord("hi", "echo", "");
    std::vector<unsigned char> cipher;
    // Done by hand because the fixture's answer() enciphers with the default vector.
    ASSERT_TRUE(encipherAdmin("hubpass", record.data(), record.size(), &cipher, hubIV));
    PayloadThreadEvent ev(toInt(ThreadEventId::RemoteExecResponse),
                          std::any(RemoteExecResponse(cipher.data(), int32_t(cipher.size()), 5)));
    c->handleRemoteExecResponse(ev);
    pump();
    const auto requests = payloads<EncryptedRequest>(ThreadEventId::EncryptedRequest);
    ASSERT_EQ(requests.size(), 1u);
    std::vector<unsigned char> plain;
    // Deciphering with hubIV shows that outgoing requests use the vector from the settings too,
    // not only the block and the answers.
    ASSERT_TRUE(decipherAdmin("hubpass", requests[0].data.data(), requests[0].data.size(), &plain, hubIV));
    EXPECT_EQ(plain, buildRemoteExecRecord("echo:hi", "", ""));
    EXPECT_TRUE(errors.lines.empty()) << errors.lines[0];
}

TEST_F(ServerAdminTest, APasswordTheClientCouldNotUseIsRefusedBeforeSending) {
    const auto c = built("def changePw(p) { SetAdminPassword(p); }\ndef ask(x) { RemoteExec(\"a\"); }\n");
    struct Case {
        std::string password;
        const char* error;
    };
    // The first two lie just outside the length limits, at 3 and 57 bytes. The third has an
    // allowed length of 4 but is not valid UTF-8. The last is given its length of 5 explicitly,
    // since the literal would otherwise end at the zero byte, and that byte is refused with the
    // same message.
    const Case refused[] = {
        {"abc", "a password must be 4 to 56 bytes long"},
        {std::string(57, 'p'), "a password must be 4 to 56 bytes long"},
        {"\xff\xfe\xfd\xfc", "a password must be UTF-8 text"},
        {std::string("ab\0cd", 5), "a password must be UTF-8 text"},
    };
    for (const Case& r : refused) {
        errors.lines.clear();
        answer(*c, buildRemoteExecRecord(r.password, "changePw", ""), 5);
        EXPECT_TRUE(logged(r.error)) << r.password;
    }
    pump();
    EXPECT_TRUE(payloads<EncryptedRequest>(ThreadEventId::SetAdminPassword).empty());
    // The dialog still talks under the password it had.
    answer(*c, buildRemoteExecRecord("", "ask", ""), 5);
    // 56 bytes is the longest password allowed and is accepted. It comes after ask, so the one
    // request recorded was still made under "hubpass".
    answer(*c, buildRemoteExecRecord(std::string(56, 'p'), "changePw", ""), 5);
    pump();
    const auto requests = payloads<EncryptedRequest>(ThreadEventId::EncryptedRequest);
    ASSERT_EQ(requests.size(), 1u);
    std::vector<unsigned char> plain;
    ASSERT_TRUE(decipherAdmin("hubpass", requests[0].data.data(), requests[0].data.size(), &plain));
    EXPECT_EQ(payloads<EncryptedRequest>(ThreadEventId::SetAdminPassword).size(), 1u);
}

TEST_F(ServerAdminTest, TheDialogHasEveryFunctionOfTheTable) {
    std::string script;
    // Writes one line of script per table entry, which logs an error when the function is unknown
    // to the script. The lines run while the dialog is built, so built() alone does the checking
    // and a failure names the first missing function.
    for (const DialogFunction& f : dialogFunctions())
        script += std::string("if (!function_exists(\"") + f.name + "\")) { LogError(\"missing " + f.name + "\") }\n";
    const auto c = built(script);
    EXPECT_TRUE(errors.lines.empty()) << errors.lines[0];
}

TEST_F(ServerAdminTest, InfoMsgBoxShowsTheInformationStyle) {
    const auto c = built("def info(x) { InfoMsgBox(\"done\"); }\n");
    answer(*c, buildRemoteExecRecord("", "info", ""), 5);
    pump();
    // The main window shows the box with the style the event carries.
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0], "done");
    // The mask also covers wxCENTRE and the other icon bits, so the check demands that they are
    // absent and not only that the two expected ones are set.
    EXPECT_EQ(prompts.styles[0] & (wxOK | wxICON_MASK | wxCENTRE), wxOK | wxICON_INFORMATION);
}

TEST_F(ServerAdminTest, GetFileDataReadsFilesUpToItsLimitAndNamesTheLimitPastIt) {
    qvtest::TempDir dir;
    const std::string path = dir.file("big.bin");
    admin.chosen = wxString::FromUTF8(path);
    const auto c = built(
        "global p = \"\"\n"
        "def choose(x) { p = SelectFileForOpen(\"*\"); }\n"
        "def measure(x) { SetValue(TextCtrl(\"valueText\"), wxString(to_string(GetFileData(p).size()))); }\n");
    qvtest::writeFile(path, "");
    answer(*c, buildRemoteExecRecord("", "choose", ""), 5);
    // Growing the empty file with truncate() fills it with zero bytes up to exactly the limit,
    // without writing 16 MiB of data.
    ASSERT_EQ(truncate(path.c_str(), off_t(ServerAdminController::kFileDataBytes)), 0);
    answer(*c, buildRemoteExecRecord("", "measure", ""), 5);
    // Five characters per byte, as in the read-back above: 16777216 bytes give a text of 83886080
    // characters.
    EXPECT_EQ(valueOf(c->dialogWindow()), std::to_string(5 * ServerAdminController::kFileDataBytes));
    EXPECT_TRUE(errors.lines.empty()) << errors.lines[0];

    // One byte more must fail, so the limit itself is the largest size allowed.
    ASSERT_EQ(truncate(path.c_str(), off_t(ServerAdminController::kFileDataBytes + 1)), 0);
    answer(*c, buildRemoteExecRecord("", "measure", ""), 5);
    EXPECT_TRUE(logged("GetFileData: the file is larger than the limit of 16777216 bytes"));
}

}  // namespace
