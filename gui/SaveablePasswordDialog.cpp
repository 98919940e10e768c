/*
 * Asks for a password in a modal dialog and keeps the answer for the opener to read. The
 * constructor does the whole job: it loads the layout, runs the dialog and composes the answer
 * before it returns. The button handlers only end the modal loop with different ids, and the
 * constructor decides from that id whether to keep or clear the answer.
 */
#include "gui/SaveablePasswordDialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "gui/DialogSupport.h"
#include "core/Helpers.h"

SaveablePasswordDialog::SaveablePasswordDialog(wxWindow* parent, const wxString& title, const wxString& hubVersion,
                                               bool userNameRequired) {
    if (!loadLayoutDialog(dialog, parent, "saveablePasswordDialog")) return;
    auto* userName = findControl<wxTextCtrl>(dialog, "usernameTextCtrl");
    auto* userLabel = findControl<wxStaticText>(dialog, "usernameLabel");
    auto* passwordText = findControl<wxTextCtrl>(dialog, "passwordTextCtrl");
    auto* save = findControl<wxCheckBox>(dialog, "saveCheckBox");
    auto* ok = findControl<wxButton>(dialog, "okButton");
    auto* cancel = findControl<wxButton>(dialog, "cancelButton");
    // The label and the check box are optional. If one of these four is missing, no dialog runs
    // and the password stays empty, as after Cancel.
    if (!userName || !passwordText || !ok || !cancel) return;

    // Filled in even if the field is hidden below, because the answer may still use it.
    userName->SetValue(getClientIdentity());
    const bool olderHub = isVersionLower(hubVersion, UserNameVersion);
    // Hub version "4.1.8" hides the name field even when the caller requires a name.
    const bool showUserName = userNameRequired && !olderHub;
    userName->Show(showUserName);
    if (userLabel) userLabel->Show(showUserName);

    passwordText->SetFocus();
    ok->Bind(wxEVT_BUTTON, &SaveablePasswordDialog::onOk, this);
    cancel->Bind(wxEVT_BUTTON, &SaveablePasswordDialog::onCancel, this);
    // Escape and the window's close button now act as a click on Cancel and end in onCancel().
    dialog.SetEscapeId(cancel->GetId());
    dialog.SetTitle(title);
    dialog.Layout();
    dialog.Fit();
    if (dialog.ShowModal() == wxID_OK) {
        // From 4.1.9 on the name is always put in front, hidden or not: identity "pc1" and
        // password "x" give "pc1\x".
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

SaveablePasswordDialog::~SaveablePasswordDialog() {
    // Overwrite the answer's characters before the memory is given back.
    for (size_t i = 0; i < password.length(); ++i) password[i] = ' ';
}

void SaveablePasswordDialog::onOk(wxCommandEvent&) { dialog.EndModal(wxID_OK); }

void SaveablePasswordDialog::onCancel(wxCommandEvent&) { dialog.EndModal(wxID_CANCEL); }
