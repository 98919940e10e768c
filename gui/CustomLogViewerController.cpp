/*
 * Turns log events into lines of a text control through a waiting queue. A record is formatted and
 * queued, then flushed either at once by showing the window or later by a one-shot timer. Flushing
 * also records each line's length, which is how old text is later cut from the front of the
 * control. Clearing, showing and scrolling likewise arrive as thread events bound in the
 * constructor.
 */
#include "gui/CustomLogViewerController.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/datetime.h>

#include "core/log/CustomLog.h"
#include "gui/DialogSupport.h"
#include "core/text/Language.h"
#include "core/events/LogItemEvent.h"
#include "core/events/MessageBoxEvent.h"

CustomLogViewerController::CustomLogViewerController(wxWindow* parent, const wxString& logTarget)
    : batchTimer_(this) {
    // On failure logText_ stays null and no event is bound, so records never reach this window.
    if (!loadLayoutDialog(dialog, parent, "customLogViewer")) return;
    logText_ = findControl<wxTextCtrl>(dialog, "logTextCtrl");
    if (!logTarget.empty() && logText_) {
        wxString note = getLanguageString("LOG_REDIRECTED_MSG");
        note.Replace("%s", logTarget);
        appendLine(note);
    }
    bindings_.add(ThreadEventId::LogItemAdded, &CustomLogViewerController::handleLogItemAdded);
    bindings_.add(ThreadEventId::LogCleared, &CustomLogViewerController::handleLogCleared);
    bindings_.add(ThreadEventId::ShowSystemMessages, &CustomLogViewerController::handleShowSystemMessages);
    bindings_.add(ThreadEventId::ScrollLogToEnd, &CustomLogViewerController::handleScrollLogToEnd);
    Bind(wxEVT_TIMER, &CustomLogViewerController::onBatchTimer, this);
    if (auto* button = findControl<wxButton>(dialog, "clearButton"))
        button->Bind(wxEVT_BUTTON, &CustomLogViewerController::onClear, this);
    if (auto* button = findControl<wxButton>(dialog, "copyButton"))
        button->Bind(wxEVT_BUTTON, &CustomLogViewerController::onCopy, this);
    if (auto* button = findControl<wxButton>(dialog, "closeButton")) {
        button->Bind(wxEVT_BUTTON, &CustomLogViewerController::onClose, this);
        // Escape closes the window as it closes the other dialogs: it
        // presses "Close" (the window has no Cancel button of its own).
        dialog.SetEscapeId(button->GetId());
    }
    dialog.Bind(wxEVT_CLOSE_WINDOW, &CustomLogViewerController::onCloseWindow, this);

    dialog.SetSize(550, 250);
    if (parent) {
        const wxRect frame = parent->GetRect();
        dialog.Move(frame.x + frame.width / 2, frame.y - 30);
    }
}

CustomLogViewerController::~CustomLogViewerController() {
    batchTimer_.Stop();
    unbindEvents();
}

void CustomLogViewerController::unbindEvents() { bindings_.clear(); }

void CustomLogViewerController::showSystemMessages() {
    // Flushed before Show so the window opens with its waiting lines. The scroll is posted instead
    // of done here, so it runs from the event loop after this handler has returned.
    flushPendingLines();
    dialog.Show();
    if (dialog.IsIconized()) dialog.Iconize(false);
    dialog.Raise();
    dialog.SetFocus();
    postThreadEvent(ThreadEventId::ScrollLogToEnd);
}

wxString CustomLogViewerController::formatLine(const LogItemEvent& item) {
    const wxDateTime when(static_cast<time_t>(item.info.timestamp));
    return wxString::Format("%s %s%s\n", when.Format("%Y-%m-%d %H:%M:%S"), CustomLog::levelTag(item.level),
                            item.text);
}

void CustomLogViewerController::handleLogItemAdded(wxThreadEvent& event) {
    const auto* item = takePayload<LogItemEvent>(event);
    if (!item || !logText_) return;
    pendingLines_.push_back(formatLine(*item));
    // Bounds the queue during a burst by discarding the oldest waiting line. dropOldestLines
    // relies on a batch never exceeding MaxLines.
    if (pendingLines_.size() > MaxLines) pendingLines_.pop_front();
    // wxWidgets numbers its log levels from most to least severe, so this takes in warnings,
    // errors and fatal errors.
    if (item->level <= wxLOG_Warning) {
        // A running timer is left alone, so the delay counts from the first waiting line and
        // steady logging cannot keep postponing the batch.
        showSystemMessages();
    } else if (!batchTimer_.IsRunning()) {
        batchTimer_.StartOnce(BatchDelayMs);
    }
}

// The lengths must go together with the text: stale ones would make a later removal cut the wrong
// characters.
void CustomLogViewerController::handleLogCleared(wxThreadEvent&) {
    pendingLines_.clear();
    shownLineLengths_.clear();
    if (logText_) logText_->Clear();
}

void CustomLogViewerController::handleShowSystemMessages(wxThreadEvent&) { showSystemMessages(); }

void CustomLogViewerController::handleScrollLogToEnd(wxThreadEvent&) {
    flushPendingLines();
    if (logText_) logText_->ShowPosition(logText_->GetLastPosition());
}

void CustomLogViewerController::onBatchTimer(wxTimerEvent&) { flushPendingLines(); }

void CustomLogViewerController::flushPendingLines() {
    // Whoever flushes first cancels the pending timer, which would otherwise fire for an empty
    // queue.
    batchTimer_.Stop();
    if (pendingLines_.empty() || !logText_) return;
    wxString batch;
    for (const wxString& line : pendingLines_) {
        batch += line;
        shownLineLengths_.push_back(line.length());
    }
    pendingLines_.clear();
    // The lengths already include the batch but the control does not yet. With 5500 lines shown
    // and 5000 waiting, 5500 are dropped, exactly the old text, so the removal never reaches into
    // lines still to be appended.
    dropOldestLines();
    logText_->AppendText(batch);
}

void CustomLogViewerController::appendLine(const wxString& line) {
    pendingLines_.push_back(line);
    flushPendingLines();
}

// Keeps the newest MaxLines lines: the oldest go in one removal, made only
// when a tenth more have gathered, so a steady stream does not remove a line
// per record.
void CustomLogViewerController::dropOldestLines() {
    // With MaxLines at 5000, 5500 lines are left as they are; the 5501st makes the 501 oldest go
    // at once.
    if (shownLineLengths_.size() <= MaxLines + MaxLines / 10) return;
    long dropChars = 0;
    while (shownLineLengths_.size() > MaxLines) {
        dropChars += static_cast<long>(shownLineLengths_.front());
        shownLineLengths_.pop_front();
    }
    logText_->Remove(0, dropChars);
}

// Requests the clearing only; the window's own lines go in handleLogCleared when LogCleared
// arrives.
void CustomLogViewerController::onClear(wxCommandEvent&) { postThreadEvent(ThreadEventId::ClearLog); }

void CustomLogViewerController::onCopy(wxCommandEvent&) {
    flushPendingLines();
    if (!logText_) return;
    wxClipboardLocker locker;
    if (!locker) {
        MessageBoxEvent("Failed to open the clipboard", kMessageBoxStyleError)
            .post(ThreadEventId::DisplaySingleMessageBox);
        return;
    }
    // The clipboard takes ownership of the data object, so it is not deleted here. Flush asks for
    // the text to stay available after the program exits.
    wxTheClipboard->SetData(new wxTextDataObject(logText_->GetValue()));
    wxTheClipboard->Flush();
}

void CustomLogViewerController::onClose(wxCommandEvent&) { dialog.Hide(); }

void CustomLogViewerController::onCloseWindow(wxCloseEvent& event) {
    // The event is not skipped, so the default close handling does not run; the hidden window goes
    // on collecting lines.
    if (event.CanVeto()) event.Veto();
    dialog.Hide();
}
