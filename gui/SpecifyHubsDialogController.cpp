#include "gui/SpecifyHubsDialogController.h"

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>

#include "core/Application.h"
#include "core/config/ConfigKeys.h"
#include "gui/DialogSupport.h"
#include "core/text/Helpers.h"
#include "core/payloads/HostPortPayload.h"
#include "core/text/Language.h"
#include "core/events/MessageBoxEvent.h"
#include "core/text/ProductInfo.h"
#include "core/payloads/StringPayload.h"
#include "core/events/ThreadEvents.h"

wxString SpecifyHubsDialogController::exampleEntry() {
    return wxString::Format("hub.example.com:%u", static_cast<unsigned>(DefaultHubPort));
}

SpecifyHubsDialogController::SpecifyHubsDialogController(wxWindow* parent_, Application* application)
    : parent(parent_) {
    if (!loadLayoutDialog(dialog, parent, "specifyHubsDialog")) return;
    listBox = findControl<wxListBox>(dialog, "listBox");
    reverseCheckBox = findControl<wxCheckBox>(dialog, "reverseCheckBox");
    sslReverseCheckBox = findControl<wxCheckBox>(dialog, "sslReverseCheckBox");
    if (!listBox) return;
    if (auto* button = findControl<wxButton>(dialog, "addButton"))
        button->Bind(wxEVT_BUTTON, &SpecifyHubsDialogController::onAdd, this);
    if (auto* button = findControl<wxButton>(dialog, "delButton"))
        button->Bind(wxEVT_BUTTON, &SpecifyHubsDialogController::onRemove, this);
    if (reverseCheckBox)
        reverseCheckBox->Bind(wxEVT_CHECKBOX,
                              [](wxCommandEvent&) { postThreadEvent(ThreadEventId::ToggleReverseLookup); });
    if (sslReverseCheckBox)
        sslReverseCheckBox->Bind(wxEVT_CHECKBOX,
                                 [](wxCommandEvent&) { postThreadEvent(ThreadEventId::ToggleSSLReverseLookup); });
    dialog.Bind(wxEVT_CHAR_HOOK, &SpecifyHubsDialogController::onKey, this);

    if (application) {
        const wxString stored =
            application->config().configGetString(configkeys::ManualHubs, configkeys::ManualHubsDefault);
        const wxArrayString entries = splitKeepingEmpty(stored, ',');
        if (!entries.empty()) listBox->Append(entries);
        if (reverseCheckBox)
            reverseCheckBox->SetValue(
                application->config().configGetBool(configkeys::ReverseLookup, configkeys::ReverseLookupDefault));
        if (sslReverseCheckBox)
            sslReverseCheckBox->SetValue(
                application->config().configGetBool(configkeys::SSLReverseLookup, configkeys::SSLReverseLookupDefault));
    }
    // The list starts at its least size: the toolkit lays the notebook's
    // page out once before the dialog's sizers run, and a list smaller
    // than its scroll bars asks it for a negative size.
    listBox->SetMinSize(wxSize(320, 100));
    listBox->SetSize(wxSize(320, 100));
    dialog.Fit();
    dialog.Centre(wxBOTH);
    dialog.ShowModal();
}

SpecifyHubsDialogController::~SpecifyHubsDialogController() = default;

// Ignores case, so "HUB:17625" finds "hub:17625"; returns the first matching row.
int SpecifyHubsDialogController::findEntry(const wxString& text) const {
    for (unsigned i = 0; i < listBox->GetCount(); ++i)
        if (listBox->GetString(i).IsSameAs(text, false)) return static_cast<int>(i);
    return wxNOT_FOUND;
}

void SpecifyHubsDialogController::addEntry(const wxString& text) {
    if (findEntry(text) == wxNOT_FOUND) listBox->Append(text);
}

wxString SpecifyHubsDialogController::entryProblem(const wxString& entry) {
    wxString host;
    int port = 0;
    switch (checkHostPort(entry, host, port, DefaultHubPort)) {
    case HostPortProblem::None:
        return wxString();
    case HostPortProblem::NoHost:
        if (wxString(entry).Trim(true).Trim(false).empty()) return "No hub was entered.";
        return wxString::Format("\"%s\" names no hub: give its host name or address before the colon.", entry);
    case HostPortProblem::BadPort:
        break;
    }
    return wxString::Format("The port in \"%s\" is not a number from 1 to 65535.", entry);
}

// The prompt starts from an example entry.  An entry that names no hub is
// refused with a box that says what is wrong, and the prompt comes back
// holding the typed text, so that it can be put right.
void SpecifyHubsDialogController::onAdd(wxCommandEvent&) {
    const wxString start = exampleEntry();
    wxString initial = start;
    for (;;) {
        wxTextEntryDialog prompt(&dialog, getLanguageString("GET_HUB_TO_ADD"), kProductTitle, initial,
                                 wxOK | wxCANCEL);
        prompt.Fit();
        const bool ok = prompt.ShowModal() == wxID_OK;
        const wxString value = prompt.GetValue();
        if (value == start || !ok) return;
        if (isFinderAddressText(value)) {
            addEntry(value);
            postThreadEvent(ThreadEventId::AddVantorelHub, StringPayload(value));
            return;
        }
        wxString host;
        int port = 0;
        if (splitHostPortStrict(value, host, port, DefaultHubPort)) {
            addEntry(wxString::Format("%s:%d", host, port));
            postThreadEvent(ThreadEventId::AddManualHub, HostPortPayload(host, port));
            return;
        }
        wxMessageBox(entryProblem(value), kProductTitle, kMessageBoxStyleError, &dialog);
        initial = value;
    }
}

void SpecifyHubsDialogController::onRemove(wxCommandEvent&) { removeSelected(); }

void SpecifyHubsDialogController::onKey(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_DELETE) {
        removeSelected();
        return;
    }
    event.Skip();
}

void SpecifyHubsDialogController::removeSelected() {
    wxArrayInt selected;
    if (listBox->GetSelections(selected) == 0) {
        postSelectFirstMessage("PLEASE_SELECT_BEFORE_DELETE");
        return;
    }
    wxArrayString texts;
    // The texts are collected before anything is deleted because rows move up: with rows 1 and 3
    // selected, deleting row 1 turns row 3 into row 2. For the same reason each text is looked up
    // again just before its deletion.
    for (int index : selected) texts.Add(listBox->GetString(index));
    for (const wxString& text : texts) {
        if (isFinderAddressText(text)) {
            postThreadEvent(ThreadEventId::RemoveVantorelHub, StringPayload(text));
        } else {
            // The search runs from the end, so a host with colons of its own stays whole:
            // "fe80::1:17625" gives the host "fe80::1" and the port text "17625".
            const int colon = text.Find(':', true);
            const wxString host = colon == wxNOT_FOUND ? text : text.Left(colon);
            const long port = colon == wxNOT_FOUND ? leadingNumber(text) : leadingNumber(text.Mid(colon + 1));
            postThreadEvent(ThreadEventId::RemoveManualHub, HostPortPayload(host, static_cast<int32_t>(port)));
        }
        const int at = findEntry(text);
        if (at != wxNOT_FOUND) listBox->Delete(at);
    }
}
