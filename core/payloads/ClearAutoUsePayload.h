// Payload of ClearAutoUse: which auto-use entries to delete ("*": all).
#pragma once

#include <wx/object.h>
#include <wx/string.h>

class ClearAutoUsePayload : public wxObject {
public:
    ClearAutoUsePayload() = default;
    explicit ClearAutoUsePayload(const wxString& pattern_) : pattern(pattern_.Clone()) {}
    ClearAutoUsePayload(const ClearAutoUsePayload& other) : wxObject(), pattern(other.pattern.Clone()) {}
    ClearAutoUsePayload& operator=(const ClearAutoUsePayload& other) {
        pattern = other.pattern.Clone();
        return *this;
    }

    wxString pattern;
};
