// The names the administration script can reach the client by.
#include <fstream>
#include <stdexcept>

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/ctrlsub.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/tokenzr.h>
#include <wx/xrc/xmlres.h>

#include "core/MessageBoxEvent.h"
#include "core/ThreadEventId.h"
#include "admin/host/AdminBlock.h"
#include "admin/host/AdminText.h"
#include "admin/host/ServerAdminController.h"
#include "admin/script/ScriptEngine.h"
#include "core/AdminCipher.h"
#include "core/Helpers.h"

namespace qv::admin {

using script::NativeArgs;
using script::ParamType;
using script::Value;

namespace {

Value textValue(const wxString& t) { return Value::text(utf8Of(t)); }

// The path as the file functions open it (UTF-8 up to the first zero byte).
std::string fsPath(const std::string& s) { return utf8Of(fromScript(s)); }

}  // namespace

void ServerAdminController::registerScriptApi() {
    script::ScriptEngine& e = *engine;
    const auto S = ParamType::string();
    const auto T = ParamType::text();
    const auto B = ParamType::boolean();
    const auto I = ParamType::integer();
    auto H = [](const char* cls, bool none = false) { return ParamType::handle(cls, none); };

    // Base-class relations (derived -> base).
    e.addBaseClass("wxWindow", "wxWindowBase");
    e.addBaseClass("wxBookCtrlBase", "wxWindow");
    e.addBaseClass("wxSimplebook", "wxBookCtrlBase");
    e.addBaseClass("wxControl", "wxWindow");
    for (const char* b : {"wxWindow", "wxItemContainer", "wxItemContainerImmutable"}) e.addBaseClass("wxChoice", b);
    for (const char* b : {"wxControl", "wxTextCtrlBase"}) e.addBaseClass("wxTextCtrl", b);
    for (const char* b : {"wxTextEntry", "wxControl", "wxWindow", "wxItemContainer", "wxItemContainerImmutable"})
        e.addBaseClass("wxComboBox", b);
    e.addBaseClass("wxCheckBoxBase", "wxWindow");
    e.addBaseClass("wxCheckBox", "wxCheckBoxBase");
    // Every control is a window: Enable and Close work on buttons and radio
    // buttons too, and the chains reach the window base directly.
    for (const char* d : {"wxButton", "wxRadioButton", "wxStaticText"}) {
        e.addBaseClass(d, "wxControl");
        e.addBaseClass(d, "wxWindow");
    }
    for (const char* d : {"wxBookCtrlBase", "wxSimplebook", "wxControl", "wxChoice", "wxTextCtrl", "wxComboBox",
                          "wxCheckBoxBase", "wxCheckBox", "wxButton", "wxRadioButton", "wxStaticText"})
        e.addBaseClass(d, "wxWindowBase");

    for (const char* n : {"wxWindow", "wxChoice", "wxString", "wxBookCtrlBase", "wxSimplebook", "wxTextEntry",
                          "wxTextCtrlBase", "wxTextCtrl", "wxStaticText", "wxComboBox", "wxButton", "wxControl",
                          "wxCheckBoxBase", "wxCheckBox", "wxItemContainer", "wxItemContainerImmutable",
                          "wxStringTokenizer", "wxRadioButton"})
        e.addTypeName(n);

    auto lookup = [this](const char* cls, auto probe) {
        return [this, cls, probe](NativeArgs& a) {
            wxWindow* w = findControl(fromScript(a.str(0)));
            if (w && !probe(w)) w = nullptr;  // another class: none, never a wrong-class handle
            return windowHandle(w, cls);
        };
    };
    e.addFunction("GetControl", {S}, lookup("wxWindow", [](wxWindow*) { return true; }));
    e.addFunction("SizeT", {I}, [](NativeArgs& a) {
        return Value::sizeValue(static_cast<uint64_t>(static_cast<int64_t>(a.integer(0))));
    });
    e.addFunction("wxString", {S}, [](NativeArgs& a) { return textValue(fromScript(a.str(0))); });
    e.addFunction("CheckBox", {S}, lookup("wxCheckBox", [](wxWindow* w) { return dynamic_cast<wxCheckBox*>(w); }));
    e.addFunction("ComboBox", {S}, lookup("wxComboBox", [](wxWindow* w) { return dynamic_cast<wxComboBox*>(w); }));
    e.addFunction("RadioButton", {S},
                  lookup("wxRadioButton", [](wxWindow* w) { return dynamic_cast<wxRadioButton*>(w); }));
    e.addFunction("Button", {S}, lookup("wxButton", [](wxWindow* w) { return dynamic_cast<wxButton*>(w); }));
    e.addFunction("Choice", {S}, lookup("wxChoice", [](wxWindow* w) { return dynamic_cast<wxChoice*>(w); }));
    e.addFunction("TextCtrl", {S}, lookup("wxTextCtrl", [](wxWindow* w) { return dynamic_cast<wxTextCtrl*>(w); }));
    e.addFunction("Book", {S},
                  lookup("wxBookCtrlBase", [](wxWindow* w) { return dynamic_cast<wxBookCtrlBase*>(w); }));
    e.addFunction("StdString", {T}, [](NativeArgs& a) { return Value::string(a.str(0)); });
    e.addFunction("wxStringLen", {T}, [](NativeArgs& a) {
        return Value::integer(static_cast<int32_t>(wxString::FromUTF8(a.str(0)).length()));
    });
    e.addFunction("SubStr", {S, I, I}, [](NativeArgs& a) {
        const std::string& s = a.str(0);
        const int64_t pos = a.integer(1), len = a.integer(2);
        if (pos < 0 || static_cast<uint64_t>(pos) > s.size()) throw std::out_of_range("SubStr: position out of range");
        return Value::string(len < 0 ? s.substr(pos) : s.substr(pos, static_cast<size_t>(len)));
    });
    e.addFunction("Log", {S}, [this](NativeArgs& a) {
        countOutput();
        wxLogMessage("%s", fromScript(a.str(0)));
        return Value::none();
    });
    e.addFunction("LogError", {S}, [this](NativeArgs& a) {
        countOutput();
        wxLogError("%s", fromScript(a.str(0)));
        return Value::none();
    });
    auto remoteExec = [this](const std::string& x, const std::string& y, const std::string& z) {
        countOutput();
        sendEncrypted(toInt(ThreadEventId::EncryptedRequest), buildRemoteExecRecord(x, y, z));
        return Value::none();
    };
    e.addFunction("RemoteExec", {S, S, S}, [remoteExec](NativeArgs& a) { return remoteExec(a.str(0), a.str(1), a.str(2)); });
    e.addFunction("RemoteExec", {S, S}, [remoteExec](NativeArgs& a) { return remoteExec(a.str(0), a.str(1), ""); });
    e.addFunction("RemoteExec", {S}, [remoteExec](NativeArgs& a) { return remoteExec(a.str(0), "", ""); });
    e.addFunction("StringTokenizer", {S, S}, [this](NativeArgs& a) {
        // The tokenizer keeps the text and its delimiters as toolkit text.
        auto t = std::make_unique<Tokenizer>();
        t->share = script::BudgetShare(budget_, 0);
        const uint64_t weight = sizeof(Tokenizer) + (a.str(0).size() + a.str(1).size()) * sizeof(wxChar) * 2;
        if (!hold(t->share, weight)) return Value::none();
        t->tokens.SetString(fromScript(a.str(0)), fromScript(a.str(1)));
        const uint64_t id = nextHandle_++;
        tokenizers_[id] = std::move(t);
        return Value::handle("wxStringTokenizer", id);
    });
    e.addFunction("HasMoreTokens", {H("wxStringTokenizer")},
                  [this](NativeArgs& a) { return Value::boolean(tokenizerOf(a[0])->HasMoreTokens()); });
    e.addFunction("GetNextToken", {H("wxStringTokenizer")},
                  [this](NativeArgs& a) { return textValue(tokenizerOf(a[0])->GetNextToken()); });
    e.addFunction("DeleteStringTokenizer", {H("wxStringTokenizer", true)}, [this](NativeArgs& a) {
        tokenizers_.erase(a[0].handleData().id);
        return Value::none();
    });
    e.addFunction("ErrorMsgBox", {S}, [this](NativeArgs& a) {
        countOutput();
        MessageBoxEvent(wxString::FromUTF8(a.str(0)), kMessageBoxStyleError).post(ThreadEventId::DisplaySingleMessageBox);
        return Value::none();
    });
    e.addFunction("InfoMsgBox", {S}, [this](NativeArgs& a) {
        countOutput();
        MessageBoxEvent(wxString::FromUTF8(a.str(0)), kMessageBoxStyleInformation)
            .post(ThreadEventId::DisplaySingleMessageBox);
        return Value::none();
    });
    e.addFunction("YesNoMsgBox", {S},
                  [this](NativeArgs& a) { return Value::boolean(prompts_->askYesNo(wxString::FromUTF8(a.str(0)))); });
    e.addFunction("GetTextInput", {S, S}, [this](NativeArgs& a) {
        return Value::string(utf8Of(prompts_->askText(&dialog, fromScript(a.str(0)), fromScript(a.str(1)))));
    });
    e.addFunction("RemoveCRLFAndTrim", {S}, [](NativeArgs& a) {
        std::string s = a.str(0);
        const char* ws = " \t\r\n\v\f";
        const size_t b = s.find_first_not_of(ws);
        s = b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(ws) - b + 1);
        std::string out;
        for (char ch : s)
            if (ch != '\r' && ch != '\n') out += ch;
        return Value::string(out);
    });
    e.addFunction("AppendFile", {S, S}, [this](NativeArgs& a) {
        if (!chosenOrRefused("AppendFile", a.str(0))) return Value::boolean(false);
        std::ofstream out(fsPath(a.str(0)), std::ios::binary | std::ios::app);
        if (!out) return Value::boolean(false);
        const std::vector<unsigned char> bytes = decodeHexText(a.str(1));
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return Value::boolean(static_cast<bool>(out));
    });
    e.addFunction("DeleteFile", {S}, [this](NativeArgs& a) {
        if (!chosenOrRefused("DeleteFile", a.str(0))) return Value::boolean(false);
        const wxString path = wxString::FromUTF8(fsPath(a.str(0)));
        if (!wxFileName::Exists(path)) return Value::boolean(true);
        return Value::boolean(wxRemoveFile(path));
    });
    e.addFunction("SelectFileForSave", {S, S}, [this](NativeArgs& a) {
        const std::string p = utf8Of(prompts_->chooseFileForSave(parent, wxString::FromUTF8(a.str(0)),
                                                                 wxString::FromUTF8(a.str(1))));
        if (!p.empty()) chosenPaths.push_back(p);
        return Value::string(p);
    });
    e.addFunction("SelectFileForOpen", {S}, [this](NativeArgs& a) {
        const std::string p = utf8Of(prompts_->chooseFileForOpen(parent, wxString::FromUTF8(a.str(0))));
        if (!p.empty()) chosenPaths.push_back(p);
        return Value::string(p);
    });
    e.addFunction("GetFileSize", {S}, [this](NativeArgs& a) {
        if (!chosenOrRefused("GetFileSize", a.str(0))) return Value::ulong(0);
        const wxULongLong size = wxFileName::GetSize(wxString::FromUTF8(fsPath(a.str(0))));
        if (size == wxInvalidSize) return Value::ulong(0);
        return Value::ulong(size.GetValue() & 0xffffffffu);
    });
    e.addFunction("GetFileData", {S}, [this](NativeArgs& a) {
        if (!chosenOrRefused("GetFileData", a.str(0))) return Value::string("");
        std::ifstream in(fsPath(a.str(0)), std::ios::binary | std::ios::ate);
        if (!in) return Value::string("");
        // The size first: a file past the limit is not read at all.
        const std::streamoff size = in.tellg();
        if (size < 0) return Value::string("");
        if (static_cast<uint64_t>(size) > kFileDataBytes)
            throw std::length_error("GetFileData: the file is larger than the limit of " +
                                    std::to_string(kFileDataBytes) + " bytes");
        // The bytes read and their text, both held while the text is made.
        script::BudgetShare reading(budget_, 0);
        if (!hold(reading, static_cast<uint64_t>(size) * 6)) return Value::string("");
        std::string data(static_cast<size_t>(size), '\0');
        in.seekg(0);
        in.read(data.data(), size);
        data.resize(static_cast<size_t>(in.gcount()));
        const std::string hex = escapedHexText(reinterpret_cast<const unsigned char*>(data.data()), data.size());
        wipe(data);
        reading.resize(0);
        return Value::string(hex);
    });
    e.addFunction("ShowPopupMenu", {S}, [this](NativeArgs& a) {
        std::unique_ptr<wxMenu> menu(wxXmlResource::Get()->LoadMenu(fromScript(a.str(0))));
        if (!menu) return Value::string("");
        const int chosen = dialog.GetPopupMenuSelectionFromUser(*menu);
        if (chosen == wxID_NONE) return Value::string("");
        wxMenuItem* item = menu->FindItem(chosen);
        return Value::string(item ? utf8Of(wxXmlResource::FindXRCIDById(chosen)) : std::string());
    });
    e.addFunction("GetAdminPassword", {}, [this](NativeArgs&) { return Value::string(utf8Of(adminPassword)); });
    e.addFunction("SetAdminPassword", {S}, [this](NativeArgs& a) {
        // Only a password the cipher takes and the prompt can give again.
        const std::string& pw = a.str(0);
        if (pw.size() < static_cast<size_t>(kAdminCipherMinKeyLength) ||
            pw.size() > static_cast<size_t>(kAdminCipherMaxKeyLength))
            throw std::invalid_argument("SetAdminPassword: a password must be " +
                                        std::to_string(kAdminCipherMinKeyLength) + " to " +
                                        std::to_string(kAdminCipherMaxKeyLength) + " bytes long");
        if (pw.find('\0') != std::string::npos || !isValidUtf8(pw.data(), pw.size()))
            throw std::invalid_argument("SetAdminPassword: a password must be UTF-8 text");
        countOutput();
        std::vector<unsigned char> plain(a.str(0).begin(), a.str(0).end());
        for (auto it = std::find(plain.begin(), plain.end(), 0); it != plain.end(); ++it) *it = 0;
        plain.push_back(0);
        sendEncrypted(toInt(ThreadEventId::SetAdminPassword), plain);
        wipe(plain);
        adminPassword = fromScript(a.str(0));
        return Value::none();
    });
    e.addFunction("SetSelection", {H("wxChoice"), I}, [this](NativeArgs& a) {
        controlOf<wxChoice>(a[0])->SetSelection(static_cast<int>(a.integer(1)));
        return Value::none();
    });
    e.addFunction("GetSelection", {H("wxChoice")},
                  [this](NativeArgs& a) { return Value::integer(controlOf<wxChoice>(a[0])->GetSelection()); });
    e.addFunction("SetSelection", {H("wxBookCtrlBase"), ParamType::size()}, [this](NativeArgs& a) {
        auto* book = controlOf<wxBookCtrlBase>(a[0]);
        const uint64_t page = a.unsignedInteger(1);
        if (page >= book->GetPageCount()) throw std::out_of_range("SetSelection: no such page");
        return Value::integer(book->SetSelection(static_cast<size_t>(page)));
    });
    e.addFunction("IsChecked", {H("wxCheckBoxBase")},
                  [this](NativeArgs& a) { return Value::boolean(controlOf<wxCheckBox>(a[0])->IsChecked()); });
    e.addFunction("SetValue", {H("wxCheckBox"), B}, [this](NativeArgs& a) {
        controlOf<wxCheckBox>(a[0])->SetValue(a.boolean(1));
        return Value::none();
    });
    e.addFunction("Enable", {H("wxWindowBase"), B},
                  [this](NativeArgs& a) { return Value::boolean(windowOf(a[0])->Enable(a.boolean(1))); });
    e.addFunction("Close", {H("wxWindowBase"), B}, [this](NativeArgs& a) {
        wxWindow* w = windowOf(a[0]);
        if (w == &dialog) {
            // Ending the modal loop is what closing the dialog means here.
            if (dialog.IsModal()) dialog.EndModal(wxID_CANCEL);
            return Value::boolean(true);
        }
        return Value::boolean(w->Close(a.boolean(1)));
    });
    e.addFunction("Clear", {H("wxComboBox")}, [this](NativeArgs& a) {
        controlOf<wxComboBox>(a[0])->Clear();
        items_.erase(a[0].handleData().id);
        return Value::none();
    });
    e.addFunction("Append", {H("wxItemContainer"), T}, [this](NativeArgs& a) {
        auto* items = dynamic_cast<wxItemContainer*>(windowOf(a[0]));
        if (!items) throw std::runtime_error("The control holds no items");
        // The toolkit keeps each item twice (its own text and the list's).
        std::unique_ptr<script::BudgetShare>& held = items_[a[0].handleData().id];
        if (!held) held = std::make_unique<script::BudgetShare>(budget_, 0);
        if (!hold(*held, 128 + a.str(1).size() * (sizeof(wxChar) + 1) * 2)) return Value::none();
        items->Append(wxString::FromUTF8(a.str(1)));
        return Value::none();
    });
    e.addFunction("SetStringSelection", {H("wxItemContainerImmutable"), T}, [this](NativeArgs& a) {
        auto* items = dynamic_cast<wxItemContainerImmutable*>(windowOf(a[0]));
        if (!items) throw std::runtime_error("The control holds no items");
        items->SetStringSelection(wxString::FromUTF8(a.str(1)));
        return Value::none();
    });
    e.addFunction("GetClientVersion", {}, [](NativeArgs&) { return Value::string("5.2.3"); });
    e.addFunction("SetValue", {H("wxComboBox"), T}, [this](NativeArgs& a) {
        controlOf<wxComboBox>(a[0])->SetValue(wxString::FromUTF8(a.str(1)));
        return Value::none();
    });
    e.addFunction("GetValue", {H("wxComboBox")},
                  [this](NativeArgs& a) { return textValue(controlOf<wxComboBox>(a[0])->GetValue()); });
    e.addFunction("SetValue", {H("wxRadioButton"), B}, [this](NativeArgs& a) {
        controlOf<wxRadioButton>(a[0])->SetValue(a.boolean(1));
        return Value::none();
    });
    e.addFunction("GetValue", {H("wxRadioButton")},
                  [this](NativeArgs& a) { return Value::boolean(controlOf<wxRadioButton>(a[0])->GetValue()); });
    e.addFunction("GetValue", {H("wxTextCtrl")},
                  [this](NativeArgs& a) { return textValue(controlOf<wxTextCtrl>(a[0])->GetValue()); });
    e.addFunction("SetValue", {H("wxTextCtrlBase"), T}, [this](NativeArgs& a) {
        controlOf<wxTextCtrl>(a[0])->SetValue(wxString::FromUTF8(a.str(1)));
        return Value::none();
    });
    e.addFunction("SetLabel", {H("wxButton"), S}, [this](NativeArgs& a) {
        controlOf<wxButton>(a[0])->SetLabel(fromScript(a.str(1)));
        return Value::none();
    });
    e.addFunction("isMR3040", {}, [](NativeArgs&) { return Value::boolean(false); });
}

}  // namespace qv::admin
