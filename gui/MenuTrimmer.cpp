#include "MenuTrimmer.h"

#include <wx/tokenzr.h>

#include "Application.h"
#include "ConfigKeys.h"
#include "Language.h"

namespace {
constexpr const char* kServiceItemLabel = "INSTALLUNINSTALLSERVICEMENUITEM";

void removeItem(wxMenu& menu, int id, RemovedMenuItems& removed) {
    if (wxMenuItem* item = menu.Remove(id)) removed.emplace_back(item);
}

void removeLabel(wxMenu& menu, const wxString& label, RemovedMenuItems& removed) {
    const int id = menu.FindItem(label);
    if (id != wxNOT_FOUND) removeItem(menu, id, removed);
}

// One token of the hide list: "Label", "LANGUAGE_KEY", or either behind
// "MenuName^".
void hideToken(wxMenu& menu, const wxString& menuName, const wxString& token, RemovedMenuItems& removed) {
    wxString onlyIn, text = token;
    const int caret = token.Find('^');
    if (caret != wxNOT_FOUND) {
        onlyIn = token.Left(caret);
        text = token.Mid(caret + 1);
    }
    if (text.empty()) return;
    int id = menu.FindItem(text);
    if (id == wxNOT_FOUND && text == text.Upper()) {
        const wxString translated = getLanguageString(text);
        if (!translated.empty()) id = menu.FindItem(translated);
    }
    if (id != wxNOT_FOUND && (onlyIn.empty() || onlyIn == menuName)) removeItem(menu, id, removed);
}

// Removes the second of two adjacent separators until none are adjacent;
// separators at the top or the bottom stay.
void foldSeparators(wxMenu& menu, RemovedMenuItems& removed) {
    for (bool again = true; again;) {
        again = false;
        const wxMenuItemList& items = menu.GetMenuItems();
        bool previousSeparator = false;
        for (wxMenuItem* item : items) {
            if (item->IsSeparator() && previousSeparator) {
                removed.emplace_back(menu.Remove(item));
                again = true;
                break;
            }
            previousSeparator = item->IsSeparator();
        }
    }
}
}  // namespace

void trimMenu(wxMenu& menu, const wxString& menuName, Application& application, RemovedMenuItems& removed) {
    const wxString useAll = getLanguageString("USE_DEVICES_ON_HUB_MENU_ITEM");
    if (!application.configGetString(configkeys::ShowMenuItems, configkeys::ShowMenuItemsDefault).Contains(useAll))
        removeLabel(menu, useAll, removed);

    wxString hide = application.configGetString(configkeys::HideMenuItems, configkeys::HideMenuItemsDefault);
    if (!hide.empty()) hide += ",";
    hide += getLanguageString("HOTKEYS_EVENT_HANDLER_MENU_ITEM");
    wxStringTokenizer tokens(hide, ",", wxTOKEN_RET_EMPTY_ALL);
    while (tokens.HasMoreTokens()) hideToken(menu, menuName, tokens.GetNextToken(), removed);

    removeLabel(menu, kServiceItemLabel, removed);
    foldSeparators(menu, removed);
}
