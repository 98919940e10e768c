#include "gui/ManageIgnoresDialogController.h"

#include <wx/button.h>

#include "core/payloads/AddressConnIdStringPayload.h"
#include "gui/DialogSupport.h"

ManageIgnoresDialogController::ManageIgnoresDialogController(wxWindow* parent_, int connectionId_)
    : parent(parent_), connectionId(connectionId_) {
    if (!loadLayoutDialog(dialog, parent, "manageIgnoresDialog")) return;
    listBox = findControl<wxListBox>(dialog, "listBox");
    if (!listBox) return;
    if (auto* button = findControl<wxButton>(dialog, "wxID_OK"))
        button->Bind(wxEVT_BUTTON, &ManageIgnoresDialogController::onClose, this);
    if (auto* button = findControl<wxButton>(dialog, "delButton"))
        button->Bind(wxEVT_BUTTON, &ManageIgnoresDialogController::onUnignore, this);
    dialog.Bind(wxEVT_CLOSE_WINDOW, &ManageIgnoresDialogController::onCloseWindow, this);
    // Bound before the request is posted, so the answer cannot arrive unheard.
    answer_.add(ThreadEventId::ListIgnoredDevicesAck, &ManageIgnoresDialogController::onListAnswer);
    postThreadEvent(ThreadEventId::ListIgnoredDevices,
                    AddressConnIdStringPayload(0, static_cast<uint16_t>(connectionId), wxString()));

    listBox->SetMinSize(wxSize(350, 100));
    dialog.Fit();
    dialog.CentreOnScreen(wxBOTH);
    dialog.ShowModal();
    // A late answer must not reach the list once the modal loop has ended.
    answer_.clear();
}

ManageIgnoresDialogController::~ManageIgnoresDialogController() { answer_.clear(); }

bool ManageIgnoresDialogController::entryToRow(const wxString& entry, wxString& row) {
    // The '\0' switches off wxSplit's escape character, so a backslash in a serial number stays
    // ordinary text.
    const wxArrayString fields = wxSplit(entry, '/', '\0');
    unsigned long vendor = 0, product = 0;
    if (fields.size() < 2 || !parseWholeHex(fields[0], vendor) || !parseWholeHex(fields[1], product))
        return false;
    const wxString serial = fields.size() > 2 ? fields[2] : wxString();
    // Ids are padded to four digits: "4b4/1005/ABC" shows 0x04b4, 0x1005 and ABC.
    row = wxString::Format("0x%04lx       0x%04lx       %s", vendor, product, serial);
    return true;
}

void ManageIgnoresDialogController::onListAnswer(wxThreadEvent& event) {
    event.Skip();
    if (event.GetInt() != connectionId) return;
    listBox->Clear();
    rawEntries_.clear();
    for (const wxString& entry : splitKeepingEmpty(event.GetString(), ',')) {
        wxString row;
        // An unreadable entry is left out of both the list and rawEntries_, which keeps their
        // indexes equal.
        if (!entryToRow(entry, row)) continue;
        listBox->Append(row);
        rawEntries_.push_back(entry);
    }
}

void ManageIgnoresDialogController::onUnignore(wxCommandEvent&) {
    const int row = listBox->GetSelection();
    // Without a selected row the user gets a message and nothing is sent.
    if (row == wxNOT_FOUND || static_cast<size_t>(row) >= rawEntries_.size()) {
        postSelectFirstMessage("SELECT_FROM_LIST_BEFORE_DELETE_ERROR_MSG");
        return;
    }
    // The raw text is sent because the row's text has been reformatted. It must be read before the
    // erase below.
    postThreadEvent(ThreadEventId::UnignoreDevice,
                    AddressConnIdStringPayload(0, static_cast<uint16_t>(connectionId), rawEntries_[row]));
    listBox->Delete(row);
    rawEntries_.erase(rawEntries_.begin() + row);
}

void ManageIgnoresDialogController::onClose(wxCommandEvent&) {
    answer_.clear();
    dialog.EndModal(wxID_OK);
}

void ManageIgnoresDialogController::onCloseWindow(wxCloseEvent& event) {
    answer_.clear();
    // Skip hands the event on to the dialog's own close handling, which ends the modal loop.
    event.Skip();
}
