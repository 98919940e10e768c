// The manually specified hubs: the list "/Settings/ManualHubs" as it was when
// the dialog opened, with additions and removals sent at once to the manual
// lookup service (which changes the stored list), and the two switches of
// the listeners for hubs that call in.  Modal; runs inside the constructor.
// Main thread only.
#pragma once

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/object.h>

class Application;

class SpecifyHubsDialogController : public wxObject {
public:
    static constexpr int DefaultHubPort = 17625;
    // The add prompt's starting text: an example entry.
    static wxString exampleEntry();
    // What is wrong with a typed entry that names no hub, for the box that
    // refuses it; empty when the entry is good.  (The language table has no
    // texts for these; they are the program's own, as written.)
    static wxString entryProblem(const wxString& entry);

    SpecifyHubsDialogController(wxWindow* parent, Application* application);
    ~SpecifyHubsDialogController() override;

private:
    void onAdd(wxCommandEvent& event);
    void onRemove(wxCommandEvent& event);
    void onKey(wxKeyEvent& event);
    void removeSelected();
    void addEntry(const wxString& text);
    int findEntry(const wxString& text) const;

    wxDialog dialog;
    wxWindow* parent;
    wxListBox* listBox = nullptr;
    wxCheckBox* reverseCheckBox = nullptr;
    wxCheckBox* sslReverseCheckBox = nullptr;
};
