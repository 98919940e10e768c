// One log record for the System Messages window, carried by LogItemAdded.
// The record information (source place, time, extra data) is a copy of the
// toolkit's, so the event owns everything it carries.
#pragma once

#include <wx/log.h>
#include <wx/object.h>
#include <wx/string.h>

class LogItemEvent : public wxObject {
public:
    LogItemEvent() = default;
    LogItemEvent(wxLogLevel level_, const wxString& text_, const wxLogRecordInfo& info_)
        : level(level_), text(text_), info(info_) {}
    LogItemEvent(const LogItemEvent&) = default;
    LogItemEvent& operator=(const LogItemEvent&) = default;
    ~LogItemEvent() override = default;

    wxLogLevel level = wxLOG_Info;
    wxString text;
    wxLogRecordInfo info;
};
