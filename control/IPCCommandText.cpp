/*
 * Reads numbers, flags and host texts leniently, falling back to 0, false or the unchanged text,
 * while a configuration key is either accepted whole or refused.
 */
#include "control/IPCCommandText.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace ipctext {

long leadingDecimal(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    errno = 0;
    return std::strtol(utf8.data(), nullptr, 10);
}

int leadingDecimal32(const wxString& text) {
    const long value = leadingDecimal(text);
    // Clamped before the cast, which would otherwise lose the upper bits where long has 64:
    // 3000000000 becomes 2147483647.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

bool isFlagTrue(const wxString& text) { return text == "1" || text.IsSameAs("TRUE", false); }

bool isConfinedConfigKey(const wxString& key) {
    if (key.length() < 2 || key[0] != '/') return false;
    wxString part;
    // Runs one step past the last character so that the final part is checked too: "/a/" ends in
    // an empty part and is refused.
    for (size_t i = 1; i <= key.length(); ++i) {
        if (i == key.length() || key[i] == '/') {
            if (part.empty() || part == "." || part == "..") return false;
            part.clear();
            continue;
        }
        const wxUniChar c = key[i];
        const unsigned long code = c.GetValue();
        if (code < 0x20 || (code >= 0x7f && code <= 0x9f) || c == '\\' || c == '=' || c == '[' || c == ']')
            return false;
        part += c;
    }
    return true;
}

wxString bracketBareIPv6(const wxString& host) {
    if (host.Freq(':') > 1 && !host.StartsWith("[")) return "[" + host + "]";
    return host;
}

}  // namespace ipctext
