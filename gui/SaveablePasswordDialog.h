// The prompt for the password a hub asks for before it lets a device be
// used, with a user name for hubs of version 4.1.9 and later, and a
// "Remember" choice.  It only collects: the opener turns the answer into
// SaveDevicePassword and UseDeviceWithPassword, and the client core keeps a
// remembered password in its protected store.  The password is never logged
// and never shown in clear.  Modal; runs inside the constructor.  Main
// thread only.
#pragma once

#include <wx/dialog.h>
#include <wx/event.h>

class SaveablePasswordDialog : public wxEvtHandler {
public:
    // The first hub version whose password is sent as "user\password".
    static constexpr const char* UserNameVersion = "4.1.9";

    SaveablePasswordDialog(wxWindow* parent, const wxString& title, const wxString& hubVersion,
                           bool userNameRequired);
    ~SaveablePasswordDialog() override;

    // The answer; empty unless the dialog ended with OK.
    wxString getPassword() const { return password; }
    bool isSaveChecked() const { return savePassword; }

private:
    void onOk(wxCommandEvent& event);
    void onCancel(wxCommandEvent& event);

    wxString password;
    bool savePassword = false;
    wxDialog dialog;
};
