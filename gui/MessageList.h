// The message list: one small window that collects the messages posted as
// DisplayCoalescableMessageBox (one line each, with an error, warning or
// information icon), so that a burst of messages does not stack up modal
// boxes.  Loaded from the layout's "ListMsgBox" at the first message, shown
// and raised when a message arrives while it is hidden, emptied and hidden
// by its OK button or by a close request (the same as OK).  The list keeps
// at most kMaxLines lines; older ones give way.  Owned by the main window's
// controller; main thread only.
#pragma once

#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/string.h>
#include <wx/weakref.h>

class MessageList {
public:
    static constexpr int kMaxLines = 500;

    MessageList() = default;
    ~MessageList();
    MessageList(const MessageList&) = delete;
    MessageList& operator=(const MessageList&) = delete;

    // Appends one line; loads the dialog (parent: the main frame) at the
    // first call.
    void add(wxWindow* parent, const wxString& text, long style);
    // Empties and hides the list (the OK button).
    void dismiss();

    bool isLoaded() const { return dialog_ != nullptr; }
    bool isShown() const { return dialog_ && dialog_->IsShown(); }
    int lineCount() const { return count_; }
    wxDialog* dialog() const { return dialog_; }
    wxListCtrl* list() const { return list_; }

    // Image index of a message style: 0 error, 1 warning, 2 information.
    static int imageFor(long style);

private:
    bool load(wxWindow* parent);
    void onOk(wxCommandEvent& event);
    void onClose(wxCloseEvent& event);

    // Created at the first message; a child of the main frame, so it may
    // also go with the frame.
    wxWeakRef<wxDialog> dialog_;
    wxListCtrl* list_ = nullptr;
    bool showPending_ = false;
    int count_ = 0;
};
