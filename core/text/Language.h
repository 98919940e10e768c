// The language table and the look-up of user-facing texts.
//
// The embedded "language.txt" holds seven sections (EN-US, ZH-CN, FR-FR,
// RU-RU, DE-DE, IT-IT, ES-AR): a line with the section's code, one line per
// key ("KEY<tabs>=text"), then an empty line.  Texts are looked up in the
// section of the current language only; until start-up sets the language
// the code is empty, and an empty code finds the first section (EN-US).
//
// The table never changes after static initialisation and the code is set
// once during start-up, before any worker thread exists, so the look-ups take
// no lock.
#pragma once

#include <string>

#include <wx/string.h>

// Makes code the current language ("EN-US", "ZH-CN", ...), unchanged: no case
// folding and no check against the known codes.  Only during start-up.
void setLanguageCode(const wxString& code);

// The current language's text for key, with every backslash-n turned into a
// line break (other backslash pairs, such as the column separators "\t" of
// MANAGE_IGNORES_COLUMN_HEADINGS, stay as they are).  Returns key itself when
// the current section has no text for it, so any text that is no key (a hub
// message, say) comes back unchanged.  Any thread.
wxString getLanguageString(const wxString& key);

// A copy of a layout text in which every key of the current section is
// replaced by its text (trimmed, backslash pairs left alone).  Longer keys
// are replaced first, whatever the table order, so a key that lies inside a
// longer key never breaks the longer one up; inserted texts are not searched
// again.
wxString translateLanguageKeys(const wxString& text);

// The two searches above over a given table and code; the functions above
// use the embedded table and the current code.
std::wstring findLanguageText(const std::wstring& table, const std::wstring& code,
                              const std::wstring& key);
std::wstring replaceLanguageKeys(const std::wstring& table, const std::wstring& code,
                                 const std::wstring& text);
