/*
 * Registers in-memory versions of the dialog's natives on a script engine. A control look-up turns
 * a name into a numeric handle; GetValue and SetValue go back from the handle to the name and from
 * there to the stored text, so two handles made from one name share their text. Functions that
 * would show, log or send something pass a prefixed line to the callback given at construction.
 * Many of the registered lambdas hold this object's address, so it has to outlive the scripts that
 * call them.
 */
#include "admin/standins/StandIns.h"

#include "admin/api/DialogFunctions.h"

#include <stdexcept>

namespace qv::script {

StandIns::StandIns(std::function<void(const std::string&)> out) : out_(std::move(out)) {}

uint64_t StandIns::idFor(const std::string& name) {
    auto it = ids_.find(name);
    if (it != ids_.end()) return it->second;
    // Entries are never removed, so size plus one is always unused: the first name gets 1, the
    // second 2. Id 0 stays free for the null handle.
    uint64_t id = ids_.size() + 1;
    ids_[name] = id;
    names_[id] = name;
    return id;
}

void StandIns::registerObservationSet(ScriptEngine& e) {
    using P = ParamType;
    // Together these let a wxTextCtrl reach wxWindowBase through wxControl and wxWindow, as Enable
    // asks for, and wxTextCtrlBase directly, as SetValue asks for.
    e.addBaseClass("wxWindow", "wxWindowBase");
    e.addBaseClass("wxControl", "wxWindow");
    e.addBaseClass("wxTextCtrl", "wxControl");
    e.addBaseClass("wxTextCtrl", "wxTextCtrlBase");
    for (const char* t : {"wxWindow", "wxButton", "wxTextCtrl", "wxTextCtrlBase", "wxControl", "wxString"})
        e.addTypeName(t);
    auto lookup = [this](const char* cls) {
        // The returned lambda keeps its own string, so it does not depend on the pointer passed
        // in.
        std::string c = cls;
        return [this, c](NativeArgs& a) {
            const std::string& name = a.str(0);
            // The name "none" gives a null handle and takes up no id, which lets a script try a
            // control that does not exist.
            return Value::handle(c, name == "none" ? 0 : idFor(name));
        };
    };
    e.addFunction("GetControl", {P::string()}, lookup("wxWindow"));
    e.addFunction("TextCtrl", {P::string()}, lookup("wxTextCtrl"));
    e.addFunction("Button", {P::string()}, lookup("wxButton"));
    e.addFunction("Enable", {P::handle("wxWindowBase"), P::boolean()}, [](NativeArgs&) { return Value::boolean(true); });
    // A control whose text was never set reads as empty, because the map look-up creates the
    // entry.
    e.addFunction("GetValue", {P::handle("wxTextCtrl")},
                  [this](NativeArgs& a) { return Value::text(texts_[names_[a.handle(0).id]]); });
    e.addFunction("SetValue", {P::handle("wxTextCtrlBase"), P::text()}, [this](NativeArgs& a) {
        // Stored under the name, not the id, which is how controlText finds it from outside.
        texts_[names_[a.handle(0).id]] = a.str(1);
        return Value::none();
    });
    e.addFunction("wxString", {P::string()}, [](NativeArgs& a) {
        const std::string& s = a.str(0);
        // Cuts at the first NUL, so "ab\0cd" becomes "ab"; without one, find gives npos and the
        // whole string is kept.
        return Value::text(s.substr(0, s.find('\0')));
    });
    e.addFunction("StdString", {P::text()}, [](NativeArgs& a) { return Value::string(a.str(0)); });
    // A negative argument wraps in the cast: -1 becomes the largest 64-bit value.
    e.addFunction("SizeT", {P::integer()}, [](NativeArgs& a) { return Value::sizeValue(uint64_t(a.integer(0))); });
    e.addFunction("TakesSize", {P::size()},
                  [](NativeArgs& a) { return Value::integer(int32_t(a.unsignedInteger(0) * 10)); });
    e.addFunction("SubStr", {P::string(), P::integer(), P::integer()}, [](NativeArgs& a) {
        const std::string& s = a.str(0);
        int64_t pos = a.integer(1), len = a.integer(2);
        // A position equal to the length passes and yields an empty string; the sign is tested
        // first because the cast would turn a negative into a huge number.
        if (pos < 0 || uint64_t(pos) > s.size()) throw std::out_of_range("pos");
        // A negative length means up to the end: "hello", 1, -1 gives "ello". A length past the
        // end is clipped by substr.
        return Value::string(len < 0 ? s.substr(size_t(pos)) : s.substr(size_t(pos), size_t(len)));
    });
    e.addFunction("Log", {P::string()}, [this](NativeArgs& a) {
        out_("LOG:" + a.str(0) + "\n");
        return Value::none();
    });
    e.addFunction("RemoteExec", {P::string()}, [this](NativeArgs& a) {
        out_("RE1:" + a.str(0) + "\n");
        return Value::none();
    });
    // Same name with two parameters; the RE2 prefix shows in the output which overload the engine
    // chose.
    e.addFunction("RemoteExec", {P::string(), P::string()}, [this](NativeArgs& a) {
        out_("RE2:" + a.str(0) + "," + a.str(1) + "\n");
        return Value::none();
    });
    e.addFunction("GetFileSize", {}, [](NativeArgs&) { return Value::ulong(123456); });
}

void StandIns::registerTextHelpers(ScriptEngine& e) {
    // The dialog's own entries and text helpers; only what they reach
    // (a window, the hub) is stood in for.
    admin::DialogFunctionBinder b(e);
    e.addTypeName("wxStringTokenizer");
    b.bind("wxStringLen", [](NativeArgs& a) { return Value::integer(admin::utf8Length(a.str(0))); });
    b.bind("RemoveCRLFAndTrim", [](NativeArgs& a) { return Value::string(admin::removeCrLfAndTrim(a.str(0))); });
    b.bind("StringTokenizer", [this](NativeArgs& a) {
        const std::string& s = a.str(0);
        const std::string& d = a.str(1);
        // Counted up and not reused, so a handle to a deleted tokenizer cannot reach a newer one.
        uint64_t id = nextTokenizer_++;
        tokenizers_.emplace(id, admin::StringTokens(s.substr(0, s.find('\0')), d.substr(0, d.find('\0'))));
        return Value::handle("wxStringTokenizer", id);
    });
    // Returns a reference into the map, so GetNextToken advances the stored tokenizer itself. An
    // id that is not in the map ends in an exception.
    auto find = [this](NativeArgs& a) -> admin::StringTokens& {
        auto it = tokenizers_.find(a.handle(0).id);
        if (it == tokenizers_.end()) throw std::runtime_error("tokenizer was deleted");
        return it->second;
    };
    b.bind("HasMoreTokens", [find](NativeArgs& a) { return Value::boolean(find(a).hasMore()); });
    b.bind("GetNextToken", [find](NativeArgs& a) { return Value::text(find(a).next()); });
    b.bind("DeleteStringTokenizer", [this](NativeArgs& a) {
        // Erasing an id that is already gone does nothing, so a second delete passes quietly.
        tokenizers_.erase(a.handle(0).id);
        return Value::none();
    });
    b.bind("LogError", [this](NativeArgs& a) {
        out_("LOGERROR:" + a.str(0) + "\n");
        return Value::none();
    });
    b.bind("InfoMsgBox", [this](NativeArgs& a) {
        out_("INFO:" + a.str(0) + "\n");
        return Value::none();
    });
    b.bind("ErrorMsgBox", [this](NativeArgs& a) {
        out_("ERROR:" + a.str(0) + "\n");
        return Value::none();
    });
    b.bind("GetClientVersion", [](NativeArgs&) { return Value::string("5.2.3"); });
    b.bind("isMR3040", [](NativeArgs&) { return Value::boolean(false); });
}

}  // namespace qv::script
