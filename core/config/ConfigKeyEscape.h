// Hub names, serials and network interface names become parts of
// configuration keys ("/AutoShare/<hub>.<product>.<vendor>", "/Events/...").
// They come from the network, so they are escaped before they are joined into
// a key: a "/" would open a new group and a part that is "." or ".." would
// move to another group.
//
// The escape is percent-style and reversible:
//   - ASCII letters and digits, ".", "_", "|" and "-" stay as they are, so
//     keys of ordinary hub names are the same as in older files; characters
//     from U+00A0 upwards (letters of other scripts) stay as well.
//   - every other character (the path separator "/", "%" itself, blanks,
//     control characters, "=", "[", "]", "\" and the rest of ASCII
//     punctuation, U+0080..U+009F) becomes "%" and two upper-case hex digits
//     per byte of its UTF-8 form: "a/b" -> "a%2Fb", "%" -> "%25".
//   - a part that is exactly "." or that contains ".." has every "." written
//     as "%2E": ".." -> "%2E%2E", "../x" -> "%2E%2E%2Fx".
//   - the empty part is written as a lone "%" (which no other text produces),
//     so that a key never ends at its group's separator.
#pragma once

#include <wx/string.h>

wxString escapeConfigKeyPart(const wxString& part);

// The reverse of escapeConfigKeyPart.  A "%" not followed by two hex digits
// (other than the lone "%" of the empty part) is kept as it is.
wxString unescapeConfigKeyPart(const wxString& escaped);
