#include "core/config/ConfigKeyEscape.h"

#include "core/text/Helpers.h"

#include <string>

namespace {

// Characters that have a UTF-8 form: not a surrogate, not above U+10FFFF.
bool isScalarValue(wxUniChar c) {
    const wxUniChar::value_type v = c.GetValue();
    return v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF);
}

bool isKeptAsIs(wxUniChar c) {
    const wxUniChar::value_type v = c.GetValue();
    if ((v >= 'a' && v <= 'z') || (v >= 'A' && v <= 'Z') || (v >= '0' && v <= '9'))
        return true;
    if (v == '.' || v == '_' || v == '|' || v == '-') return true;
    return v >= 0xA0 && isScalarValue(c);
}

void appendEscaped(wxString& out, wxUniChar c) {
    static const char hex[] = "0123456789ABCDEF";
    // A character without a UTF-8 form becomes U+FFFD rather than nothing.
    if (!isScalarValue(c)) c = wxUniChar(0xFFFD);
    // The converted bytes live in the string, so it must outlive them.
    const wxString one(c);
    const wxScopedCharBuffer utf8 = one.utf8_str();
    for (size_t i = 0; i < utf8.length(); ++i) {
        const unsigned char b = static_cast<unsigned char>(utf8.data()[i]);
        out += '%';
        out += hex[b >> 4];
        out += hex[b & 0x0F];
    }
}

int hexValue(wxUniChar c) {
    const wxUniChar::value_type v = c.GetValue();
    if (v >= '0' && v <= '9') return static_cast<int>(v - '0');
    if (v >= 'A' && v <= 'F') return static_cast<int>(v - 'A' + 10);
    if (v >= 'a' && v <= 'f') return static_cast<int>(v - 'a' + 10);
    return -1;
}

}  // namespace

wxString escapeConfigKeyPart(const wxString& part) {
    if (part.empty()) return "%";
    const bool escapeDots = part == "." || part.Find("..") != wxNOT_FOUND;
    wxString out;
    out.reserve(part.length());
    for (wxString::const_iterator it = part.begin(); it != part.end(); ++it) {
        const wxUniChar c = *it;
        if (isKeptAsIs(c) && !(escapeDots && c == '.'))
            out += c;
        else
            appendEscaped(out, c);
    }
    return out;
}

wxString unescapeConfigKeyPart(const wxString& escaped) {
    if (escaped == "%") return wxString();
    // Decoded bytes are collected as UTF-8 so that a character escaped as
    // several bytes comes back whole.
    std::string bytes;
    const size_t n = escaped.length();
    for (size_t i = 0; i < n; ++i) {
        const wxUniChar c = escaped[i];
        if (c == '%' && i + 2 < n) {
            const int hi = hexValue(escaped[i + 1]);
            const int lo = hexValue(escaped[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes += static_cast<char>((hi << 4) | lo);
                i += 2;
                continue;
            }
        }
        // A character without a UTF-8 form (from a lenient decoder) is kept
        // as U+FFFD rather than lost.
        const wxString one(isScalarValue(c) ? c : wxUniChar(0xFFFD));
        const wxScopedCharBuffer utf8 = one.utf8_str();
        bytes.append(utf8.data(), utf8.length());
    }
    wxString result = fromUtf8Strict(bytes.data(), bytes.size());
    // Bytes that do not form UTF-8 can only come from text this helper did not
    // write; such text is returned unchanged rather than lost (characters
    // without a UTF-8 form replaced).
    if (result.empty() && !bytes.empty()) {
        result.reserve(escaped.length());
        for (wxString::const_iterator it = escaped.begin(); it != escaped.end(); ++it)
            result += isScalarValue(*it) ? *it : wxUniChar(0xFFFD);
    }
    return result;
}
