// A message for the user, carried by DisplaySingleMessageBox (one modal box)
// and DisplayCoalescableMessageBox (one line of the message list).  In
// console mode the console controller writes the text to the log instead.
// The text is already translated by the poster and may hold line breaks.
#pragma once

#include <wx/object.h>
#include <wx/string.h>

#include "core/events/ThreadEventId.h"

// The toolkit's message-box flags as this program uses them.
constexpr long kMessageBoxStyleError = 0x204;        // error icon, OK button
constexpr long kMessageBoxStyleWarning = 0x104;      // warning icon, OK button
constexpr long kMessageBoxStyleInformation = 0x804;  // information icon, OK button
// Information shown centred (context-menu actions).
constexpr long kMessageBoxStyleInformationCentred = 0x805;

class MessageBoxEvent : public wxObject {
public:
    MessageBoxEvent() = default;
    MessageBoxEvent(const wxString& text_, long style_) : text(text_), style(style_) {}
    MessageBoxEvent(const MessageBoxEvent&) = default;
    MessageBoxEvent& operator=(const MessageBoxEvent&) = default;
    ~MessageBoxEvent() override = default;

    // Queues a copy as thread event id (27 or 28); false without a target.
    bool post(ThreadEventId id) const;

    wxString text;
    long style = kMessageBoxStyleError;
};
