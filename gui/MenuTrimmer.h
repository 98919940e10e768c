// Removes from a context menu the items the configuration hides: "Use All
// on this Hub" unless "/General/ShowMenuItems" names it (by its text in the
// current language), the hot-keys item and the service item always (these
// three by their ids, so no translation can keep them), every item that
// "/General/HideMenuItems" names (by label, by language key, optionally
// limited to one menu with "MenuName^"), and then the second of any two
// adjacent separators.  Removed
// items are handed to the caller, who keeps them until the menus die.
// Main thread only.
#pragma once

#include <memory>
#include <vector>

#include <wx/menu.h>
#include <wx/string.h>

class Application;

using RemovedMenuItems = std::vector<std::unique_ptr<wxMenuItem>>;

void trimMenu(wxMenu& menu, const wxString& menuName, Application& application, RemovedMenuItems& removed);
