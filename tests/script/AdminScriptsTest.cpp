// Whole administration-style scripts against test natives shaped like the
// dialog's: configuration read and written through hub requests, answers
// split with a tokenizer, a file uploaded in chunks and one downloaded.
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/TestSupport.h"
#include "admin/api/DialogFunctions.h"
#include "admin/script/ScriptEngine.h"
#include "admin/standins/StandIns.h"

namespace {

using namespace qv::script;
using P = ParamType;

// A dialog without windows: controls by name, requests to the hub and
// message boxes recorded, files restricted to the paths "chosen" in file
// dialogs.
class FakeDialog {
public:
    // One simulated control. The constructor takes a single string so that a test can write
    // controls["x"] = {"wxTextCtrl"}, and its default argument lets operator[] of the map create
    // an entry. Controls start enabled, so a script that disables one leaves a visible trace.
    struct Control {
        Control(std::string c = "") : cls(std::move(c)) {}
        std::string cls;
        std::string text;
        bool checked = false;
        bool enabled = true;
    };
    // Tests fill this before they run a script, since lookups that find no entry give the script a
    // handle with id 0.
    std::map<std::string, Control> controls;
    // One entry per RemoteExec call, in order: the command, the name of the script function that
    // takes the answer, and the argument. Parts the script left out are empty strings. Nothing is
    // answered by itself; a test plays the hub by calling the named function.
    std::vector<std::array<std::string, 3>> requests;
    // Message boxes in the order they were raised, with "error:" or "info:" in front of the text
    // to tell the two kinds apart.
    std::vector<std::string> boxes;
    std::vector<std::string> log;
    // Every path a file dialog has returned so far. The file natives act only on these, and
    // nothing takes a path off the list again.
    std::vector<std::string> chosen;
    std::string nextFile;  // what the next file dialog returns

    // Registers all natives with the engine. They capture this, so the dialog must stay at the
    // same address and outlive every script call; the tests create it right after the engine and
    // before evaluating anything.
    explicit FakeDialog(ScriptEngine& e) : standIns_([this](const std::string& s) { log.push_back(s); }) {
        // Each pair is a class and one of its bases. The natives below ask for base classes, as
        // wxWidgets does: SetValue takes a wxTextCtrlBase while TextCtrl returns a wxTextCtrl, and
        // the pair of the two is what lets one be passed to the other.
        const char* relations[][2] = {{"wxWindow", "wxWindowBase"},    {"wxBookCtrlBase", "wxWindow"},
                                      {"wxSimplebook", "wxBookCtrlBase"}, {"wxControl", "wxWindow"},
                                      {"wxChoice", "wxWindow"},        {"wxChoice", "wxItemContainer"},
                                      {"wxChoice", "wxItemContainerImmutable"}, {"wxTextCtrl", "wxControl"},
                                      {"wxTextCtrl", "wxTextCtrlBase"}, {"wxComboBox", "wxTextEntry"},
                                      {"wxComboBox", "wxControl"},     {"wxComboBox", "wxWindow"},
                                      {"wxComboBox", "wxItemContainer"}, {"wxComboBox", "wxItemContainerImmutable"},
                                      {"wxCheckBoxBase", "wxWindow"},  {"wxCheckBox", "wxCheckBoxBase"}};
        for (auto& r : relations) e.addBaseClass(r[0], r[1]);
        // Builds a lookup native for one class. The class name is copied into the inner lambda
        // because that lambda is kept by the engine after this constructor has returned.
        auto lookup = [this](std::string cls) {
            return [this, cls](NativeArgs& a) {
                auto it = controls.find(a.str(0));
                // A missing control, or one of another class, gives a handle with id 0 rather than
                // an error. Asking for wxWindow accepts any class, so GetControl("saveButton")
                // finds a wxButton while TextCtrl("saveButton") gets id 0.
                if (it == controls.end() || (cls != "wxWindow" && it->second.cls != cls)) return Value::handle(cls, 0);
                return Value::handle(cls, idOf(a.str(0)));
            };
        };
        e.addFunction("GetControl", {P::string()}, lookup("wxWindow"));
        e.addFunction("TextCtrl", {P::string()}, lookup("wxTextCtrl"));
        e.addFunction("CheckBox", {P::string()}, lookup("wxCheckBox"));
        // Scripts see two kinds of string, and these two functions convert between them: wxString
        // makes the text that controls hold, StdString makes the plain string that find and substr
        // are used on.
        e.addFunction("wxString", {P::string()}, [](NativeArgs& a) { return Value::text(a.str(0)); });
        e.addFunction("StdString", {P::text()}, [](NativeArgs& a) { return Value::string(a.str(0)); });
        e.addFunction("SubStr", {P::string(), P::integer(), P::integer()}, [](NativeArgs& a) {
            const std::string& s = a.str(0);
            int64_t pos = a.integer(1), len = a.integer(2);
            // A position equal to the size is allowed and gives an empty string; only one beyond
            // it throws. A negative length means up to the end, and a length that is too large is
            // cut: position 40 and length 20 in 50 characters give the last 10.
            if (pos < 0 || uint64_t(pos) > s.size()) throw std::out_of_range("SubStr position beyond the end");
            return Value::string(len < 0 ? s.substr(size_t(pos)) : s.substr(size_t(pos), size_t(len)));
        });
        e.addFunction("SetValue", {P::handle("wxTextCtrlBase"), P::text()}, [this](NativeArgs& a) {
            byId(a).text = a.str(1);
            return Value::none();
        });
        e.addFunction("GetValue", {P::handle("wxTextCtrl")}, [this](NativeArgs& a) { return Value::text(byId(a).text); });
        // Second function of the same name. The class of the handle and the type of the value tell
        // the engine whether a text control or a check box is meant.
        e.addFunction("SetValue", {P::handle("wxCheckBox"), P::boolean()}, [this](NativeArgs& a) {
            byId(a).checked = a.boolean(1);
            return Value::none();
        });
        e.addFunction("IsChecked", {P::handle("wxCheckBoxBase")},
                      [this](NativeArgs& a) { return Value::boolean(byId(a).checked); });
        e.addFunction("Enable", {P::handle("wxWindowBase"), P::boolean()}, [this](NativeArgs& a) {
            byId(a).enabled = a.boolean(1);
            return Value::boolean(true);
        });
        // Registers the call with one, two and three strings, so a script may leave out the
        // callback or the argument. Three is also the size of the record, so the copy below stays
        // within it.
        for (int n = 1; n <= 3; ++n) {
            std::vector<ParamType> ps(size_t(n), P::string());
            e.addFunction("RemoteExec", ps, [this](NativeArgs& a) {
                std::array<std::string, 3> r;
                for (size_t i = 0; i < a.size(); ++i) r[i] = a.str(i);
                requests.push_back(r);
                return Value::none();
            });
        }
        e.addFunction("ErrorMsgBox", {P::string()}, [this](NativeArgs& a) {
            boxes.push_back("error:" + a.str(0));
            return Value::none();
        });
        e.addFunction("InfoMsgBox", {P::string()}, [this](NativeArgs& a) {
            boxes.push_back("info:" + a.str(0));
            return Value::none();
        });
        e.addFunction("Log", {P::string()}, [this](NativeArgs& a) {
            log.push_back(a.str(0));
            return Value::none();
        });
        // Stands in for both the open and the save dialog. An empty nextFile acts as a cancelled
        // dialog and allows no path. The value is not cleared, so later dialogs return it again
        // until the test changes it.
        auto choose = [this](NativeArgs&) {
            if (!nextFile.empty()) chosen.push_back(nextFile);
            return Value::string(nextFile);
        };
        e.addFunction("SelectFileForOpen", {P::string()}, choose);
        e.addFunction("SelectFileForSave", {P::string(), P::string()}, choose);
        e.addFunction("GetFileSize", {P::string()}, [this](NativeArgs& a) {
            if (!isChosen(a.str(0))) return Value::ulong(0);
            // Opening at the end makes the position the file size. The result keeps the low 32
            // bits of it, and a file that cannot be opened counts as 0 bytes.
            std::ifstream f(a.str(0), std::ios::binary | std::ios::ate);
            return Value::ulong(f ? uint64_t(f.tellg()) & 0xffffffffu : 0);
        });
        e.addFunction("GetFileData", {P::string()}, [this](NativeArgs& a) {
            if (!isChosen(a.str(0))) return Value::string("");
            std::ifstream f(a.str(0), std::ios::binary);
            std::string out;
            char c;
            while (f.get(c)) {
                char buf[8];
                // Writes every byte as five characters: two backslashes, an x and two hex digits,
                // so 0x41 becomes \\x41. The cast to unsigned char comes first because a negative
                // char such as 0xff would otherwise be widened and print as eight digits. The
                // script's chunk size counts on this width of five.
                std::snprintf(buf, sizeof buf, "\\\\x%02x", unsigned(static_cast<unsigned char>(c)));
                out += buf;
            }
            return Value::string(out);
        });
        e.addFunction("AppendFile", {P::string(), P::string()}, [this](NativeArgs& a) {
            if (!isChosen(a.str(0))) return Value::boolean(false);
            // Opens and closes the file on each call, creating it if needed and always adding at
            // the end. A download that is to replace an old file must therefore delete it first.
            std::ofstream f(a.str(0), std::ios::binary | std::ios::app);
            if (!f) return Value::boolean(false);
            const std::string& hex = a.str(1);
            // 87 is the code of 'a' minus 10, so 'c' (99) gives 12. The digits must be lower case.
            auto val = [](char ch) { return ch >= '0' && ch <= '9' ? ch - '0' : ch - 87; };
            // Two digits make one byte: "48" is 16 * 4 + 8 = 72, the letter H. The i + 1 bound
            // leaves out a single digit at the end, so "6c6f0" writes just the two bytes of "lo".
            for (size_t i = 0; i + 1 < hex.size(); i += 2) f.put(char((16 * val(hex[i]) + val(hex[i + 1])) & 0xff));
            return Value::boolean(true);
        });
        e.addFunction("DeleteFile", {P::string()}, [this](NativeArgs& a) {
            if (!isChosen(a.str(0))) return Value::boolean(false);
            // The result of remove is not used: true tells the script that the path was allowed,
            // not that a file was there. A first download to a new name therefore does not fail at
            // this step.
            std::remove(a.str(0).c_str());
            return Value::boolean(true);
        });
        // The tokenizer and the other helpers; the message boxes above are
        // registered first, so they are the ones that answer.
        standIns_.registerTextHelpers(e);
    }

private:
    // Gives each name a fixed number on first use, starting at 1, so that 0 stays free for "no
    // such control". Entries are never removed, which keeps size() + 1 unique.
    uint64_t idOf(const std::string& name) {
        auto it = ids_.find(name);
        if (it != ids_.end()) return it->second;
        uint64_t id = ids_.size() + 1;
        ids_[name] = id;
        names_[id] = name;
        return id;
    }
    // Goes from handle to name to control on every use. Both at() calls throw std::out_of_range
    // when there is no entry, and that is how using a handle with id 0 ends.
    Control& byId(NativeArgs& a) { return controls.at(names_.at(a.handle(0).id)); }
    // Compares whole strings, so another spelling of the same path is not accepted.
    bool isChosen(const std::string& p) const {
        for (const auto& c : chosen)
            if (c == p) return true;
        return false;
    }
    StandIns standIns_;
    std::map<std::string, uint64_t> ids_;
    std::map<uint64_t, std::string> names_;
};

// An ASSERT in a helper leaves only the helper: the test is marked as failed but goes on with its
// next line.
void ok(const ScriptResult& r) { ASSERT_TRUE(r.ok) << r.error.text(); }

// Runs in stages joined by callback names. Evaluating it disables the save button and asks for the
// configuration; onConfig fills the controls and enables the button; buttonClicked checks the port
// and sends everything back in the same key=value lines. Each line is split at its first "=", so a
// value may contain more of them, and a line without one is skipped.
const char* const kSettingsScript = R"(
// Settings page of a hub: read on open, written by the save button.
def onConfig(answer) {
    var t = StringTokenizer(answer, "\n")
    while (HasMoreTokens(t)) {
        var line = StdString(GetNextToken(t))
        var eq = line.find("=")
        if (eq != -1) {
            var key = line.substr(0, eq)
            var value = line.substr(eq + 1, line.size() - eq - 1)
            switch (key) {
                case ("name") { SetValue(TextCtrl("hubName"), wxString(value)); break }
                case ("port") { SetValue(TextCtrl("hubPort"), wxString(value)); break }
                case ("secure") { SetValue(CheckBox("secure"), value == "1"); break }
                default { Log("unknown key " + key) }
            }
        }
    }
    DeleteStringTokenizer(t)
    Enable(GetControl("saveButton"), true)
}

def buttonClicked(name) {
    if (name == "saveButton") {
        var port = to_int(StdString(GetValue(TextCtrl("hubPort"))))
        if (port <= 0 || port > 65535) {
            ErrorMsgBox("The port must be between 1 and 65535")
            return
        }
        var text = "name=" + RemoveCRLFAndTrim(StdString(GetValue(TextCtrl("hubName")))) + "\n"
        text += "port=${port}\n"
        text += "secure=" + (IsChecked(CheckBox("secure")) ? "1" : "0")
        RemoteExec("setConfig", "onSaved", text)
    }
}

def onSaved(result) { Log("saved: " + result) }

Enable(GetControl("saveButton"), false)
RemoteExec("getConfig", "onConfig")
)";

TEST(AdminScripts, ConfigurationReadAndWritten) {
    ScriptEngine engine;
    FakeDialog d(engine);
    // The controls must exist before the script is evaluated, because its last lines already look
    // up saveButton to disable it.
    d.controls["hubName"] = {"wxTextCtrl"};
    d.controls["hubPort"] = {"wxTextCtrl"};
    d.controls["secure"] = {"wxCheckBox"};
    d.controls["saveButton"] = {"wxButton"};
    ok(engine.evaluate(kSettingsScript));
    ASSERT_EQ(d.requests.size(), 1u);
    EXPECT_EQ(d.requests[0], (std::array<std::string, 3>{"getConfig", "onConfig", ""}));
    EXPECT_FALSE(d.controls["saveButton"].enabled);

    // Plays the hub's answer. The unknown key must be logged without stopping the rest, and the
    // newline at the end must not produce an extra, empty line.
    ok(engine.call("onConfig", {Value::string("name=Lab hub\nport=8080\nsecure=1\ncolour=red\n")}));
    EXPECT_EQ(d.controls["hubName"].text, "Lab hub");
    EXPECT_EQ(d.controls["hubPort"].text, "8080");
    EXPECT_TRUE(d.controls["secure"].checked);
    EXPECT_TRUE(d.controls["saveButton"].enabled);
    EXPECT_EQ(d.log, std::vector<std::string>{"unknown key colour"});

    // Blanks and a line break around the name must be removed before it is sent, or the break
    // would split the name line of the configuration in two.
    d.controls["hubName"].text = "  Lab hub 2\r\n";
    d.controls["hubPort"].text = "9090";
    ok(engine.call("buttonClicked", {Value::string("saveButton")}));
    ASSERT_EQ(d.requests.size(), 2u);
    EXPECT_EQ(d.requests[1], (std::array<std::string, 3>{"setConfig", "onSaved", "name=Lab hub 2\nport=9090\nsecure=1"}));
    ok(engine.call("onSaved", {Value::string("ok")}));
    EXPECT_EQ(d.log.back(), "saved: ok");

    d.controls["hubPort"].text = "70000";
    ok(engine.call("buttonClicked", {Value::string("saveButton")}));
    // Still two requests: a port out of range must end in the error box before anything goes to
    // the hub.
    EXPECT_EQ(d.requests.size(), 2u);
    EXPECT_EQ(d.boxes, std::vector<std::string>{"error:The port must be between 1 and 65535"});
}

// Transfers go one piece at a time, each started by the answer to the one before, so the position
// and paths are kept in globals between callbacks. The upload is cut at 20 characters, which is
// four whole encoded bytes, so no escape is split across two pieces. The download deletes the old
// file once and then appends each piece until the second argument is something other than "more".
const char* const kTransferScript = R"(
global upPath = ""
global upData = ""
global upPos = 0
global downPath = ""

def sendNext() {
    if (upPos >= upData.size()) {
        RemoteExec("uploadDone", "onUploaded", to_string(GetFileSize(upPath)))
        return
    }
    var piece = SubStr(upData, upPos, 5 * 4)   // four bytes of five characters each
    upPos += piece.size()
    RemoteExec("upload", "onChunkAck", piece)
}

def onChunkAck(answer) {
    if (answer == "ok") { sendNext() } else { ErrorMsgBox("Upload failed: " + answer) }
}

def buttonClicked(name) {
    if (name == "uploadButton") {
        upPath = SelectFileForOpen("*.bin")
        if (upPath.empty()) { return }
        upData = GetFileData(upPath)
        upPos = 0
        sendNext()
    } else if (name == "downloadButton") {
        downPath = SelectFileForSave("backup.bin", "*.bin")
        if (downPath != "") {
            DeleteFile(downPath)
            RemoteExec("download", "onDownloadChunk")
        }
    }
}

def onDownloadChunk(hex, more) {
    if (!AppendFile(downPath, hex)) { ErrorMsgBox("Cannot write " + downPath); return }
    if (more == "more") { RemoteExec("downloadNext", "onDownloadChunk") } else { InfoMsgBox("Saved") }
}
)";

TEST(AdminScripts, FileUploadedInChunks) {
    qvtest::TempDir dir;
    std::string path = dir.path() + "/up.bin";
    // The length is given because the data begins with a zero byte, where a plain C string would
    // end. The other values include a newline and bytes above 0x7f, which text mode or a signed
    // char could spoil.
    const std::string bytes("\x00\x01\x41\xff\x7f\x0a\x80\x10\x20\x30", 10);
    // The temporary stream is destroyed at the end of the statement, so the data is written and
    // the file closed before the script reads it.
    std::ofstream(path, std::ios::binary) << bytes;
    ScriptEngine engine;
    FakeDialog d(engine);
    ok(engine.evaluate(kTransferScript));
    d.nextFile = path;
    ok(engine.call("buttonClicked", {Value::string("uploadButton")}));
    // Answers "ok" for as long as the last request is a piece. The limit of 10 keeps a script that
    // never finishes from hanging the test.
    for (int i = 0; i < 10 && d.requests.back()[0] == "upload"; ++i) ok(engine.call("onChunkAck", {Value::string("ok")}));
    // Ten bytes become 50 characters, sent as 20, 20 and 10; the acknowledgement of the third
    // piece then brings the uploadDone request.
    ASSERT_EQ(d.requests.size(), 4u);  // 4 + 4 + 2 bytes, then the end
    std::string sent;
    for (size_t i = 0; i + 1 < d.requests.size(); ++i) {
        EXPECT_EQ(d.requests[i][0], "upload");
        EXPECT_LE(d.requests[i][2].size(), 20u);
        sent += d.requests[i][2];
    }
    EXPECT_EQ(sent.substr(0, 15), "\\\\x00\\\\x01\\\\x41");
    EXPECT_EQ(sent.size(), 50u);
    EXPECT_EQ(d.requests.back(), (std::array<std::string, 3>{"uploadDone", "onUploaded", "10"}));
    // A path that no file dialog returned is never read.
    ok(engine.evaluate("GetFileData(\"/etc/passwd\")"));
    // The refusal shows as an empty string and not as a script error, so its size is what tells.
    EXPECT_EQ(engine.evaluate("GetFileData(\"/etc/passwd\").size()").value.num().u, 0u);
}

TEST(AdminScripts, FileDownloadedInChunks) {
    qvtest::TempDir dir;
    std::string path = dir.path() + "/backup.bin";
    // Old contents are put there so that a missing delete shows: appending alone would end in
    // "oldHello".
    std::ofstream(path) << "old";
    ScriptEngine engine;
    FakeDialog d(engine);
    ok(engine.evaluate(kTransferScript));
    d.nextFile = path;
    ok(engine.call("buttonClicked", {Value::string("downloadButton")}));
    ASSERT_EQ(d.requests.back()[0], "download");
    // Calls the function that the script itself named in its request, as the hub's answer would.
    // These six digits are "Hel".
    ok(engine.call(d.requests.back()[1], {Value::string("48656c"), Value::string("more")}));
    EXPECT_EQ(d.requests.back()[0], "downloadNext");
    // The odd digit at the end must be dropped without losing the two full bytes before it, and
    // "last" ends the transfer with the Saved box.
    ok(engine.call(d.requests.back()[1], {Value::string("6c6f0"), Value::string("last")}));
    std::ifstream in(path, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "Hello");
    EXPECT_EQ(d.boxes, std::vector<std::string>{"info:Saved"});
}

// Handlers are looked up by name at the time of the call. That lets step replace itself while it
// runs, and lets done, defined inside start(), be called after start() has returned.
TEST(AdminScripts, HandlersDefinedLateAndReplaced) {
    ScriptEngine engine;
    FakeDialog d(engine);
    ok(engine.evaluate(R"(
// A wizard: each answer installs the handler of the next step.
global step = fun(a) {
    Log("step 1: " + a)
    step = fun(b) { Log("step 2: " + b); RemoteExec("finish", "done") }
    RemoteExec("next", "step")
}
def start() {
    def done(x) { Log("finished " + x) }
    RemoteExec("begin", "step")
}
start()
)"));
    // Calling a name that does not exist has to come back as a failed result, not as an exception
    // that leaves the engine.
    EXPECT_FALSE(engine.call("nothing", {}).ok);
    ok(engine.call("step", {Value::string("a")}));
    // The same name now reaches the function that the first call installed, which is why the log
    // reads step 1 and then step 2.
    ok(engine.call("step", {Value::string("b")}));
    ok(engine.call("done", {Value::string("c")}));
    EXPECT_EQ(d.log, (std::vector<std::string>{"step 1: a", "step 2: b", "finished c"}));
    ASSERT_EQ(d.requests.size(), 3u);
    EXPECT_EQ(d.requests[2][0], "finish");
}

TEST(AdminScripts, TokenizerModes) {
    EXPECT_EQ(qv::admin::tokenizeDefault("a  b\tc ", " \t"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(qv::admin::tokenizeDefault("a,,b,", ","), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(qv::admin::tokenizeDefault("", ","), std::vector<std::string>{});
    ScriptEngine engine;
    FakeDialog d(engine);
    ok(engine.evaluate("var t = StringTokenizer(\"x;y\", \";\")\nDeleteStringTokenizer(t)"));
    EXPECT_FALSE(engine.evaluate("HasMoreTokens(t)").ok);  // used after delete: an error, not a crash
    ok(engine.evaluate("DeleteStringTokenizer(t)"));
}

}  // namespace

namespace {

TEST(DialogFunctions, OneTableOfTheDialogsFunctionsThatBindingHoldsTo) {
    const auto& table = qv::admin::dialogFunctions();
    EXPECT_EQ(table.size(), 55u);
    qv::script::ScriptEngine engine;
    qv::admin::DialogFunctionBinder binder(engine);
    auto none = [](qv::script::NativeArgs&) { return qv::script::Value::none(); };
    EXPECT_THROW(binder.bind("NoSuchFunction", none), std::logic_error);
    binder.bind("isMR3040", none);
    EXPECT_THROW(binder.bind("isMR3040", none), std::logic_error);  // it has one entry only
    // Overloads take the table's entries in order: RemoteExec with 3, 2, 1.
    for (int i = 0; i < 3; ++i) binder.bind("RemoteExec", none);
    EXPECT_EQ(binder.unbound().size(), table.size() - 4);
    EXPECT_TRUE(engine.evaluate("RemoteExec(\"a\", \"b\", \"c\"); RemoteExec(\"a\"); isMR3040()").ok);
    EXPECT_FALSE(engine.evaluate("isMR3040(1)").ok);
}

TEST(DialogFunctions, TheTokenizerSplitsByCharacters) {
    using qv::admin::tokenizeDefault;
    EXPECT_EQ(tokenizeDefault("a\xe2\x82\xac" "b\xe2\x82\xac\xe2\x82\xac" "c", "\xe2\x82\xac"),
              (std::vector<std::string>{"a", "b", "", "c"}));
    // A delimiter's bytes inside another character are no delimiter.
    EXPECT_EQ(tokenizeDefault("x\xe2\x82\xacy", "\x82"), (std::vector<std::string>{"x\xe2\x82\xacy"}));
    EXPECT_EQ(tokenizeDefault(",a", ","), (std::vector<std::string>{"", "a"}));
    EXPECT_EQ(tokenizeDefault("  a ", " "), (std::vector<std::string>{"a"}));
}

}  // namespace
