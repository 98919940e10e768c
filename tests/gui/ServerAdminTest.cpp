// The hub administration dialog on the test display: password, deciphering,
// the dialog from the hub's XRC text, its script, requests and answers.
#include <functional>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/log.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include "core/EncryptedRequest.h"
#include "tests/gui/GuiFixture.h"
#include "core/MessageBoxEvent.h"
#include "core/RemoteExecResponse.h"
#include "tests/support/TestSupport.h"
#include "admin/host/AdminBlock.h"
#include "admin/host/ServerAdminController.h"

using namespace qv::admin;

namespace {

std::string dialogXml(const std::string& script) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<resource xmlns=\"http://www.wxwidgets.org/wxxrc\" version=\"2.5.3.0\">"
           "<object class=\"wxDialog\" name=\"mainDialog\"><title>x</title>"
           "<object class=\"wxBoxSizer\"><orient>wxVERTICAL</orient>"
           "<object class=\"sizeritem\"><object class=\"wxButton\" name=\"sendBtn\"><label>Send</label></object></object>"
           "<object class=\"sizeritem\"><object class=\"wxTextCtrl\" name=\"valueText\"/></object>"
           "<object class=\"sizeritem\"><object class=\"wxCheckBox\" name=\"flag\"><label>Flag</label></object></object>"
           "</object></object>"
           "<object class=\"script\" name=\"script\"><![CDATA[" +
           script + "]]></object></resource>";
}

const char kScript[] =
    "def buttonClicked(name) { RemoteExec(\"get:port\", \"gotPort\"); }\n"
    "def gotPort(v) { SetValue(TextCtrl(\"valueText\"), wxString(v)); }\n"
    "def gotTwo(a, b) { SetValue(TextCtrl(\"valueText\"), wxString(a + \"|\" + b)); }\n"
    "def checkClicked(name, on) { if (on) { SetValue(TextCtrl(\"valueText\"), wxString(\"checked\")); } }\n"
    "def tryFile(x) { SetValue(TextCtrl(\"valueText\"), wxString(to_string(AppendFile(\"/etc/x\", \"41\")) + to_string(GetFileSize(\"/etc/passwd\")))); }\n";

std::vector<unsigned char> encipher(const std::string& password, const std::string& text) {
    std::vector<unsigned char> out;
    EXPECT_TRUE(encipherAdmin(password, reinterpret_cast<const unsigned char*>(text.data()), text.size(), &out));
    return out;
}

class TestPrompts : public AdminPrompts {
public:
    wxString password;
    bool answer = true;
    std::function<void(wxDialog&)> whileShown;
    wxString chosen;
    wxString chooseFileForOpen(wxWindow*, const wxString&) override { return chosen; }
    bool askPassword(wxWindow*, const wxString&, wxString* out) override {
        *out = password;
        return answer;
    }
    void runDialog(wxDialog& dialog) override {
        if (whileShown) whileShown(dialog);
    }
};

class CollectErrors : public wxLog {
public:
    std::vector<wxString> lines;
protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override {
        if (level <= wxLOG_Error) lines.push_back(msg);
    }
};

class ServerAdminTest : public qvtest::GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        window();
        previous_ = wxLog::SetActiveTarget(&errors);
    }
    void TearDown() override {
        wxLog::SetActiveTarget(previous_);
        GuiFixture::TearDown();
    }
    bool logged(const wxString& part) const {
        for (const wxString& l : errors.lines)
            if (l.Contains(part)) return true;
        return false;
    }
    void answer(ServerAdminController& admin, const std::vector<unsigned char>& record, uint32_t conn,
                const std::string& pw = "hubpass") {
        std::vector<unsigned char> c;
        ASSERT_TRUE(encipherAdmin(pw, record.data(), record.size(), &c));
        PayloadThreadEvent ev(toInt(ThreadEventId::RemoteExecResponse),
                              std::any(RemoteExecResponse(c.data(), int32_t(c.size()), conn)));
        admin.handleRemoteExecResponse(ev);
    }
    CollectErrors errors;
    TestPrompts admin;
    wxLog* previous_ = nullptr;
};

wxString valueOf(wxDialog& d) { return XRCCTRL(d, "valueText", wxTextCtrl)->GetValue(); }

TEST_F(ServerAdminTest, RightPasswordBuildsTheDialogAndRoutesRequestsAndAnswers) {
    admin.password = "hubpass";
    const auto block = encipher("hubpass", dialogXml(kScript));
    std::vector<wxString> seen;
    admin.whileShown = [&](wxDialog& d) {
        seen.push_back(d.GetTitle());
        wxCommandEvent click(wxEVT_BUTTON, XRCID("sendBtn"));
        click.SetEventObject(XRCCTRL(d, "sendBtn", wxButton));
        d.ProcessWindowEvent(click);
        pump();
    };
    ServerAdminController controller(window().mainFrame(), block.data(), uint32_t(block.size()), 5, "Hub One",
                                      &admin);
    ASSERT_TRUE(controller.wasShown());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "Skyvault Configuration for Hub One");
    const auto requests = payloads<EncryptedRequest>(ThreadEventId::EncryptedRequest);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].connectionId, 5u);
    std::vector<unsigned char> plain;
    ASSERT_TRUE(decipherAdmin("hubpass", requests[0].data.data(), requests[0].data.size(), &plain));
    EXPECT_EQ(plain, buildRemoteExecRecord("get:port", "gotPort", ""));

    wxDialog& d = controller.dialogWindow();
    answer(controller, buildRemoteExecRecord("7575", "gotPort", ""), 5);
    EXPECT_EQ(valueOf(d), "7575");
    answer(controller, buildRemoteExecRecord("a", "gotTwo", "b"), 5);
    EXPECT_EQ(valueOf(d), "a|b");
    // From another hub's connection, naming no plain function, or broken: refused.
    answer(controller, buildRemoteExecRecord("other", "gotPort", ""), 6);
    EXPECT_TRUE(logged("another hub"));
    answer(controller, buildRemoteExecRecord("x", "gotPort(\"y\")", ""), 5);
    EXPECT_TRUE(logged("no plain function name"));
    answer(controller, {1, 2, 3}, 5);
    EXPECT_TRUE(logged("not a valid record"));
    EXPECT_EQ(valueOf(d), "a|b");
    // Check box click passes the state.
    auto* flag = XRCCTRL(d, "flag", wxCheckBox);
    wxCommandEvent check(wxEVT_CHECKBOX, XRCID("flag"));
    check.SetEventObject(flag);
    check.SetInt(1);
    d.ProcessWindowEvent(check);
    EXPECT_EQ(valueOf(d), "checked");
    // File functions on paths no file dialog returned do nothing.
    answer(controller, buildRemoteExecRecord("", "tryFile", ""), 5);
    EXPECT_EQ(valueOf(d), "false0");
}

const char kFileScript[] =
    "def choose(x) { SetValue(TextCtrl(\"valueText\"), wxString(SelectFileForOpen(\"*\"))); }\n"
    "def chosen() { return StdString(GetValue(TextCtrl(\"valueText\"))); }\n"
    "def append(hex) { AppendFile(chosen(), hex); }\n"
    "def readBack(x) { RemoteExec(\"put:f\", \"done\", GetFileData(chosen())); }\n"
    "def changePw(p) { SetAdminPassword(p); RemoteExec(GetAdminPassword()); }\n";

TEST_F(ServerAdminTest, FileFunctionsWorkOnTheChosenPathAndPasswordChangesAtOnce) {
    qvtest::TempDir dir;
    admin.password = "hubpass";
    admin.chosen = wxString::FromUTF8(dir.file("upload.bin"));
    const auto block = encipher("hubpass", dialogXml(kFileScript));
    admin.whileShown = [&](wxDialog&) {};
    ServerAdminController controller(window().mainFrame(), block.data(), uint32_t(block.size()), 5, "Hub", &admin);
    ASSERT_TRUE(controller.wasShown());
    answer(controller, buildRemoteExecRecord("", "choose", ""), 5);
    answer(controller, buildRemoteExecRecord("4142", "append", ""), 5);
    answer(controller, buildRemoteExecRecord("4a0", "append", ""), 5);
    EXPECT_EQ(qvtest::readFile(dir.file("upload.bin")), "ABJ");
    answer(controller, buildRemoteExecRecord("", "readBack", ""), 5);
    pump();
    auto requests = payloads<EncryptedRequest>(ThreadEventId::EncryptedRequest);
    ASSERT_EQ(requests.size(), 1u);
    std::vector<unsigned char> plain;
    ASSERT_TRUE(decipherAdmin("hubpass", requests[0].data.data(), requests[0].data.size(), &plain));
    EXPECT_EQ(plain, buildRemoteExecRecord("put:f", "done", "\\\\x41\\\\x42\\\\x4a"));

    answer(controller, buildRemoteExecRecord("q", "changePw", ""), 5);
    pump();
    const auto change = payloads<EncryptedRequest>(ThreadEventId::SetAdminPassword);
    ASSERT_EQ(change.size(), 1u);
    ASSERT_TRUE(decipherAdmin("hubpass", change[0].data.data(), change[0].data.size(), &plain));
    EXPECT_EQ(plain, (std::vector<unsigned char>{'q', 0}));
    requests = payloads<EncryptedRequest>(ThreadEventId::EncryptedRequest);
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_TRUE(decipherAdmin("q", requests[1].data.data(), requests[1].data.size(), &plain));
    EXPECT_EQ(plain, buildRemoteExecRecord("q", "", ""));
    EXPECT_TRUE(errors.lines.empty()) << errors.lines[0];
}

TEST_F(ServerAdminTest, StaleTokenizersAndWrongClassLookupsFailAsScriptErrors) {
    const char script[] =
        "def stale(x) { var t = StringTokenizer(\"a b\", \" \"); DeleteStringTokenizer(t); HasMoreTokens(t); }\n"
        "def wrongClass(x) { SetValue(CheckBox(\"sendBtn\"), true); }\n"
        "def tokens(x) { var t = StringTokenizer(x, \",\"); var n = 0; while (HasMoreTokens(t)) { GetNextToken(t); ++n; }"
        " DeleteStringTokenizer(t); SetValue(TextCtrl(\"valueText\"), wxString(to_string(n))); }\n";
    admin.password = "hubpass";
    const auto block = encipher("hubpass", dialogXml(script));
    ServerAdminController controller(window().mainFrame(), block.data(), uint32_t(block.size()), 5, "Hub", &admin);
    ASSERT_TRUE(controller.wasShown());
    for (const char* f : {"stale", "wrongClass"}) {
        errors.lines.clear();
        answer(controller, buildRemoteExecRecord("", f, ""), 5);
        EXPECT_TRUE(logged("handleRemoteExecResponse script failed")) << f;
    }
    answer(controller, buildRemoteExecRecord("a,,b,", "tokens", ""), 5);
    EXPECT_EQ(valueOf(controller.dialogWindow()), "3");
}

TEST_F(ServerAdminTest, WrongPasswordIsRefusedWithItsMessage) {
    admin.password = "wrong";
    const auto block = encipher("hubpass", dialogXml(kScript));
    ServerAdminController controller(window().mainFrame(), block.data(), uint32_t(block.size()), 5, "Hub", &admin);
    EXPECT_FALSE(controller.wasShown());
    pump();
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
    const Case cases[] = {
        {"xml but no markup <<", "serverAdmin failed to load"},
        {dialogXml("while (true) { }"), "scriptDialogSetup caught script exception"},
        {dialogXml("def f(n) { return f(n + 1); } f(1);"), "scriptDialogSetup caught script exception"},
        {dialogXml("var s = \"x\"; while (true) { s += s; }"), "scriptDialogSetup caught script exception"},
    };
    admin.password = "hubpass";
    for (const Case& c : cases) {
        errors.lines.clear();
        const auto block = encipher("hubpass", c.text);
        ServerAdminController controller(window().mainFrame(), block.data(), uint32_t(block.size()), 5, "Hub",
                                          &admin);
        EXPECT_FALSE(controller.wasShown()) << c.text.substr(0, 40);
        EXPECT_TRUE(logged(c.error)) << c.error;
    }
}

TEST_F(ServerAdminTest, CancelledPromptShowsAndLogsNothing) {
    admin.answer = false;
    const auto block = encipher("hubpass", dialogXml(kScript));
    ServerAdminController controller(window().mainFrame(), block.data(), uint32_t(block.size()), 5, "Hub", &admin);
    EXPECT_FALSE(controller.wasShown());
    EXPECT_TRUE(errors.lines.empty());
}

}  // namespace
