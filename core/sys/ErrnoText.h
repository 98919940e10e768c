// The system's text for an error number, safe to call from any thread, and
// the number as the log lines print it (%lu).
#pragma once

#include <cerrno>
#include <string>

#include <wx/string.h>

std::string errnoString(int err = errno);
inline wxString errnoText(int err = errno) { return wxString::FromUTF8(errnoString(err).c_str()); }
inline unsigned long errnoNumber(int err = errno) { return static_cast<unsigned long>(err); }
