// Small text helpers shared by the hub layer, the control channel and the
// dialogs: host and port texts, hub-finder addresses, hub version texts and
// the identity this client gives itself towards a hub.  None of them keeps
// state or takes a lock.
#pragma once

#include <wx/string.h>

// Splits a "host:port" text.  White space around the text is removed.  A
// bracketed IPv6 address keeps its brackets ("[fe80::1]:17625"); a bare IPv6
// address (more than one ":") and a text without ":" are all host and get
// defaultPort.  The port is the value of the leading digits of the text after
// the ":" (a sign and leading blanks accepted, trailing characters ignored),
// 0 when there are none or when the number does not fit a 32-bit int.  The
// range 1..65535 is not tested: use splitHostPortStrict for user input.
void splitHostPort(const wxString& text, wxString& host, int& port, int defaultPort);

// The same split, for texts typed by a user or sent on the control channel:
// false (host and port untouched) when the host part is empty or a port part
// is present but is not all decimal digits in 1..65535.
bool splitHostPortStrict(const wxString& text, wxString& host, int& port, int defaultPort);

// What splitHostPortStrict found wrong with a text, for telling the user.
enum class HostPortProblem { None, NoHost, BadPort };
HostPortProblem checkHostPort(const wxString& text, wxString& host, int& port, int defaultPort);

// True for the text form of a hub-finder service address: 21 to 29
// characters, no ":" and no ".", exactly one "-".
bool isFinderAddressText(const wxString& text);

// True when version a ("4.1.9") is lower than version b.  Major is the text
// before the first ".", minor the text between the first and the last "."
// (the text after the only "." or the whole text when there are fewer than
// two), revision the text after the last "."; each part counts by its leading
// digits, as a number.
bool isVersionLower(const wxString& a, const wxString& b);

// "android" on Android; otherwise "<name> (<login>)", both SUDO_USER when it
// is set and not empty, else the user's full name and login name.
wxString getClientIdentity();

// True when the bytes are UTF-8 in its strict form: no overlong forms, no
// surrogates (U+D800..U+DFFF), nothing above U+10FFFF, no cut sequences.
// (The toolkit's own decoder lets some of these through, and the characters
// it makes of them cannot be encoded again.)
bool isValidUtf8(const char* bytes, size_t size);

// The bytes decoded as strict UTF-8; empty when they are not valid UTF-8.
wxString fromUtf8Strict(const char* bytes, size_t size);

// Text that came from a hub: strict UTF-8 when it is valid UTF-8, otherwise
// one character per byte (ISO-8859-1), so that no byte is ever lost.
wxString textFromHubBytes(const char* bytes, size_t size);
