// Small helpers shared by the desktop's dialog controllers: building a
// dialog from the loaded layout, finding its controls by their layout names,
// reading numbers the way the dialogs read typed text, and posting thread
// events from a control's handler.  Main thread only.
#pragma once

#include <wx/dialog.h>
#include <wx/string.h>
#include <wx/window.h>
#include <wx/xrc/xmlres.h>

// Builds dialog from the layout object name under parent.  False (with an
// error logged) when the layout has no such dialog.
bool loadLayoutDialog(wxDialog& dialog, wxWindow* parent, const char* name);

// The child of window whose layout name is name, when it is of class T;
// nullptr (with one warning for that name) otherwise.
wxWindow* findLayoutChild(wxWindow& window, const char* name);
template <class T>
T* findControl(wxWindow& window, const char* name) {
    return dynamic_cast<T*>(findLayoutChild(window, name));
}

// Leading decimal number of text: blanks skipped, an optional sign, then the
// digits; 0 when there are none, clamped to the range of long.
long leadingNumber(const wxString& text);
// The same without a sign (a "-" gives 0).
unsigned long leadingUnsigned(const wxString& text);

// A whole hexadecimal number ("04b4", "04B4"); false when text is empty,
// holds anything else or does not fit 32 bits.
bool parseWholeHex(const wxString& text, unsigned long& value);

// Splits text at separator into pieces, an empty piece between two
// separators included, none for a separator at the very end; the empty text
// gives none.
wxArrayString splitKeepingEmpty(const wxString& text, wxChar separator);

// Ends every modal dialog that window is the parent of and lets go of it:
// such a dialog belongs to a controller on some handler's stack, so it must
// not be deleted with window.  Used before the main window goes while a
// dialog is still open (an exit requested from the control channel).
void releaseModalDialogs(wxWindow& window);

// Queues the "select an item first" error box with the text of key.
void postSelectFirstMessage(const char* key);
