// A hub's list of reverse clients (the client addresses the hub itself
// connects out to): asked for once when the dialog opens, and every addition
// and removal sent at once.  The list lives on the hub; the dialog talks to
// it only through thread events that the hub's connection turns into hub
// messages.  Only the answer of the hub that was asked (same serial) is
// taken.  Modal; runs inside the constructor.  Main thread only.
#pragma once

#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/object.h>

#include "core/events/EventBindings.h"

class ReverseClientsDialogController : public wxObject {
public:
    // The prompt's starting text; an answer equal to it adds nothing.
    static constexpr const char* AddressPlaceholder = "client_ip";
    static constexpr int DefaultPlainPort = 17627;
    static constexpr int DefaultSecurePort = 17624;

    ReverseClientsDialogController(wxWindow* parent, bool secure, const wxString& serverSerial);
    ~ReverseClientsDialogController() override;

private:
    void onListAnswer(wxThreadEvent& event);
    void onAdd(wxCommandEvent& event);
    void onRemove(wxCommandEvent& event);
    void onClose(wxCommandEvent& event);
    void onCloseWindow(wxCloseEvent& event);

    wxDialog dialog;
    wxWindow* parent;
    wxListBox* listBox = nullptr;
    wxString serverSerial;
    bool secure;
    EventBindings<ReverseClientsDialogController> answer_{this};
};
