// Conversions between script strings (bytes) and toolkit text.
#pragma once

#include <string>

#include <wx/string.h>

#include "core/text/Helpers.h"

namespace qv::admin {

inline std::string utf8Of(const wxString& text) {
    const wxScopedCharBuffer b = text.utf8_str();
    return std::string(b.data(), b.length());
}

// A script string handed to the toolkit: UTF-8 up to its first zero byte,
// strict (empty when it is not UTF-8), so that every character it gives can
// be written out again.
inline wxString fromScript(const std::string& s) {
    const size_t end = s.find('\0');
    return fromUtf8Strict(s.data(), end == std::string::npos ? s.size() : end);
}

}  // namespace qv::admin
