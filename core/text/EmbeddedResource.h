// The files built into the program: the desktop layout document
// ("UserInterface.xrc"), the language table ("language.txt"), the licence text
// ("license.txt") and the pictures ("usb.png", "bullet_red.png", ...).
#pragma once

#include <string>

#include <wx/string.h>

// The built-in file of that exact name (letter case included), or the empty
// text for any other name.  Text files come back decoded from UTF-8.  A
// picture comes back one character per byte, each character's code being the
// byte's value (0 to 255), so narrowing every character gives the bytes back
// (see embeddedResourceBytes).
wxString getEmbeddedResource(const wxString& name);

// Narrows a picture returned by getEmbeddedResource back to its bytes.
// Characters above 255 (which no picture holds) become '?'.
std::string embeddedResourceBytes(const wxString& resource);
