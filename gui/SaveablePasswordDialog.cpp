#include "gui/SaveablePasswordDialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/xrc/xmlres.h>
#include <wx/checkbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "gui/DialogSupport.h"
#include "core/text/Helpers.h"

wxString SaveablePasswordDialog::refusedText() {
    return "The hub refused the password given for this device. Please try again.";
}

SaveablePasswordDialog::SaveablePasswordDialog(wxWindow* parent, const wxString& title, const wxString& hubVersion,
                                               bool userNameRequired, bool lastRefused) {
    if (!loadLayoutDialog(dialog, parent, "saveablePasswordDialog")) return;
    auto* userName = findControl<wxTextCtrl>(dialog, "usernameTextCtrl");
    auto* userLabel = findControl<wxStaticText>(dialog, "usernameLabel");
    auto* passwordText = findControl<wxTextCtrl>(dialog, "passwordTextCtrl");
    auto* save = findControl<wxCheckBox>(dialog, "saveCheckBox");
    auto* ok = findControl<wxButton>(dialog, "okButton");
    auto* cancel = findControl<wxButton>(dialog, "cancelButton");
    if (!userName || !passwordText || !ok || !cancel) return;

    userName->SetValue(getClientIdentity());
    const bool olderHub = isVersionLower(hubVersion, UserNameVersion);
    const bool showUserName = userNameRequired && !olderHub;
    userName->Show(showUserName);
    if (userLabel) userLabel->Show(showUserName);

    passwordText->SetFocus();
    ok->Bind(wxEVT_BUTTON, &SaveablePasswordDialog::onOk, this);
    cancel->Bind(wxEVT_BUTTON, &SaveablePasswordDialog::onCancel, this);
    dialog.SetEscapeId(cancel->GetId());
    dialog.SetTitle(title);
    addQuestion(title, lastRefused);
    dialog.Layout();
    dialog.Fit();
    if (dialog.ShowModal() == wxID_OK) {
        password = olderHub ? passwordText->GetValue()
                            : userName->GetValue() + "\\" + passwordText->GetValue();
        savePassword = save && save->GetValue();
    } else {
        password.clear();
        savePassword = false;
    }
    // The typed text does not stay in the window after the answer is taken.
    passwordText->ChangeValue(wxString());
    ok->Unbind(wxEVT_BUTTON, &SaveablePasswordDialog::onOk, this);
    cancel->Unbind(wxEVT_BUTTON, &SaveablePasswordDialog::onCancel, this);
}

// The question, and the refusal when there was one, in a column above the
// layout's grid of fields.
void SaveablePasswordDialog::addQuestion(const wxString& question, bool lastRefused) {
    wxSizer* fields = dialog.GetSizer();
    if (!fields) return;
    auto* column = new wxBoxSizer(wxVERTICAL);
    dialog.SetSizer(column, false);
    auto* text = new wxStaticText(&dialog, wxXmlResource::GetXRCID("questionLabel"), question);
    text->Wrap(dialog.FromDIP(360));
    column->Add(text, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    if (lastRefused) {
        auto* refused = new wxStaticText(&dialog, wxXmlResource::GetXRCID("refusedLabel"), refusedText());
        refused->SetForegroundColour(*wxRED);
        refused->Wrap(dialog.FromDIP(360));
        column->Add(refused, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    }
    column->Add(fields, 1, wxALL | wxEXPAND, 5);
}

SaveablePasswordDialog::~SaveablePasswordDialog() {
    // Overwrite the answer's characters before the memory is given back.
    for (size_t i = 0; i < password.length(); ++i) password[i] = ' ';
}

void SaveablePasswordDialog::onOk(wxCommandEvent&) { dialog.EndModal(wxID_OK); }

void SaveablePasswordDialog::onCancel(wxCommandEvent&) { dialog.EndModal(wxID_CANCEL); }
