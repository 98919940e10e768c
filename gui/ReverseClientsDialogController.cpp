#include "gui/ReverseClientsDialogController.h"

#include <wx/button.h>
#include <wx/textdlg.h>

#include "gui/DialogSupport.h"
#include "core/text/Helpers.h"
#include "core/text/Language.h"
#include "core/payloads/ListReverseClientsAckPayload.h"
#include "core/text/ProductInfo.h"
#include "core/payloads/ReversePayload.h"
#include "core/payloads/StringPayload.h"

ReverseClientsDialogController::ReverseClientsDialogController(wxWindow* parent_, bool secure_,
                                                               const wxString& serverSerial_)
    : parent(parent_), serverSerial(serverSerial_), secure(secure_) {
    // Without the layout or its list box the constructor returns early and no dialog runs.
    if (!loadLayoutDialog(dialog, parent, "reverseClientsDialog")) return;
    listBox = findControl<wxListBox>(dialog, "listBox");
    if (!listBox) return;
    if (auto* button = findControl<wxButton>(dialog, "wxID_OK"))
        button->Bind(wxEVT_BUTTON, &ReverseClientsDialogController::onClose, this);
    if (auto* button = findControl<wxButton>(dialog, "addButton"))
        button->Bind(wxEVT_BUTTON, &ReverseClientsDialogController::onAdd, this);
    if (auto* button = findControl<wxButton>(dialog, "delButton"))
        button->Bind(wxEVT_BUTTON, &ReverseClientsDialogController::onRemove, this);
    dialog.Bind(wxEVT_CLOSE_WINDOW, &ReverseClientsDialogController::onCloseWindow, this);
    // Bound before the request is posted, so the answer cannot arrive unheard.
    answer_.add(ThreadEventId::ListReverseClientsAck, &ReverseClientsDialogController::onListAnswer);
    postThreadEvent(ThreadEventId::ListReverseClients, StringPayload(serverSerial));

    dialog.SetSize(450, 400);
    dialog.CentreOnScreen(wxBOTH);
    dialog.Show();
    if (dialog.IsIconized()) dialog.Iconize(false);
    dialog.Raise();
    dialog.SetFocus();
    dialog.ShowModal();
    answer_.clear();
}

ReverseClientsDialogController::~ReverseClientsDialogController() { answer_.clear(); }

void ReverseClientsDialogController::onListAnswer(wxThreadEvent& event) {
    // Skip() lets other handlers of the same event see it too.
    event.Skip();
    const auto* answer = takePayload<ListReverseClientsAckPayload>(event);
    if (!answer || answer->serverSerial != serverSerial) return;
    listBox->Clear();
    const wxArrayString rows = splitKeepingEmpty(answer->clients, ',');
    // An answer without rows leaves the list cleared.
    if (!rows.empty()) listBox->Append(rows);
}

void ReverseClientsDialogController::onAdd(wxCommandEvent&) {
    wxTextEntryDialog prompt(&dialog, getLanguageString("ASK_FOR_REVERSE_CLIENT"), kProductTitle,
                             AddressPlaceholder, wxOK | wxCANCEL);
    // wxTextEntryDialog takes over the typed text only on OK. After Cancel, GetValue() still
    // returns the starting text, which the next test turns away.
    prompt.ShowModal();
    const wxString text = prompt.GetValue();
    if (text == AddressPlaceholder) return;
    wxString host;
    int port = 0;
    // The last argument is the default port: 17624 for a secure hub, 17627 for a plain one.
    splitHostPort(text, host, port, secure ? DefaultSecurePort : DefaultPlainPort);
    listBox->Append(wxString::Format("%s:%d", host, port));
    postThreadEvent(ThreadEventId::AddReverseClient,
                    ReversePayload(serverSerial, host, static_cast<uint32_t>(port)));
}

void ReverseClientsDialogController::onRemove(wxCommandEvent&) {
    const int row = listBox->GetSelection();
    if (row == wxNOT_FOUND) {
        postSelectFirstMessage("SELECT_FROM_LIST_BEFORE_DELETE_ERROR_MSG");
        return;
    }
    const wxString text = listBox->GetString(row);
    // Searches from the right, so only the last colon separates the port: "a:b:17627" gives host
    // "a:b" and port 17627.
    const int colon = text.Find(':', true);
    const wxString host = colon == wxNOT_FOUND ? text : text.Left(colon);
    const long port = colon == wxNOT_FOUND ? 0 : leadingNumber(text.Mid(colon + 1));
    // A row without a colon sends port 0, and a negative number also becomes 0 before the unsigned
    // cast.
    postThreadEvent(ThreadEventId::RemoveReverseClient,
                    ReversePayload(serverSerial, host, static_cast<uint32_t>(port < 0 ? 0 : port)));
    listBox->Delete(row);
}

void ReverseClientsDialogController::onClose(wxCommandEvent&) {
    answer_.clear();
    dialog.EndModal(wxID_OK);
}

void ReverseClientsDialogController::onCloseWindow(wxCloseEvent& event) {
    answer_.clear();
    // Skip() passes the close on to wxDialog's own handling, after the binding is gone.
    event.Skip();
}
