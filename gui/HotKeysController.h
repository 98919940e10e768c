// The hot keys dialog of one device: a key combination to use it and one to
// stop using it, chosen from CTRL+0 to CTRL+9 or "None".  Every device's keys
// live in one configuration text, "/General/HotKeys", five comma-separated
// fields per key: "U" or "S", hub serial, device address, modifier bits,
// key code.  The stored keys are only kept; nothing acts on them.  Modal:
// the dialog runs inside the constructor.  Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/event.h>

class Application;

class HotKeysController : public wxEvtHandler {
public:
    // Modifier bits of a stored key.
    enum Modifier : int32_t { Alt = 1, Ctrl = 2, Shift = 4, Win = 8 };

    class HotKeyEntry : public wxObject {
    public:
        HotKeyEntry() = default;
        HotKeyEntry(bool isUse_, const wxString& serverSerial_, uint32_t address_, int32_t modifiers_,
                    int32_t keyCode_)
            : isUse(isUse_), serverSerial(serverSerial_), address(address_), modifiers(modifiers_),
              keyCode(keyCode_) {}
        HotKeyEntry(const HotKeyEntry& other) = default;
        HotKeyEntry& operator=(const HotKeyEntry& other) = default;
        ~HotKeyEntry() override = default;

        bool isUse = false;
        wxString serverSerial;
        uint32_t address = 0;
        int32_t modifiers = 0;
        int32_t keyCode = 0;
    };

    HotKeysController(wxWindow* parent, Application* application, const wxString& deviceName,
                      const wxString& serverSerial, uint32_t address);
    ~HotKeysController() override;

    // The stored text read into entries, and entries written back.
    static std::vector<HotKeyEntry> parseHotKeys(const wxString& text);
    static wxString formatHotKeys(const std::vector<HotKeyEntry>& entries);

    static wxString modifiersToText(int32_t modifiers);
    static wxString keyCodeToText(int32_t keyCode);
    static int32_t textToModifiers(const wxString& text);
    static int32_t textToKeyCode(const wxString& text);

private:
    void loadHotKeys();
    void saveHotKeys();
    void applyKeyChoice(bool isUse, const wxString& text);
    void fillChoices();
    void selectCurrentKey(bool isUse, wxChoice* choice);
    void withholdChosenKey(wxChoice* from, wxChoice* other, wxString& withheld);
    void onUseChanged(wxCommandEvent& event);
    void onStopChanged(wxCommandEvent& event);
    void onOk(wxCommandEvent& event);
    void onCancel(wxCommandEvent& event);
    std::vector<HotKeyEntry>::iterator findEntry(bool isUse);

    wxDialog dialog;
    wxWindow* parent;
    Application* application;
    wxString keyWithheldFromStopList;
    wxString keyWithheldFromUseList;
    wxString serverSerial;
    uint32_t address;
    std::vector<HotKeyEntry> entries;
    wxChoice* useChoice_ = nullptr;
    wxChoice* stopChoice_ = nullptr;
};
