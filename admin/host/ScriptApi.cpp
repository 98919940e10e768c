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
#include <wx/xrc/xmlres.h>

#include "core/events/MessageBoxEvent.h"
#include "core/events/ThreadEventId.h"
#include "admin/api/DialogFunctions.h"
#include "admin/host/AdminBlock.h"
#include "admin/host/AdminText.h"
#include "admin/host/ServerAdminController.h"
#include "admin/script/ScriptEngine.h"
#include "core/crypto/AdminCipher.h"
#include "core/text/Helpers.h"

namespace qv::admin {

using script::NativeArgs;
using script::ParamType;
using script::Value;

namespace {

// Hands toolkit text to the script as UTF-8. The wxString and GetNextToken functions and the text
// forms of GetValue go through here.
Value textValue(const wxString& t) { return Value::text(utf8Of(t)); }

// The path as the file functions open it (UTF-8 up to the first zero byte).
std::string fsPath(const std::string& s) { return utf8Of(fromScript(s)); }

}  // namespace

void ServerAdminController::registerScriptApi() {
    // Signatures, classes and order come from the one table of the dialog's
    // functions; here only what each does.
    DialogFunctionBinder b(*engine);

    b.addClasses();

    auto lookup = [this](const char* cls, auto probe) {
        return [this, cls, probe](NativeArgs& a) {
            wxWindow* w = findControl(fromScript(a.str(0)));
            if (w && !probe(w)) w = nullptr;  // another class: none, never a wrong-class handle
            return windowHandle(w, cls);
        };
    };
    b.bind("GetControl", lookup("wxWindow", [](wxWindow*) { return true; }));
    b.bind("SizeT", [](NativeArgs& a) {
        return Value::sizeValue(static_cast<uint64_t>(static_cast<int64_t>(a.integer(0))));
    });
    b.bind("wxString", [](NativeArgs& a) { return textValue(fromScript(a.str(0))); });
    b.bind("CheckBox", lookup("wxCheckBox", [](wxWindow* w) { return dynamic_cast<wxCheckBox*>(w); }));
    b.bind("ComboBox", lookup("wxComboBox", [](wxWindow* w) { return dynamic_cast<wxComboBox*>(w); }));
    b.bind("RadioButton", lookup("wxRadioButton", [](wxWindow* w) { return dynamic_cast<wxRadioButton*>(w); }));
    b.bind("Button", lookup("wxButton", [](wxWindow* w) { return dynamic_cast<wxButton*>(w); }));
    b.bind("Choice", lookup("wxChoice", [](wxWindow* w) { return dynamic_cast<wxChoice*>(w); }));
    b.bind("TextCtrl", lookup("wxTextCtrl", [](wxWindow* w) { return dynamic_cast<wxTextCtrl*>(w); }));
    b.bind("Book", lookup("wxBookCtrlBase", [](wxWindow* w) { return dynamic_cast<wxBookCtrlBase*>(w); }));
    b.bind("StdString", [](NativeArgs& a) { return Value::string(a.str(0)); });
    b.bind("wxStringLen", [](NativeArgs& a) { return Value::integer(utf8Length(a.str(0))); });
    b.bind("SubStr", [](NativeArgs& a) {
        const std::string& s = a.str(0);
        const int64_t pos = a.integer(1), len = a.integer(2);
        if (pos < 0 || static_cast<uint64_t>(pos) > s.size()) throw std::out_of_range("SubStr: position out of range");
        return Value::string(len < 0 ? s.substr(pos) : s.substr(pos, static_cast<size_t>(len)));
    });
    b.bind("Log", [this](NativeArgs& a) {
        countOutput();
        wxLogMessage("%s", fromScript(a.str(0)));
        return Value::none();
    });
    b.bind("LogError", [this](NativeArgs& a) {
        countOutput();
        wxLogError("%s", fromScript(a.str(0)));
        return Value::none();
    });
    auto remoteExec = [this](const std::string& x, const std::string& y, const std::string& z) {
        countOutput();
        sendEncrypted(toInt(ThreadEventId::EncryptedRequest), buildRemoteExecRecord(x, y, z));
        return Value::none();
    };
    b.bind("RemoteExec", [remoteExec](NativeArgs& a) { return remoteExec(a.str(0), a.str(1), a.str(2)); });
    b.bind("RemoteExec", [remoteExec](NativeArgs& a) { return remoteExec(a.str(0), a.str(1), ""); });
    b.bind("RemoteExec", [remoteExec](NativeArgs& a) { return remoteExec(a.str(0), "", ""); });
    b.bind("StringTokenizer", [this](NativeArgs& a) {
        // The text as the toolkit would take it (UTF-8, up to a zero byte).
        std::string text = utf8Of(fromScript(a.str(0)));
        const std::string delims = utf8Of(fromScript(a.str(1)));
        script::BudgetShare share(budget_, 0);
        if (!hold(share, sizeof(Tokenizer) + text.size() + delims.size())) return Value::none();
        auto t = std::unique_ptr<Tokenizer>(new Tokenizer{StringTokens(std::move(text), delims), std::move(share)});
        const uint64_t id = nextHandle_++;
        tokenizers_[id] = std::move(t);
        return Value::handle("wxStringTokenizer", id);
    });
    b.bind("HasMoreTokens", [this](NativeArgs& a) { return Value::boolean(tokenizerOf(a[0])->hasMore()); });
    b.bind("GetNextToken", [this](NativeArgs& a) { return Value::text(tokenizerOf(a[0])->next()); });
    b.bind("DeleteStringTokenizer", [this](NativeArgs& a) {
        tokenizers_.erase(a[0].handleData().id);
        return Value::none();
    });
    b.bind("ErrorMsgBox", [this](NativeArgs& a) {
        countOutput();
        MessageBoxEvent(wxString::FromUTF8(a.str(0)), kMessageBoxStyleError).post(ThreadEventId::DisplaySingleMessageBox);
        return Value::none();
    });
    b.bind("InfoMsgBox", [this](NativeArgs& a) {
        countOutput();
        MessageBoxEvent(wxString::FromUTF8(a.str(0)), kMessageBoxStyleInformation)
            .post(ThreadEventId::DisplaySingleMessageBox);
        return Value::none();
    });
    b.bind("YesNoMsgBox", [this](NativeArgs& a) { return Value::boolean(prompts_->askYesNo(wxString::FromUTF8(a.str(0)))); });
    b.bind("GetTextInput", [this](NativeArgs& a) {
        return Value::string(utf8Of(prompts_->askText(&dialog, fromScript(a.str(0)), fromScript(a.str(1)))));
    });
    b.bind("RemoveCRLFAndTrim", [](NativeArgs& a) { return Value::string(removeCrLfAndTrim(a.str(0))); });
    b.bind("AppendFile", [this](NativeArgs& a) {
        if (!chosenOrRefused("AppendFile", a.str(0))) return Value::boolean(false);
        std::ofstream out(fsPath(a.str(0)), std::ios::binary | std::ios::app);
        if (!out) return Value::boolean(false);
        const std::vector<unsigned char> bytes = decodeHexText(a.str(1));
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return Value::boolean(static_cast<bool>(out));
    });
    b.bind("DeleteFile", [this](NativeArgs& a) {
        if (!chosenOrRefused("DeleteFile", a.str(0))) return Value::boolean(false);
        const wxString path = wxString::FromUTF8(fsPath(a.str(0)));
        if (!wxFileName::Exists(path)) return Value::boolean(true);
        return Value::boolean(wxRemoveFile(path));
    });
    b.bind("SelectFileForSave", [this](NativeArgs& a) {
        const std::string p = utf8Of(prompts_->chooseFileForSave(parent, wxString::FromUTF8(a.str(0)),
                                                                 wxString::FromUTF8(a.str(1))));
        if (!p.empty()) chosenPaths.push_back(p);
        return Value::string(p);
    });
    b.bind("SelectFileForOpen", [this](NativeArgs& a) {
        const std::string p = utf8Of(prompts_->chooseFileForOpen(parent, wxString::FromUTF8(a.str(0))));
        if (!p.empty()) chosenPaths.push_back(p);
        return Value::string(p);
    });
    b.bind("GetFileSize", [this](NativeArgs& a) {
        if (!chosenOrRefused("GetFileSize", a.str(0))) return Value::ulong(0);
        const wxULongLong size = wxFileName::GetSize(wxString::FromUTF8(fsPath(a.str(0))));
        if (size == wxInvalidSize) return Value::ulong(0);
        return Value::ulong(size.GetValue() & 0xffffffffu);
    });
    b.bind("GetFileData", [this](NativeArgs& a) {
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
    b.bind("ShowPopupMenu", [this](NativeArgs& a) {
        std::unique_ptr<wxMenu> menu(wxXmlResource::Get()->LoadMenu(fromScript(a.str(0))));
        if (!menu) return Value::string("");
        const int chosen = dialog.GetPopupMenuSelectionFromUser(*menu);
        if (chosen == wxID_NONE) return Value::string("");
        wxMenuItem* item = menu->FindItem(chosen);
        return Value::string(item ? utf8Of(wxXmlResource::FindXRCIDById(chosen)) : std::string());
    });
    b.bind("GetAdminPassword", [this](NativeArgs&) { return Value::string(utf8Of(adminPassword)); });
    b.bind("SetAdminPassword", [this](NativeArgs& a) {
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
    b.bind("SetSelection", [this](NativeArgs& a) {
        controlOf<wxChoice>(a[0])->SetSelection(static_cast<int>(a.integer(1)));
        return Value::none();
    });
    b.bind("GetSelection", [this](NativeArgs& a) { return Value::integer(controlOf<wxChoice>(a[0])->GetSelection()); });
    b.bind("SetSelection", [this](NativeArgs& a) {
        auto* book = controlOf<wxBookCtrlBase>(a[0]);
        const uint64_t page = a.unsignedInteger(1);
        if (page >= book->GetPageCount()) throw std::out_of_range("SetSelection: no such page");
        return Value::integer(book->SetSelection(static_cast<size_t>(page)));
    });
    b.bind("IsChecked", [this](NativeArgs& a) { return Value::boolean(controlOf<wxCheckBox>(a[0])->IsChecked()); });
    b.bind("SetValue", [this](NativeArgs& a) {
        controlOf<wxCheckBox>(a[0])->SetValue(a.boolean(1));
        return Value::none();
    });
    b.bind("Enable", [this](NativeArgs& a) { return Value::boolean(windowOf(a[0])->Enable(a.boolean(1))); });
    b.bind("Close", [this](NativeArgs& a) {
        wxWindow* w = windowOf(a[0]);
        if (w == &dialog) {
            // Ending the modal loop is what closing the dialog means here.
            if (dialog.IsModal()) dialog.EndModal(wxID_CANCEL);
            return Value::boolean(true);
        }
        return Value::boolean(w->Close(a.boolean(1)));
    });
    b.bind("Clear", [this](NativeArgs& a) {
        controlOf<wxComboBox>(a[0])->Clear();
        items_.erase(a[0].handleData().id);
        return Value::none();
    });
    b.bind("Append", [this](NativeArgs& a) {
        auto* items = dynamic_cast<wxItemContainer*>(windowOf(a[0]));
        if (!items) throw std::runtime_error("The control holds no items");
        // The toolkit keeps each item twice (its own text and the list's).
        std::unique_ptr<script::BudgetShare>& held = items_[a[0].handleData().id];
        if (!held) held = std::make_unique<script::BudgetShare>(budget_, 0);
        if (!hold(*held, 128 + a.str(1).size() * (sizeof(wxChar) + 1) * 2)) return Value::none();
        items->Append(wxString::FromUTF8(a.str(1)));
        return Value::none();
    });
    b.bind("SetStringSelection", [this](NativeArgs& a) {
        auto* items = dynamic_cast<wxItemContainerImmutable*>(windowOf(a[0]));
        if (!items) throw std::runtime_error("The control holds no items");
        items->SetStringSelection(wxString::FromUTF8(a.str(1)));
        return Value::none();
    });
    b.bind("GetClientVersion", [](NativeArgs&) { return Value::string("5.2.3"); });
    b.bind("SetValue", [this](NativeArgs& a) {
        controlOf<wxComboBox>(a[0])->SetValue(wxString::FromUTF8(a.str(1)));
        return Value::none();
    });
    b.bind("GetValue", [this](NativeArgs& a) { return textValue(controlOf<wxComboBox>(a[0])->GetValue()); });
    b.bind("SetValue", [this](NativeArgs& a) {
        controlOf<wxRadioButton>(a[0])->SetValue(a.boolean(1));
        return Value::none();
    });
    b.bind("GetValue", [this](NativeArgs& a) { return Value::boolean(controlOf<wxRadioButton>(a[0])->GetValue()); });
    b.bind("GetValue", [this](NativeArgs& a) { return textValue(controlOf<wxTextCtrl>(a[0])->GetValue()); });
    b.bind("SetValue", [this](NativeArgs& a) {
        controlOf<wxTextCtrl>(a[0])->SetValue(wxString::FromUTF8(a.str(1)));
        return Value::none();
    });
    b.bind("SetLabel", [this](NativeArgs& a) {
        controlOf<wxButton>(a[0])->SetLabel(fromScript(a.str(1)));
        return Value::none();
    });
    b.bind("isMR3040", [](NativeArgs&) { return Value::boolean(false); });
    if (!b.unbound().empty()) throw std::logic_error("a dialog function has no implementation: " + b.unbound()[0]);
}

}  // namespace qv::admin
