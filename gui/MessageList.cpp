#include "gui/MessageList.h"

#include <wx/imaglist.h>
#include <wx/log.h>
#include <wx/xrc/xmlres.h>

#include "core/text/ProductInfo.h"
#include "gui/UserInterface.h"

namespace {
// The order fixes the image indexes 0, 1 and 2 that imageFor() returns.
constexpr const char* kIcons[] = {"sign-error-icon.png", "sign-warning-icon.png", "sign-info-icon.png"};
constexpr long kErrorFlag = 0x200;
constexpr long kWarningFlag = 0x100;
}  // namespace

MessageList::~MessageList() {
    // The weak reference reads null once the frame has destroyed the dialog, and then there is
    // nothing to unbind.
    if (!dialog_) return;
    dialog_->Unbind(wxEVT_BUTTON, &MessageList::onOk, this, XRCID("okButton"));
    dialog_->Unbind(wxEVT_CLOSE_WINDOW, &MessageList::onClose, this);
    dialog_->Destroy();
}

int MessageList::imageFor(long style) {
    // Error is tested first, so a style with both bits, 0x300, gets image 0.
    if (style & kErrorFlag) return 0;
    if (style & kWarningFlag) return 1;
    return 2;
}

bool MessageList::load(wxWindow* parent) {
    wxDialog* dialog = wxXmlResource::Get()->LoadDialog(parent, "ListMsgBox");
    wxListCtrl* list = dialog ? XRCCTRL(*dialog, "mainListCtrl", wxListCtrl) : nullptr;
    // dialog_ is still null here, so the next add() tries to load again.
    if (!list) {
        wxLogError("The message list window could not be loaded");
        if (dialog) dialog->Destroy();
        return false;
    }
    dialog_ = dialog;
    list_ = list;
    dialog_->SetTitle(kProductTitle);
    dialog_->Bind(wxEVT_BUTTON, &MessageList::onOk, this, XRCID("okButton"));
    dialog_->Bind(wxEVT_CLOSE_WINDOW, &MessageList::onClose, this);
    list_->SetBackgroundColour(dialog_->GetBackgroundColour());
    list_->InsertColumn(0, "Message", wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE);
    dialog_->SetSize(550, 80);
    dialog_->Centre(wxBOTH);
    auto* images = new wxImageList(24, 24, true, 3);
    for (const char* name : kIcons) images->Add(embeddedBitmap(name));
    // AssignImageList() passes ownership to the list control, so the images are not deleted here.
    list_->AssignImageList(images, wxIMAGE_LIST_SMALL);
    showPending_ = true;
    return true;
}

void MessageList::add(wxWindow* parent, const wxString& text, long style) {
    if (!dialog_ && !load(parent)) return;
    // With 500 rows the oldest goes, count_ drops to 499 and the new row lands at index 499, the
    // end.
    if (count_ >= kMaxLines) {
        list_->DeleteItem(0);
        --count_;
    }
    list_->InsertItem(count_, text, imageFor(style));
    ++count_;
    list_->SetColumnWidth(0, wxLIST_AUTOSIZE);
    list_->Refresh();
    list_->SetFocus();
    if (showPending_) {
        showPending_ = false;
        dialog_->Show();
        dialog_->Raise();
    }
}

void MessageList::dismiss() {
    if (!dialog_) return;
    list_->DeleteAllItems();
    count_ = 0;
    dialog_->Hide();
    showPending_ = true;
}

void MessageList::onOk(wxCommandEvent&) { dismiss(); }

// A close request (the window manager's close button) is taken as OK.
void MessageList::onClose(wxCloseEvent& event) {
    // The veto keeps the dialog alive, so that it is only hidden and can be shown again.
    if (event.CanVeto()) event.Veto();
    dismiss();
}
