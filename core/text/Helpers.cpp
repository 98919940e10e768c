#include "core/text/Helpers.h"

#include <cctype>
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <string>

#include "core/sys/Platform.h"

namespace {

// Reads a decimal number from the leading characters of text the way strtol
// does (leading blanks, an optional sign, then digits).  False when there are
// no digits or the value does not fit an int; *value is then 0, or the
// nearest int for an overflow.
bool leadingInt(const wxString& text, int* value) {
    std::string s = text.ToStdString(wxConvUTF8);
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    long long v = 0;
    bool digits = false;
    bool overflow = false;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        digits = true;
        if (!overflow) {
            v = v * 10 + (s[i] - '0');
            if (v > static_cast<long long>(INT_MAX) + 1) overflow = true;
        }
    }
    if (!digits) {
        *value = 0;
        return false;
    }
    if (negative) v = -v;
    if (overflow || v > INT_MAX || v < INT_MIN) {
        *value = negative ? INT_MIN : INT_MAX;
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

int portFromText(const wxString& text) {
    int v = 0;
    return leadingInt(text, &v) ? v : 0;
}

int versionPart(const wxString& text) {
    int v = 0;
    leadingInt(text, &v);  // no digits gives 0, an overflow the nearest int
    return v;
}

// Finds where the port text starts: the index of the ":" that separates host
// and port, or npos when the whole text is the host.
size_t portSeparator(const wxString& t) {
    int bracket = t.Find(']');
    int lastColon = t.Find(':', true);
    if (bracket != wxNOT_FOUND) {
        return lastColon != wxNOT_FOUND && lastColon > bracket ? static_cast<size_t>(lastColon)
                                                               : wxString::npos;
    }
    if (lastColon == wxNOT_FOUND || t.Find(':') != lastColon) return wxString::npos;
    return static_cast<size_t>(lastColon);
}

wxString fromSystemText(const char* bytes) {
    if (bytes == nullptr || *bytes == '\0') return wxString();
    wxString s = wxString::FromUTF8(bytes);
    if (s.empty()) s = wxString(bytes, wxConvISO8859_1);
    return s;
}

}  // namespace

void splitHostPort(const wxString& text, wxString& host, int& port, int defaultPort) {
    wxString t = text;
    t.Trim(true).Trim(false);
    size_t sep = portSeparator(t);
    if (sep == wxString::npos) {
        host = t;
        port = defaultPort;
        return;
    }
    host = t.Left(sep);
    port = portFromText(t.Mid(sep + 1));
}

HostPortProblem checkHostPort(const wxString& text, wxString& host, int& port, int defaultPort) {
    wxString t = text;
    t.Trim(true).Trim(false);
    size_t sep = portSeparator(t);
    wxString h = sep == wxString::npos ? t : t.Left(sep);
    if (h.empty() || h == "[]") return HostPortProblem::NoHost;
    int p = defaultPort;
    if (sep != wxString::npos) {
        wxString digits = t.Mid(sep + 1);
        if (digits.empty() || digits.length() > 5) return HostPortProblem::BadPort;
        for (wxUniChar c : digits) {
            if (c < '0' || c > '9') return HostPortProblem::BadPort;
        }
        p = portFromText(digits);
        if (p < 1 || p > 65535) return HostPortProblem::BadPort;
    }
    host = h;
    port = p;
    return HostPortProblem::None;
}

bool splitHostPortStrict(const wxString& text, wxString& host, int& port, int defaultPort) {
    return checkHostPort(text, host, port, defaultPort) == HostPortProblem::None;
}

bool isFinderAddressText(const wxString& text) {
    size_t len = text.length();
    if (len < 21 || len > 29) return false;
    if (text.Find(':') != wxNOT_FOUND || text.Find('.') != wxNOT_FOUND) return false;
    return text.Freq('-') == 1;
}

bool isVersionLower(const wxString& a, const wxString& b) {
    struct Version {
        int major, minor, revision;
    };
    auto parse = [](const wxString& v) {
        int first = v.Find('.');
        int last = v.Find('.', true);
        wxString minor;
        if (first == wxNOT_FOUND)
            minor = v;
        else if (first == last)
            minor = v.Mid(first + 1);
        else
            minor = v.Mid(first + 1, last - first - 1);
        return Version{versionPart(v.BeforeFirst('.')), versionPart(minor),
                       versionPart(v.AfterLast('.'))};
    };
    Version va = parse(a), vb = parse(b);
    if (va.major != vb.major) return va.major < vb.major;
    if (va.minor != vb.minor) return va.minor < vb.minor;
    return va.revision < vb.revision;
}

wxString getClientIdentity() {
    if (platform().isAndroid()) return "android";
    wxString sudoUser = fromSystemText(std::getenv("SUDO_USER"));
    if (!sudoUser.empty()) return sudoUser + " (" + sudoUser + ")";
    std::string login, fullName;
    if (!platform().userAccount(&login, &fullName)) {
        // No password entry: the numeric user stands in for the login name.
        login = std::to_string(static_cast<unsigned long>(platform().effectiveUser()));
        fullName.clear();
    }
    return fromSystemText(fullName.c_str()) + " (" + fromSystemText(login.c_str()) + ")";
}

bool isValidUtf8(const char* bytes, size_t size) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < size) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t extra = 0;
        uint32_t code = 0;
        uint32_t lowest = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            code = b & 0x1F;
            lowest = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            code = b & 0x0F;
            lowest = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            code = b & 0x07;
            lowest = 0x10000;
        } else {
            return false;  // a continuation byte first, C0/C1, or F5..FF
        }
        if (size - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char c = p[i + k];
            if ((c & 0xC0) != 0x80) return false;
            code = (code << 6) | (c & 0x3F);
        }
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

wxString fromUtf8Strict(const char* bytes, size_t size) {
    if (bytes == nullptr || size == 0 || !isValidUtf8(bytes, size)) return wxString();
    return wxString::FromUTF8(bytes, size);
}

wxString textFromHubBytes(const char* bytes, size_t size) {
    if (bytes == nullptr || size == 0) return wxString();
    if (isValidUtf8(bytes, size)) return wxString::FromUTF8(bytes, size);
    return wxString(bytes, wxConvISO8859_1, size);
}
