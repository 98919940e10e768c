// A hub's list of ignored devices (vendor id, product id, optional serial
// number), asked for once when the dialog opens; "Unignore" sends the
// removal of the selected entry at once.  The list lives on the hub.  Only
// the answer of the connection that was asked is taken (its id travels as
// the answer's number).  Modal; runs inside the constructor.  Main thread
// only.
#pragma once

#include <vector>

#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/object.h>

#include "core/events/EventBindings.h"

class ManageIgnoresDialogController : public wxObject {
public:
    ManageIgnoresDialogController(wxWindow* parent, int connectionId);
    ~ManageIgnoresDialogController() override;

    // The row text of one entry of the hub's list ("04b4/1005/ABC"); false
    // when the entry has no whole hexadecimal vendor and product id.
    static bool entryToRow(const wxString& entry, wxString& row);

private:
    void onListAnswer(wxThreadEvent& event);
    void onUnignore(wxCommandEvent& event);
    void onClose(wxCommandEvent& event);
    void onCloseWindow(wxCloseEvent& event);

    wxDialog dialog;
    wxWindow* parent;
    wxListBox* listBox = nullptr;
    int connectionId;
    // The raw entry text of each row, in row order.
    std::vector<wxString> rawEntries_;
    EventBindings<ManageIgnoresDialogController> answer_{this};
};
