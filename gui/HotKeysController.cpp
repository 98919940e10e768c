#include "gui/HotKeysController.h"

#include <wx/button.h>

#include "core/Application.h"
#include "core/config/ConfigKeys.h"
#include "gui/DialogSupport.h"
#include "core/text/Language.h"
#include "core/events/ThreadEvents.h"

namespace {
// Key codes of digits are stored as character codes: digit 3 is 48 + 3 = 51.
constexpr int32_t kDigitZero = 48;
}

HotKeysController::HotKeysController(wxWindow* parent_, Application* application_, const wxString& deviceName,
                                     const wxString& serverSerial_, uint32_t address_)
    : parent(parent_), application(application_), serverSerial(serverSerial_), address(address_) {
    if (!loadLayoutDialog(dialog, parent, "hotKeysDialog")) return;
    useChoice_ = findControl<wxChoice>(dialog, "useChoice");
    stopChoice_ = findControl<wxChoice>(dialog, "stopUsingChoice");
    // Later methods use both lists without a null check, so the dialog is not shown unless both
    // were found.
    if (!useChoice_ || !stopChoice_) return;
    // The order matters: fillChoices leaves out keys found in entries, and selectCurrentKey needs
    // the lists filled so that it can select "None" or append the device's own key.
    loadHotKeys();
    fillChoices();
    selectCurrentKey(true, useChoice_);
    selectCurrentKey(false, stopChoice_);
    if (auto* ok = findControl<wxButton>(dialog, "okButton")) ok->Bind(wxEVT_BUTTON, &HotKeysController::onOk, this);
    if (auto* cancel = findControl<wxButton>(dialog, "cancelButton"))
        cancel->Bind(wxEVT_BUTTON, &HotKeysController::onCancel, this);
    // Makes the Escape key act like the Cancel button.
    dialog.SetEscapeId(wxXmlResource::GetXRCID("cancelButton"));
    useChoice_->Bind(wxEVT_CHOICE, &HotKeysController::onUseChanged, this);
    stopChoice_->Bind(wxEVT_CHOICE, &HotKeysController::onStopChanged, this);
    dialog.SetTitle(getLanguageString("HOTKEYS_DIALOG_TITLE") + " (" + deviceName + ")");
    dialog.CentreOnScreen(wxBOTH);
    dialog.ShowModal();
}

HotKeysController::~HotKeysController() = default;

// Reads the fields in groups of five. "U,ABC,5,2,51" becomes a use key for device 5 on hub ABC
// with Ctrl and digit 3. A first field other than "U" makes a stop key.
std::vector<HotKeysController::HotKeyEntry> HotKeysController::parseHotKeys(const wxString& text) {
    const wxArrayString fields = splitKeepingEmpty(text, ',');
    std::vector<HotKeyEntry> parsed;
    for (size_t i = 0; i < fields.size(); i += 5) {
        // A last group with fewer than five fields reads the absent ones as empty text instead of
        // running past the array.
        auto field = [&](size_t k) { return i + k < fields.size() ? fields[i + k] : wxString(); };
        parsed.emplace_back(field(0) == "U", field(1), static_cast<uint32_t>(leadingUnsigned(field(2))),
                            static_cast<int32_t>(leadingNumber(field(3))),
                            static_cast<int32_t>(leadingNumber(field(4))));
    }
    return parsed;
}

wxString HotKeysController::formatHotKeys(const std::vector<HotKeyEntry>& list) {
    wxString text;
    // The comma is written before each entry but the first, so the text neither starts nor ends
    // with one and the groups of five stay aligned for parseHotKeys.
    for (const HotKeyEntry& entry : list)
        text += wxString::Format("%s%s,%s,%u,%d,%d", text.empty() ? "" : ",", entry.isUse ? "U" : "S",
                                 entry.serverSerial, entry.address, entry.modifiers, entry.keyCode);
    return text;
}

// The names come in a fixed order, whatever the bits: 6 (Ctrl and Shift) gives "SHIFT+CTRL". The
// lists compare combinations as text, so one combination must have one spelling.
wxString HotKeysController::modifiersToText(int32_t modifiers) {
    wxString text;
    auto add = [&text](const char* name) {
        if (!text.empty()) text += "+";
        text += name;
    };
    if (modifiers & Shift) add("SHIFT");
    if (modifiers & Ctrl) add("CTRL");
    if (modifiers & Alt) add("ALT");
    if (modifiers & Win) add("WIN");
    return text;
}

wxString HotKeysController::keyCodeToText(int32_t keyCode) {
    // The reverse of textToKeyCode: 51 - 48 gives "3".
    return wxString::Format("%u", static_cast<unsigned>(keyCode - kDigitZero));
}

int32_t HotKeysController::textToModifiers(const wxString& text) {
    int32_t modifiers = 0;
    // Each name is searched for anywhere in the text, so the order of the names does not matter
    // here.
    if (text.Contains("CTRL")) modifiers |= Ctrl;
    if (text.Contains("SHIFT")) modifiers |= Shift;
    if (text.Contains("ALT")) modifiers |= Alt;
    if (text.Contains("WIN")) modifiers |= Win;
    return modifiers;
}

int32_t HotKeysController::textToKeyCode(const wxString& text) {
    // Searches from the end, so the key is what follows the last plus: "SHIFT+CTRL+3" gives "3"
    // and then 51. Text without a plus is taken as the key itself.
    const int plus = text.Find('+', true);
    const wxString key = plus == wxNOT_FOUND ? text : text.Mid(plus + 1);
    return static_cast<int32_t>(leadingNumber(key)) + kDigitZero;
}

void HotKeysController::loadHotKeys() {
    entries = parseHotKeys(application
                               ? application->config().configGetString(configkeys::HotKeys, configkeys::HotKeysDefault)
                               : wxString());
}

void HotKeysController::saveHotKeys() {
    if (application) application->config().configWriteString(configkeys::HotKeys, formatHotKeys(entries));
    postThreadEvent(ThreadEventId::HotKeysChanged);
}

// Both lists offer "None" and every CTRL+digit that no stored key holds.
void HotKeysController::fillChoices() {
    const wxString none = getLanguageString("HOTKEYS_NONE");
    // "None" goes in first because withholdChosenKey falls back to index 0.
    useChoice_->Append(none);
    stopChoice_->Append(none);
    for (int digit = 0; digit <= 9; ++digit) {
        bool taken = false;
        for (const HotKeyEntry& entry : entries)
            taken = taken || (entry.modifiers == Ctrl && entry.keyCode == kDigitZero + digit);
        if (taken) continue;
        const wxString text = wxString::Format("%s+%u", modifiersToText(Ctrl), static_cast<unsigned>(digit));
        useChoice_->Append(text);
        stopChoice_->Append(text);
    }
}

void HotKeysController::selectCurrentKey(bool isUse, wxChoice* choice) {
    const auto entry = findEntry(isUse);
    if (entry == entries.end()) {
        choice->SetStringSelection(getLanguageString("HOTKEYS_NONE"));
        return;
    }
    const wxString text = modifiersToText(entry->modifiers) + "+" + keyCodeToText(entry->keyCode);
    // fillChoices left the device's own key out as taken, so it is added here, and only to the
    // list it belongs to.
    choice->Append(text);
    choice->SetStringSelection(text);
}

// An entry is identified by kind, hub serial and address together; the first match wins. The
// iterator is no longer usable once entries is erased from or appended to.
std::vector<HotKeysController::HotKeyEntry>::iterator HotKeysController::findEntry(bool isUse) {
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->isUse == isUse && it->serverSerial == serverSerial && it->address == address) return it;
    return entries.end();
}

// The combination chosen in from is withdrawn from other; the one withdrawn
// before is given back first.
void HotKeysController::withholdChosenKey(wxChoice* from, wxChoice* other, wxString& withheld) {
    // After CTRL+3 and then CTRL+5 are chosen in one list, the other gets CTRL+3 back at its end
    // and loses CTRL+5. The search prevents a duplicate row.
    if (!withheld.empty() && other->FindString(withheld, true) == wxNOT_FOUND) other->Append(withheld);
    withheld.clear();
    const wxString chosen = from->GetStringSelection();
    // "None" may be chosen in both lists, so it is never withdrawn.
    if (chosen == getLanguageString("HOTKEYS_NONE")) return;
    const int at = other->FindString(chosen, true);
    if (at == wxNOT_FOUND) return;
    // The other list showed the same key; it moves to "None" before that row disappears.
    if (other->GetSelection() == at) other->SetSelection(0);
    other->Delete(at);
    // Deleting a row can leave the control without a selection, and onOk reads the selected text,
    // so "None" is selected again.
    if (other->GetSelection() == wxNOT_FOUND) other->SetSelection(0);
    // Remembered only after a row was really removed, so that nothing is given back that was not
    // taken.
    withheld = chosen;
}

// Each direction has its own withheld text, so a change in one list does not disturb what the
// other has withdrawn.
void HotKeysController::onUseChanged(wxCommandEvent&) {
    withholdChosenKey(useChoice_, stopChoice_, keyWithheldFromStopList);
}

void HotKeysController::onStopChanged(wxCommandEvent&) {
    withholdChosenKey(stopChoice_, useChoice_, keyWithheldFromUseList);
}

// "None" erases the device's entry, another choice overwrites it in place, and a device without an
// entry gets one at the end. Entries of other devices are not touched.
void HotKeysController::applyKeyChoice(bool isUse, const wxString& text) {
    const auto entry = findEntry(isUse);
    if (text == getLanguageString("HOTKEYS_NONE")) {
        if (entry != entries.end()) entries.erase(entry);
        return;
    }
    if (entry != entries.end()) {
        entry->modifiers = textToModifiers(text);
        entry->keyCode = textToKeyCode(text);
        return;
    }
    entries.emplace_back(isUse, serverSerial, address, textToModifiers(text), textToKeyCode(text));
}

void HotKeysController::onOk(wxCommandEvent&) {
    // Both choices go into entries before the single save, so the stored text never holds just one
    // of them.
    applyKeyChoice(true, useChoice_->GetStringSelection());
    applyKeyChoice(false, stopChoice_->GetStringSelection());
    saveHotKeys();
    dialog.EndModal(wxID_OK);
}

// entries changes only in onOk, so there is nothing to undo.
void HotKeysController::onCancel(wxCommandEvent&) { dialog.EndModal(wxID_CANCEL); }
