/*
 * Backs the script natives with maps in memory and a line sink. A control look-up turns a name
 * into a numeric id, and GetValue and SetValue go back from id to name to reach the text, so
 * control state is keyed by name. Tokenizers have a table and id counter of their own. The
 * registered lambdas hold this object's pointer, so it must stay alive and in place for as long as
 * the engine may call them. Both register methods only add to the engine and share no ordering
 * between them.
 */
#include "admin/standins/StandIns.h"

#include <stdexcept>

namespace qv::script {

StandIns::StandIns(std::function<void(const std::string&)> out) : out_(std::move(out)) {}

// Gives a name the same id on each request: "a" gets 1, "b" gets 2, and "a" again gets 1. Ids
// start at 1 because 0 is the handle for "none". The size of ids_ can serve as the counter only
// because entries are never removed.
uint64_t StandIns::idFor(const std::string& name) {
    auto it = ids_.find(name);
    if (it != ids_.end()) return it->second;
    uint64_t id = ids_.size() + 1;
    ids_[name] = id;
    names_[id] = name;
    return id;
}

void StandIns::registerObservationSet(ScriptEngine& e) {
    using P = ParamType;
    e.addBaseClass("wxWindow", "wxWindowBase");
    e.addBaseClass("wxControl", "wxWindow");
    e.addBaseClass("wxTextCtrl", "wxControl");
    e.addBaseClass("wxTextCtrl", "wxTextCtrlBase");
    for (const char* t : {"wxWindow", "wxButton", "wxTextCtrl", "wxTextCtrlBase", "wxControl", "wxString"})
        e.addTypeName(t);
    // The id depends on the name and not on the class, so GetControl("a") and TextCtrl("a") refer
    // to the same control and share its text.
    auto lookup = [this](const char* cls) {
        std::string c = cls;
        return [this, c](NativeArgs& a) {
            const std::string& name = a.str(0);
            return Value::handle(c, name == "none" ? 0 : idFor(name));
        };
    };
    e.addFunction("GetControl", {P::string()}, lookup("wxWindow"));
    e.addFunction("TextCtrl", {P::string()}, lookup("wxTextCtrl"));
    e.addFunction("Button", {P::string()}, lookup("wxButton"));
    e.addFunction("Enable", {P::handle("wxWindowBase"), P::boolean()}, [](NativeArgs&) { return Value::boolean(true); });
    // A control whose text was never set reads as empty, since the map look-up creates the entry.
    e.addFunction("GetValue", {P::handle("wxTextCtrl")},
                  [this](NativeArgs& a) { return Value::text(texts_[names_[a.handle(0).id]]); });
    e.addFunction("SetValue", {P::handle("wxTextCtrlBase"), P::text()}, [this](NativeArgs& a) {
        texts_[names_[a.handle(0).id]] = a.str(1);
        return Value::none();
    });
    // Cuts at the first zero byte, as a C string would end there: the five bytes a, b, 0, c, d
    // give "ab". Without a zero byte find returns npos and the whole text is kept.
    e.addFunction("wxString", {P::string()}, [](NativeArgs& a) {
        const std::string& s = a.str(0);
        return Value::text(s.substr(0, s.find('\0')));
    });
    e.addFunction("StdString", {P::text()}, [](NativeArgs& a) { return Value::string(a.str(0)); });
    // A negative integer wraps around in the cast: -1 becomes 18446744073709551615.
    e.addFunction("SizeT", {P::integer()}, [](NativeArgs& a) { return Value::sizeValue(uint64_t(a.integer(0))); });
    // The result keeps the low 32 bits of the product: 429496730 times 10 is 4294967300, which
    // comes back as 4.
    e.addFunction("TakesSize", {P::size()},
                  [](NativeArgs& a) { return Value::integer(int32_t(a.unsignedInteger(0) * 10)); });
    e.addFunction("SubStr", {P::string(), P::integer(), P::integer()}, [](NativeArgs& a) {
        const std::string& s = a.str(0);
        int64_t pos = a.integer(1), len = a.integer(2);
        // The sign is tested before the cast, which would turn a negative position into a huge
        // one. A position equal to the length is allowed and gives an empty string; a negative
        // length means the rest of the string.
        if (pos < 0 || uint64_t(pos) > s.size()) throw std::out_of_range("pos");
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
    // Shares its name with the one-argument form above; the RE1 or RE2 prefix shows which of the
    // two was chosen.
    e.addFunction("RemoteExec", {P::string(), P::string()}, [this](NativeArgs& a) {
        out_("RE2:" + a.str(0) + "," + a.str(1) + "\n");
        return Value::none();
    });
    e.addFunction("GetFileSize", {}, [](NativeArgs&) { return Value::ulong(123456); });
}

// With "," the text "a,,b," gives "a", "" and "b"; with a space, " a  b " gives "a" and "b". Empty
// delims match nothing, so a non-empty text comes back as one token.
std::vector<std::string> tokenizeDefault(const std::string& text, const std::string& delims) {
    bool allSpace = !delims.empty();
    for (char c : delims)
        if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')) allSpace = false;
    std::vector<std::string> out;
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (delims.find(c) == std::string::npos) {
            cur += c;
            continue;
        }
        if (allSpace) {
            if (!cur.empty()) out.push_back(cur);
        } else {
            out.push_back(cur);
        }
        cur.clear();
    }
    // The last token has no delimiter behind it to push it. An empty rest is left out in both
    // modes.
    if (!cur.empty()) out.push_back(cur);
    return out;
}

void StandIns::registerTextHelpers(ScriptEngine& e) {
    using P = ParamType;
    e.addTypeName("wxStringTokenizer");
    // Counts code points by skipping UTF-8 continuation bytes (binary 10xxxxxx): the two bytes C3
    // A9 count as 1.
    e.addFunction("wxStringLen", {P::text()}, [](NativeArgs& a) {
        int32_t n = 0;
        for (unsigned char c : a.str(0))
            if ((c & 0xc0) != 0x80) ++n;
        return Value::integer(n);
    });
    e.addFunction("RemoveCRLFAndTrim", {P::string()}, [](NativeArgs& a) {
        std::string s = a.str(0);
        size_t b = s.find_first_not_of(" \t\r\n\v\f");
        size_t end = s.find_last_not_of(" \t\r\n\v\f");
        // For blank input both searches return npos, and substr from there would throw, so that
        // case yields an empty string directly.
        s = b == std::string::npos ? std::string() : s.substr(b, end - b + 1);
        std::string out;
        // Line breaks inside the text vanish without a space in their place: " a\r\nb " becomes
        // "ab", while inner blanks and tabs stay.
        for (char c : s)
            if (c != '\r' && c != '\n') out += c;
        return Value::string(out);
    });
    e.addFunction("StringTokenizer", {P::string(), P::string()}, [this](NativeArgs& a) {
        // Ids are not reused, so a handle kept after its tokenizer was deleted cannot reach a
        // newer one.
        uint64_t id = nextTokenizer_++;
        tokenizers_[id].tokens = tokenizeDefault(a.str(0), a.str(1));
        return Value::handle("wxStringTokenizer", id);
    });
    // Returns a reference so that GetNextToken moves the position in the stored tokenizer, not in
    // a copy.
    auto find = [this](NativeArgs& a) -> Tokenizer& {
        auto it = tokenizers_.find(a.handle(0).id);
        if (it == tokenizers_.end()) throw std::runtime_error("tokenizer was deleted");
        return it->second;
    };
    e.addFunction("HasMoreTokens", {P::handle("wxStringTokenizer")}, [find](NativeArgs& a) {
        Tokenizer& t = find(a);
        return Value::boolean(t.next < t.tokens.size());
    });
    e.addFunction("GetNextToken", {P::handle("wxStringTokenizer")}, [find](NativeArgs& a) {
        Tokenizer& t = find(a);
        // An empty text can also be a real token, so only HasMoreTokens tells the end of the list
        // for certain.
        if (t.next >= t.tokens.size()) return Value::text("");
        return Value::text(t.tokens[t.next++]);
    });
    e.addFunction("DeleteStringTokenizer", {P::handle("wxStringTokenizer", true)}, [this](NativeArgs& a) {
        // Erasing an id that is already gone does nothing, so this native does not throw on a
        // second delete as the two readers do.
        tokenizers_.erase(a.handle(0).id);
        return Value::none();
    });
    e.addFunction("LogError", {P::string()}, [this](NativeArgs& a) {
        out_("LOGERROR:" + a.str(0) + "\n");
        return Value::none();
    });
    e.addFunction("InfoMsgBox", {P::string()}, [this](NativeArgs& a) {
        out_("INFO:" + a.str(0) + "\n");
        return Value::none();
    });
    e.addFunction("ErrorMsgBox", {P::string()}, [this](NativeArgs& a) {
        out_("ERROR:" + a.str(0) + "\n");
        return Value::none();
    });
    e.addFunction("GetClientVersion", {}, [](NativeArgs&) { return Value::string("5.2.3"); });
    e.addFunction("isMR3040", {}, [](NativeArgs&) { return Value::boolean(false); });
}

}  // namespace qv::script
