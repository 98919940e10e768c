// Reading the arguments of control commands: numbers, flags, configuration
// keys and hub addresses, the same way for every command.
#pragma once

#include <wx/string.h>

namespace ipctext {

// The leading decimal number of a text as strtol reads it in base 10
// (leading blanks and a sign allowed, reading stops at the first other
// character); 0 when there is no digit.  Saturates at the range of long.
long leadingDecimal(const wxString& text);

// The same, kept to a signed 32-bit value (saturating).
int leadingDecimal32(const wxString& text);

// A flag argument: "TRUE" in any case, or exactly "1".
bool isFlagTrue(const wxString& text);

// A configuration key a local client may name: an absolute path ("/Group/Key")
// whose parts are not empty, not "." or "..", and hold no control character,
// "\", "=", "[" or "]".  Anything else could reach past the entry it names.
bool isConfinedConfigKey(const wxString& key);

// A bare IPv6 address ("::1", more than one ":" and no brackets) in brackets;
// any other host text unchanged.
wxString bracketBareIPv6(const wxString& host);

// "on" or "off".
inline const char* onOff(bool on) { return on ? "on" : "off"; }

}  // namespace ipctext
