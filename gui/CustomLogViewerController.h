// The System Messages window: the program's log, one line per record, when
// the log goes to memory.  Made hidden with the main window and owned by it;
// shown by ShowSystemMessages and by every warning or error record; closing
// it only hides it.  Main thread only.
//
// Records arrive as LogItemAdded events, one per record, so a busy program
// can send thousands in a burst.  Lines are therefore gathered and appended
// to the text control in batches (at once for a warning or an error, else
// within a fraction of a second), and the control keeps only the newest
// MaxLines lines, so the window stays responsive however much is logged.
#pragma once

#include <deque>

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "core/events/EventBindings.h"

class LogItemEvent;

class CustomLogViewerController : public wxEvtHandler {
public:
    static constexpr size_t MaxLines = 5000;
    // Pending lines are appended at the latest after this many milliseconds.
    static constexpr int BatchDelayMs = 100;

    // logTarget: where the log goes instead of memory ("" when it goes here).
    CustomLogViewerController(wxWindow* parent, const wxString& logTarget);
    ~CustomLogViewerController() override;

    // Unbinds the thread-event handlers (the main window's stop).
    void unbindEvents();
    // Shows, de-iconises and raises the window, then scrolls to the end.
    void showSystemMessages();

    // One record as the window shows it: date, time, level tag, message.
    static wxString formatLine(const LogItemEvent& item);

    wxDialog& window() { return dialog; }
    // Appends the lines still waiting for the next batch.
    void flushPendingLines();
    size_t lineCount() const { return shownLineLengths_.size() + pendingLines_.size(); }

private:
    void handleLogItemAdded(wxThreadEvent& event);
    void handleLogCleared(wxThreadEvent& event);
    void handleShowSystemMessages(wxThreadEvent& event);
    void handleScrollLogToEnd(wxThreadEvent& event);
    void onBatchTimer(wxTimerEvent& event);
    void onClear(wxCommandEvent& event);
    void onCopy(wxCommandEvent& event);
    void onClose(wxCommandEvent& event);
    void onCloseWindow(wxCloseEvent& event);
    void appendLine(const wxString& line);
    void dropOldestLines();

    wxDialog dialog;
    wxTextCtrl* logText_ = nullptr;
    EventBindings<CustomLogViewerController> bindings_{this};
    wxTimer batchTimer_;
    std::deque<wxString> pendingLines_;
    // Character count of each line shown, oldest first.
    std::deque<size_t> shownLineLengths_;
};
