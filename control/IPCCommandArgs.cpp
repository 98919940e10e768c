#include "control/IPCCommandArgs.h"

#include <vector>

namespace {
bool onlyCommasFrom(const wxString& text, size_t pos) {
    for (size_t i = pos; i < text.length(); ++i) {
        if (text[i] != ',') return false;
    }
    return true;
}
}  // namespace

wxString IPCCommandArgs::afterFirstComma() const {
    const size_t comma = trimmed.find(',');
    return comma == wxString::npos ? wxString() : trimmed.substr(comma + 1);
}

wxString IPCCommandArgs::afterSecondComma() const {
    const size_t first = trimmed.find(',');
    if (first == wxString::npos) return wxString();
    const size_t second = trimmed.find(',', first + 1);
    return second == wxString::npos ? wxString() : trimmed.substr(second + 1);
}

IPCCommandArgs IPCCommandArgs::parse(const wxString& request) {
    IPCCommandArgs a;
    a.request = request;
    a.trimmed = request;
    a.trimmed.Trim(true).Trim(false);

    // Tokens at every comma.  The first token of a non-empty text is always
    // taken; a later one only while something other than commas remains, so
    // empty tokens between commas count and trailing ones do not.
    std::vector<wxString> tokens;
    const wxString& t = a.trimmed;
    size_t pos = 0;
    while (pos < t.length() && (tokens.empty() || !onlyCommasFrom(t, pos))) {
        const size_t comma = t.find(',', pos);
        if (comma == wxString::npos) {
            tokens.push_back(t.substr(pos));
            pos = t.length();
        } else {
            tokens.push_back(t.substr(pos, comma - pos));
            pos = comma + 1;
        }
    }

    if (!tokens.empty()) {
        wxString word = tokens[0];
        word.Trim(true).Trim(false);
        a.word = word.Upper();
    }
    if (tokens.size() > 1) a.arg1 = tokens[1];
    if (tokens.size() > 2) a.arg2 = tokens[2];
    if (tokens.size() > 3) a.arg3 = tokens[3];
    a.hasThirdToken = tokens.size() > 2;
    return a;
}
