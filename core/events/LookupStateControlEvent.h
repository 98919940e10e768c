// The payload of LookupStateControl: a command for one lookup service, by
// its short name, or for every service ("").
#pragma once

#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

class LookupStateControlEvent : public wxObject {
public:
    enum Command : int32_t { Start = 0, Stop = 1, Refresh = 2 };

    LookupStateControlEvent() = default;
    LookupStateControlEvent(const wxString& serviceName_, int32_t command_)
        : serviceName(serviceName_.Clone()), command(command_) {}
    LookupStateControlEvent(const LookupStateControlEvent& other)
        : wxObject(), serviceName(other.serviceName.Clone()), command(other.command) {}
    LookupStateControlEvent& operator=(const LookupStateControlEvent& other) {
        serviceName = other.serviceName.Clone();
        command = other.command;
        return *this;
    }
    ~LookupStateControlEvent() override = default;

    // The service meant; "" = every service.
    wxString serviceName;
    int32_t command = Start;
};
