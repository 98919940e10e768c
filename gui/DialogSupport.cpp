/*
 * Looks up layout objects by name, reads typed numbers and lists, and detaches open modal dialogs
 * from a window. Missing layout objects are logged and reported to the caller as false or null.
 * The number readers share one blank-skipping step, and the unsigned one builds on the signed one.
 */
#include "gui/DialogSupport.h"

#include <cerrno>
#include <climits>
#include <set>
#include <string>
#include <vector>

#include <wx/log.h>

#include "core/text/Language.h"
#include "core/events/MessageBoxEvent.h"

bool loadLayoutDialog(wxDialog& dialog, wxWindow* parent, const char* name) {
    if (wxXmlResource::Get()->LoadDialog(&dialog, parent, name)) return true;
    wxLogError("The layout has no dialog \"%s\"", name);
    return false;
}

wxWindow* findLayoutChild(wxWindow& window, const char* name) {
    wxWindow* child = window.FindWindow(wxXmlResource::GetXRCID(name));
    if (!child) {
        // Shared by all windows, so a name missing from several dialogs is warned about once per
        // run.
        static std::set<std::string> warned;
        if (warned.insert(name).second) wxLogWarning("The layout has no control \"%s\"", name);
    }
    return child;
}

namespace {
size_t skipBlanks(const wxString& text) {
    size_t i = 0;
    while (i < text.length() && (text[i] == ' ' || text[i] == '\t')) ++i;
    return i;
}
}  // namespace

long leadingNumber(const wxString& text) {
    size_t i = skipBlanks(text);
    bool negative = false;
    if (i < text.length() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long value = 0;
    for (; i < text.length() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = static_cast<int>(text[i].GetValue() - '0');
        // Tested before multiplying, so the sum cannot overflow. With a 32-bit long, 214748364
        // followed by 7 still fits, while a following 8 clamps.
        if (value > (LONG_MAX - digit) / 10) return negative ? LONG_MIN : LONG_MAX;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

unsigned long leadingUnsigned(const wxString& text) {
    const size_t i = skipBlanks(text);
    if (i < text.length() && text[i] == '-') return 0;
    // Going through leadingNumber caps the result at LONG_MAX, not ULONG_MAX.
    const long value = leadingNumber(text);
    return value < 0 ? 0 : static_cast<unsigned long>(value);
}

bool parseWholeHex(const wxString& text, unsigned long& value) {
    const wxString& digits = text;
    if (digits.empty() || digits.length() > 8) return false;
    // Checked digit by digit because ToULong in base 16 would also accept a sign or a "0x" prefix.
    for (wxUniChar c : digits)
        if (!wxIsxdigit(c)) return false;
    return digits.ToULong(&value, 16);
}

// For example, "a,,b," gives "a", "" and "b", and "," alone gives one empty piece.
wxArrayString splitKeepingEmpty(const wxString& text, wxChar separator) {
    wxArrayString pieces;
    if (text.empty()) return pieces;
    size_t start = 0;
    while (start < text.length()) {
        const size_t at = text.find(separator, start);
        if (at == wxString::npos) {
            pieces.Add(text.Mid(start));
            break;
        }
        pieces.Add(text.Mid(start, at - start));
        start = at + 1;
    }
    return pieces;
}

void releaseModalDialogs(wxWindow& window) {
    // Collected first, because RemoveChild below changes the child list being walked.
    std::vector<wxDialog*> open;
    for (wxWindow* child : window.GetChildren())
        if (auto* dialog = dynamic_cast<wxDialog*>(child); dialog && dialog->IsModal()) open.push_back(dialog);
    for (wxDialog* dialog : open) {
        // Nested dialogs are ended first, so the innermost modal loop is told to stop before the
        // ones around it.
        releaseModalDialogs(*dialog);
        dialog->EndModal(wxID_CANCEL);
        dialog->Hide();
        window.RemoveChild(dialog);
        dialog->SetParent(nullptr);
    }
}

void postSelectFirstMessage(const char* key) {
    MessageBoxEvent(getLanguageString(key), kMessageBoxStyleError).post(ThreadEventId::DisplaySingleMessageBox);
}
