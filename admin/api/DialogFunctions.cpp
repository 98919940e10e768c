#include "admin/api/DialogFunctions.h"

#include <algorithm>
#include <stdexcept>

namespace qv::admin {

using script::ParamType;

const std::vector<DialogFunction>& dialogFunctions() {
    const ParamType S = ParamType::string(), T = ParamType::text(), B = ParamType::boolean(),
                    I = ParamType::integer();
    auto H = [](const char* cls, bool none = false) { return ParamType::handle(cls, none); };
    static const std::vector<DialogFunction> table = {
        {"GetControl", {S}, "wxWindow"},
        {"SizeT", {I}, "size"},
        {"wxString", {S}, "text"},
        {"CheckBox", {S}, "wxCheckBox"},
        {"ComboBox", {S}, "wxComboBox"},
        {"RadioButton", {S}, "wxRadioButton"},
        {"Button", {S}, "wxButton"},
        {"Choice", {S}, "wxChoice"},
        {"TextCtrl", {S}, "wxTextCtrl"},
        {"Book", {S}, "wxBookCtrlBase"},
        {"StdString", {T}, "string"},
        {"wxStringLen", {T}, "int"},
        {"SubStr", {S, I, I}, "string"},
        {"Log", {S}, "none"},
        {"LogError", {S}, "none"},
        {"RemoteExec", {S, S, S}, "none"},
        {"RemoteExec", {S, S}, "none"},
        {"RemoteExec", {S}, "none"},
        {"StringTokenizer", {S, S}, "wxStringTokenizer"},
        {"HasMoreTokens", {H("wxStringTokenizer")}, "bool"},
        {"GetNextToken", {H("wxStringTokenizer")}, "text"},
        {"DeleteStringTokenizer", {H("wxStringTokenizer", true)}, "none"},
        {"ErrorMsgBox", {S}, "none"},
        {"InfoMsgBox", {S}, "none"},
        {"YesNoMsgBox", {S}, "bool"},
        {"GetTextInput", {S, S}, "string"},
        {"RemoveCRLFAndTrim", {S}, "string"},
        {"AppendFile", {S, S}, "bool"},
        {"DeleteFile", {S}, "bool"},
        {"SelectFileForSave", {S, S}, "string"},
        {"SelectFileForOpen", {S}, "string"},
        {"GetFileSize", {S}, "unsigned long"},
        {"GetFileData", {S}, "string"},
        {"ShowPopupMenu", {S}, "string"},
        {"GetAdminPassword", {}, "string"},
        {"SetAdminPassword", {S}, "none"},
        {"SetSelection", {H("wxChoice"), I}, "none"},
        {"GetSelection", {H("wxChoice")}, "int"},
        {"SetSelection", {H("wxBookCtrlBase"), ParamType::size()}, "int"},
        {"IsChecked", {H("wxCheckBoxBase")}, "bool"},
        {"SetValue", {H("wxCheckBox"), B}, "none"},
        {"Enable", {H("wxWindowBase"), B}, "bool"},
        {"Close", {H("wxWindowBase"), B}, "bool"},
        {"Clear", {H("wxComboBox")}, "none"},
        {"Append", {H("wxItemContainer"), T}, "none"},
        {"SetStringSelection", {H("wxItemContainerImmutable"), T}, "none"},
        {"GetClientVersion", {}, "string"},
        {"SetValue", {H("wxComboBox"), T}, "none"},
        {"GetValue", {H("wxComboBox")}, "text"},
        {"SetValue", {H("wxRadioButton"), B}, "none"},
        {"GetValue", {H("wxRadioButton")}, "bool"},
        {"GetValue", {H("wxTextCtrl")}, "text"},
        {"SetValue", {H("wxTextCtrlBase"), T}, "none"},
        {"SetLabel", {H("wxButton"), S}, "none"},
        {"isMR3040", {}, "bool"},
    };
    return table;
}

const std::vector<std::pair<const char*, const char*>>& dialogBaseClasses() {
    static const std::vector<std::pair<const char*, const char*>> relations = [] {
        std::vector<std::pair<const char*, const char*>> r = {
            {"wxWindow", "wxWindowBase"}, {"wxBookCtrlBase", "wxWindow"}, {"wxSimplebook", "wxBookCtrlBase"},
            {"wxControl", "wxWindow"},
        };
        for (const char* b : {"wxWindow", "wxItemContainer", "wxItemContainerImmutable"}) r.push_back({"wxChoice", b});
        for (const char* b : {"wxControl", "wxTextCtrlBase"}) r.push_back({"wxTextCtrl", b});
        for (const char* b : {"wxTextEntry", "wxControl", "wxWindow", "wxItemContainer", "wxItemContainerImmutable"})
            r.push_back({"wxComboBox", b});
        r.push_back({"wxCheckBoxBase", "wxWindow"});
        r.push_back({"wxCheckBox", "wxCheckBoxBase"});
        // Every control is a window: Enable and Close work on buttons and
        // radio buttons too, and the chains reach the window base directly.
        for (const char* d : {"wxButton", "wxRadioButton", "wxStaticText"}) {
            r.push_back({d, "wxControl"});
            r.push_back({d, "wxWindow"});
        }
        for (const char* d : {"wxBookCtrlBase", "wxSimplebook", "wxControl", "wxChoice", "wxTextCtrl", "wxComboBox",
                              "wxCheckBoxBase", "wxCheckBox", "wxButton", "wxRadioButton", "wxStaticText"})
            r.push_back({d, "wxWindowBase"});
        return r;
    }();
    return relations;
}

const std::vector<const char*>& dialogTypeNames() {
    static const std::vector<const char*> names = {
        "wxWindow",       "wxChoice",     "wxString",       "wxBookCtrlBase",  "wxSimplebook",
        "wxTextEntry",    "wxTextCtrlBase", "wxTextCtrl",   "wxStaticText",    "wxComboBox",
        "wxButton",       "wxControl",    "wxCheckBoxBase", "wxCheckBox",      "wxItemContainer",
        "wxItemContainerImmutable", "wxStringTokenizer", "wxRadioButton"};
    return names;
}

void DialogFunctionBinder::bind(const char* name, script::NativeFunction fn) {
    const std::vector<DialogFunction>& table = dialogFunctions();
    for (size_t i = 0; i < table.size(); ++i) {
        if (bound_[i] || std::string(table[i].name) != name) continue;
        bound_[i] = true;
        engine_.addFunction(name, table[i].params, std::move(fn));
        return;
    }
    throw std::logic_error(std::string("no unbound dialog function ") + name);
}

void DialogFunctionBinder::addClasses() {
    for (const auto& [derived, base] : dialogBaseClasses()) engine_.addBaseClass(derived, base);
    for (const char* n : dialogTypeNames()) engine_.addTypeName(n);
}

std::vector<std::string> DialogFunctionBinder::unbound() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < bound_.size(); ++i)
        if (!bound_[i]) out.push_back(dialogFunctions()[i].name);
    return out;
}

namespace {
// The length of the UTF-8 character that starts with byte c (1 for a stray byte).
size_t charLength(unsigned char c) {
    if (c >= 0xf0 && c <= 0xf7) return 4;
    if (c >= 0xe0) return c <= 0xef ? 3 : 1;
    if (c >= 0xc0) return 2;
    return 1;
}

}  // namespace

StringTokens::StringTokens(std::string text, const std::string& delims) : text_(std::move(text)), delims_(delims) {
    allSpace_ = !delims_.empty() && delims_.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

size_t StringTokens::charAt(size_t i) const {
    return std::min(charLength(static_cast<unsigned char>(text_[i])), text_.size() - i);
}

bool StringTokens::delimiterAt(size_t i, size_t n) const {
    for (size_t d = 0; d < delims_.size();) {
        const size_t m = std::min(charLength(static_cast<unsigned char>(delims_[d])), delims_.size() - d);
        if (m == n && delims_.compare(d, m, text_, i, n) == 0) return true;
        d += m;
    }
    return false;
}

void StringTokens::skipDelimiters() {
    while (pos_ < text_.size()) {
        const size_t n = charAt(pos_);
        if (!delimiterAt(pos_, n)) return;
        pos_ += n;
    }
}

bool StringTokens::hasMore() {
    if (allSpace_) skipDelimiters();
    return pos_ < text_.size();
}

std::string StringTokens::next() {
    if (!hasMore()) return std::string();
    const size_t from = pos_;
    while (pos_ < text_.size()) {
        const size_t n = charAt(pos_);
        if (delimiterAt(pos_, n)) {
            std::string token = text_.substr(from, pos_ - from);
            pos_ += n;  // the delimiter ends this token
            return token;
        }
        pos_ += n;
    }
    return text_.substr(from);
}

std::vector<std::string> tokenizeDefault(const std::string& text, const std::string& delims) {
    StringTokens tokens(text, delims);
    std::vector<std::string> out;
    while (tokens.hasMore()) out.push_back(tokens.next());
    return out;
}

std::string removeCrLfAndTrim(const std::string& text) {
    const char* ws = " \t\r\n\v\f";
    const size_t b = text.find_first_not_of(ws);
    if (b == std::string::npos) return std::string();
    const std::string s = text.substr(b, text.find_last_not_of(ws) - b + 1);
    std::string out;
    for (char ch : s)
        if (ch != '\r' && ch != '\n') out += ch;
    return out;
}

int32_t utf8Length(const std::string& text) {
    int32_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xc0) != 0x80) ++n;
    return n;
}

}  // namespace qv::admin
