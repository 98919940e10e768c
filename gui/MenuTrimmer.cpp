#include "gui/MenuTrimmer.h"

#include <wx/tokenzr.h>
#include <wx/xrc/xmlres.h>

#include "core/Application.h"
#include "core/config/ConfigKeys.h"
#include "core/text/Language.h"

namespace {
// Items no configuration shows: removed by their ids, whatever their labels
// read in the current language.
constexpr const char* kNeverShown[] = {"installUninstallServiceMenuItem", "hotKeysMenuItem"};

void removeItem(wxMenu& menu, int id, RemovedMenuItems& removed) {
    // Remove detaches the item without deleting it, so its pointer is kept in removed; nothing is
    // added when the menu does not return an item.
    if (wxMenuItem* item = menu.Remove(id)) removed.emplace_back(item);
}

void removeId(wxMenu& menu, int id, RemovedMenuItems& removed) {
    if (menu.FindItem(id)) removeItem(menu, id, removed);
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
    // The token is tried as a visible label first. Only if that fails and it has no lower-case
    // letters is it looked up as a language key, and the translation is then searched for.
    int id = menu.FindItem(text);
    if (id == wxNOT_FOUND && text == text.Upper()) {
        const wxString translated = getLanguageString(text);
        if (!translated.empty()) id = menu.FindItem(translated);
    }
    // With "Hub^Close", the item Close goes only from the menu named Hub; without a caret the
    // token applies to every menu passed in.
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
                // Remove changes the list being walked, so the loop is left and the scan starts
                // again. Three separators in a row take two removals and a last pass that finds
                // nothing.
                break;
            }
            previousSeparator = item->IsSeparator();
        }
    }
}
}  // namespace

void trimMenu(wxMenu& menu, const wxString& menuName, Application& application, RemovedMenuItems& removed) {
    const wxString useAll = getLanguageString("USE_DEVICES_ON_HUB_MENU_ITEM");
    if (!application.config()
             .configGetString(configkeys::ShowMenuItems, configkeys::ShowMenuItemsDefault)
             .Contains(useAll))
        removeId(menu, XRCID("shareServerMenuItem"), removed);
    for (const char* name : kNeverShown) removeId(menu, XRCID(name), removed);

    const wxString hide =
        application.config().configGetString(configkeys::HideMenuItems, configkeys::HideMenuItemsDefault);
    wxStringTokenizer tokens(hide, ",", wxTOKEN_RET_EMPTY_ALL);
    while (tokens.HasMoreTokens()) hideToken(menu, menuName, tokens.GetNextToken(), removed);

    foldSeparators(menu, removed);
}
