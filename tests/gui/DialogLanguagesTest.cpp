// Every dialog of the desktop opens, in each of the seven languages, from
// the translated layout without a toolkit assertion.
#include <wx/utils.h>

#include "gui/AboutController.h"
#include "core/events/ConnectionEvent.h"
#include "tests/gui/DialogScript.h"
#include "gui/HotKeysController.h"
#include "gui/ManageIgnoresDialogController.h"
#include "gui/ReverseClientsDialogController.h"
#include "gui/SaveablePasswordDialog.h"
#include "gui/ServerPropertiesController.h"
#include "gui/SettingsDialogController.h"
#include "gui/SpecifyHubsDialogController.h"
#include "gui/StatisticsViewer.h"
#include "gui/UserInterface.h"

namespace qvtest {
namespace {

// Runs one test per language code: it builds the main window in that language, opens eight modal
// dialogs in turn and then the two modeless windows. The closing steps are queued first and used
// up in order, one for each dialog, and a counter they share proves that each was really shown.
const char* const kLanguages[] = {"EN-US", "ZH-CN", "FR-FR", "RU-RU", "DE-DE", "IT-IT", "ES-AR"};

class DialogLanguagesTest : public GuiFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(DialogLanguagesTest, EveryDialogOpensAndCloses) {
    // Comes before the window is built, so that texts taken during building are already in this
    // language.
    setLanguageCode(GetParam());
    window();
    int opened = 0;
    auto closeIt = [&opened](wxDialog& d) {
        ++opened;
        EXPECT_FALSE(d.GetTitle().empty());
        // A title still holding this suffix is a text key that found no translation.
        EXPECT_FALSE(d.GetTitle().Contains("_TITLE")) << d.GetTitle();
        // Ended directly, as the dialogs do not share one button name.
        d.EndModal(wxID_CANCEL);
    };
    wxWindow* parent = window().mainFrame();
    for (int i = 0; i < 8; ++i) whenShown(prompts, closeIt);
    { AboutController about(parent, &app); }
    { HotKeysController keys(parent, &app, "Device", "SER", 1); }
    { SaveablePasswordDialog password(parent, "title", "4.2.0", true); }
    { ReverseClientsDialogController clients(parent, false, "SER"); }
    { ManageIgnoresDialogController ignores(parent, 1); }
    ConnectionEvent hub;
    hub.state = 3;
    hub.serverMajor = 4;
    hub.connectedTime = wxGetLocalTime();
    { ServerPropertiesController properties(&app, parent, hub); }
    { SettingsDialogController settings(parent, &app); }
    { SpecifyHubsDialogController hubs(parent, &app); }
    // A dialog beyond the queued steps would be cancelled by the prompt script unseen, and one
    // that never opened would leave the count short.
    EXPECT_EQ(opened, 8);
    window().systemMessages()->showSystemMessages();
    pump();
    auto* statistics = new StatisticsViewer(parent, 3);
    statistics->Update();
    // Top-level windows are released with Destroy, which defers the deletion; the pump below lets
    // it happen.
    statistics->Destroy();
    pump();
}

INSTANTIATE_TEST_SUITE_P(EveryLanguage, DialogLanguagesTest, ::testing::ValuesIn(kLanguages),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             // Test names may not contain a dash, so "EN-US" becomes "ENUS".
                             // remove moves the kept characters forward and erase cuts the
                             // leftover tail.
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

}  // namespace
}  // namespace qvtest
