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

    // The question stands in the title and, since a title can be cut by
    // the window manager, also above the fields; lastRefused adds a line
    // saying that the hub refused the password last given for this device.
    SaveablePasswordDialog(wxWindow* parent, const wxString& title, const wxString& hubVersion,
                           bool userNameRequired, bool lastRefused = false);

    // The line shown when the last password was refused.  (The language
    // table has no text for it; it is the program's own, as written.)
    static wxString refusedText();
    ~SaveablePasswordDialog() override;

    // The answer; empty unless the dialog ended with OK.
    wxString getPassword() const { return password; }
    bool isSaveChecked() const { return savePassword; }

private:
    void addQuestion(const wxString& question, bool lastRefused);
    void onOk(wxCommandEvent& event);
    void onCancel(wxCommandEvent& event);

    wxString password;
    bool savePassword = false;
    wxDialog dialog;
};
