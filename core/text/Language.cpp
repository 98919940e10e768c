#include "core/text/Language.h"

#include "core/text/EmbeddedResource.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

const wchar_t* const kWhiteSpace = L" \t\r\n\v\f";

// The whole "language.txt", decoded once.
const std::wstring& languageTable() {
    static const std::wstring table = getEmbeddedResource("language.txt").ToStdWstring();
    return table;
}

// Filled before main() runs (and on first use, whichever comes first).
[[maybe_unused]] const bool languageTableLoaded = !languageTable().empty();

// The current section's code, empty until start-up sets it.  Written only by
// setLanguageCode during start-up.  A function-local object, so that look-ups
// from other files' static initialisers find it constructed.
std::wstring& currentLanguageCode() {
    static std::wstring code;
    return code;
}

std::wstring trimmed(const std::wstring& text) {
    const std::size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::wstring::npos)
        return std::wstring();
    const std::size_t last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

// Where the section whose code line holds codeLineEnd (its line feed) ends:
// the start of the first following line that has no "=", or the table's end.
std::size_t sectionEnd(const std::wstring& table, std::size_t codeLineEnd) {
    std::size_t lineStart = codeLineEnd + 1;
    while (lineStart < table.size()) {
        std::size_t lineEnd = table.find(L'\n', lineStart);
        if (lineEnd == std::wstring::npos)
            lineEnd = table.size();
        const std::size_t equals = table.find(L'=', lineStart);
        if (equals == std::wstring::npos || equals > lineEnd)
            return lineStart;
        lineStart = lineEnd + 1;
    }
    return table.size();
}

}  // namespace

std::wstring findLanguageText(const std::wstring& table, const std::wstring& code,
                              const std::wstring& key) {
    const std::size_t codePos = table.find(code);
    if (codePos == std::wstring::npos)
        return key;
    const std::size_t codeLineEnd = table.find(L'\n', codePos);
    if (codeLineEnd == std::wstring::npos)
        return key;
    const std::size_t end = sectionEnd(table, codeLineEnd);

    const std::wstring needle = L"\n" + key + L"\t";
    const std::size_t keyPos = table.find(needle, codeLineEnd);
    if (keyPos == std::wstring::npos || keyPos + 1 >= end)
        return key;
    const std::size_t equals = table.find(L'=', keyPos + needle.size());
    if (equals == std::wstring::npos)
        return key;
    const std::size_t lineEnd = table.find(L'\n', equals);
    if (lineEnd == std::wstring::npos)
        return key;

    const std::wstring raw = table.substr(equals + 1, lineEnd - equals - 1);
    std::wstring text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == L'\\' && i + 1 < raw.size() && raw[i + 1] == L'n') {
            text.push_back(L'\n');
            ++i;
        } else {
            text.push_back(raw[i]);
        }
    }
    return text;
}

std::wstring replaceLanguageKeys(const std::wstring& table, const std::wstring& code,
                                 const std::wstring& text) {
    // The current section's keys and values, in table order.
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    bool inSection = false;
    std::size_t lineStart = 0;
    while (lineStart < table.size()) {
        std::size_t lineEnd = table.find(L'\n', lineStart);
        if (lineEnd == std::wstring::npos)
            lineEnd = table.size();
        const std::wstring line = table.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;

        if (!inSection) {
            inSection = (line == code);
            continue;
        }
        const std::size_t equals = line.find(L'=');
        if (equals == std::wstring::npos)
            break;
        std::wstring key = trimmed(line.substr(0, equals));
        if (key.empty())
            continue;  // a malformed line could never match anything sensible
        entries.emplace_back(std::move(key), trimmed(line.substr(equals + 1)));
    }
    if (entries.empty())
        return text;

    // Longer keys first, so a key inside a longer one never breaks it up,
    // whatever order the table lists them in; equal lengths keep table order.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.first.size() > b.first.size();
    });

    // One pass from left to right: at each place the longest key found there
    // is replaced; inserted texts are never searched again.
    std::wstring result;
    result.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::pair<std::wstring, std::wstring>* match = nullptr;
        for (const auto& entry : entries) {
            if (entry.first[0] == text[pos] && text.compare(pos, entry.first.size(), entry.first) == 0) {
                match = &entry;
                break;
            }
        }
        if (match) {
            result += match->second;
            pos += match->first.size();
        } else {
            result.push_back(text[pos]);
            ++pos;
        }
    }
    return result;
}

void setLanguageCode(const wxString& code) {
    currentLanguageCode() = code.ToStdWstring();
}

wxString getLanguageString(const wxString& key) {
    return wxString(findLanguageText(languageTable(), currentLanguageCode(), key.ToStdWstring()));
}

wxString translateLanguageKeys(const wxString& text) {
    return wxString(replaceLanguageKeys(languageTable(), currentLanguageCode(), text.ToStdWstring()));
}
