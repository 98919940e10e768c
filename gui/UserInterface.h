// The desktop's user interface resource: the embedded layout document,
// translated into the current language, with the main frame's style
// swapped, registered with the toolkit's XRC resource.  Every window of the
// desktop is then built from it by name.  Main thread only.
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/string.h>

// The layout text as it is loaded: keys replaced by the current language's
// texts, the main frame's style swapped.
wxString translatedUserInterface();

// Registers the toolkit's XRC and image handlers and the memory file system
// (once per process), stores the translated layout and "usb.png" as memory
// files and loads the layout; a layout loaded before is unloaded first.
// False (with an error logged) when the layout does not parse.
bool loadUserInterface();

// An embedded PNG picture decoded; an invalid bitmap when there is none.
wxBitmap embeddedBitmap(const wxString& name);
wxIcon embeddedIcon(const wxString& name);
