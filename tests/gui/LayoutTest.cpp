// The layout document in every language: it translates, parses and loads,
// no language key is left in it, and every window and control the program
// looks up by name exists with its class.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/hyperlink.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>
#include <wx/xml/xml.h>
#include <wx/sstream.h>
#include <wx/tokenzr.h>
#include <wx/xrc/xmlres.h>

#include "core/text/EmbeddedResource.h"
#include "tests/gui/GuiFixture.h"
#include "gui/UserInterface.h"

namespace {

// Each code is both a test parameter and the exact heading of its section in the language table,
// so the spelling must match there.
const char* const kLanguages[] = {"EN-US", "ZH-CN", "FR-FR", "RU-RU", "DE-DE", "IT-IT", "ES-AR"};

// A control's resource name and the class it must have. The class is checked with IsKindOf, so a
// derived class also passes. The class info objects are static and are not owned here.
struct Control {
    const char* name;
    wxClassInfo* kind;
};

// A dialog's resource name with the controls expected inside it. Names such as listBox and
// okButton recur between dialogs, which is fine because each lookup starts from its own dialog.
struct Window {
    const char* name;
    std::vector<Control> controls;
};

// Every control the desktop's code looks up, per dialog.
const std::vector<Window>& dialogs() {
    // Built on the first call and shared by the runs for all languages. Names like wxID_OK and
    // wxID_STATIC are stock identifiers, which XRCID resolves to the toolkit's own values, so they
    // can be looked up in the same way as the custom names.
    static const std::vector<Window> table = {
        {"ListMsgBox", {{"mainListCtrl", wxCLASSINFO(wxListCtrl)}, {"okButton", wxCLASSINFO(wxButton)}}},
        {"aboutDialog",
         {{"applicationLabel", wxCLASSINFO(wxStaticText)},
          {"descriptionLabel", wxCLASSINFO(wxStaticText)},
          {"detailLabel", wxCLASSINFO(wxStaticText)},
          {"websiteLabel", wxCLASSINFO(wxHyperlinkCtrl)},
          {"statisticsButton", wxCLASSINFO(wxButton)},
          {"wxID_OK", wxCLASSINFO(wxButton)}}},
        {"customLogViewer",
         {{"logTextCtrl", wxCLASSINFO(wxTextCtrl)},
          {"clearButton", wxCLASSINFO(wxButton)},
          {"copyButton", wxCLASSINFO(wxButton)},
          {"closeButton", wxCLASSINFO(wxButton)}}},
        {"hotKeysDialog",
         {{"wxID_STATIC", wxCLASSINFO(wxStaticText)},
          {"useChoice", wxCLASSINFO(wxChoice)},
          {"stopUsingStaticText", wxCLASSINFO(wxStaticText)},
          {"stopUsingChoice", wxCLASSINFO(wxChoice)},
          {"okButton", wxCLASSINFO(wxButton)},
          {"cancelButton", wxCLASSINFO(wxButton)}}},
        {"saveablePasswordDialog",
         {{"usernameLabel", wxCLASSINFO(wxStaticText)},
          {"usernameTextCtrl", wxCLASSINFO(wxTextCtrl)},
          {"passwordLabel", wxCLASSINFO(wxStaticText)},
          {"passwordTextCtrl", wxCLASSINFO(wxTextCtrl)},
          {"saveCheckBox", wxCLASSINFO(wxCheckBox)},
          {"okButton", wxCLASSINFO(wxButton)},
          {"cancelButton", wxCLASSINFO(wxButton)}}},
        {"reverseClientsDialog",
         {{"listBox", wxCLASSINFO(wxListBox)},
          {"addButton", wxCLASSINFO(wxButton)},
          {"delButton", wxCLASSINFO(wxButton)},
          {"wxID_OK", wxCLASSINFO(wxButton)}}},
        {"manageIgnoresDialog",
         {{"manageIgnoresColumnHeading", wxCLASSINFO(wxStaticText)},
          {"listBox", wxCLASSINFO(wxListBox)},
          {"delButton", wxCLASSINFO(wxButton)},
          {"wxID_OK", wxCLASSINFO(wxButton)}}},
        {"serverPropertiesDialog",
         {{"nameLabel", wxCLASSINFO(wxStaticText)},
          {"nameTextCtrl", wxCLASSINFO(wxTextCtrl)},
          {"renameServerLink", wxCLASSINFO(wxHyperlinkCtrl)},
          {"versionLabel", wxCLASSINFO(wxStaticText)},
          {"versionTextCtrl", wxCLASSINFO(wxTextCtrl)},
          {"stateLabel", wxCLASSINFO(wxStaticText)},
          {"stateTextCtrl", wxCLASSINFO(wxTextCtrl)},
          {"addressLabel", wxCLASSINFO(wxStaticText)},
          {"addressTextCtrl", wxCLASSINFO(wxTextCtrl)},
          {"latencyLink", wxCLASSINFO(wxHyperlinkCtrl)},
          {"connectedForLabel", wxCLASSINFO(wxStaticText)},
          {"connectedForTextCtrl", wxCLASSINFO(wxTextCtrl)},
          {"connectionIdLabel", wxCLASSINFO(wxStaticText)},
          {"connectionIdTextCtrl", wxCLASSINFO(wxTextCtrl)},
          {"serverNetworkInterfaceLabel", wxCLASSINFO(wxStaticText)},
          {"serverNetworkInterfaceTextCtrl", wxCLASSINFO(wxTextCtrl)},
          {"serialNumberLabel", wxCLASSINFO(wxStaticText)},
          {"serialNumberTextCtrl", wxCLASSINFO(wxTextCtrl)},
          {"ignoredDevicesLabel", wxCLASSINFO(wxStaticText)},
          {"manageIgnoresLink", wxCLASSINFO(wxHyperlinkCtrl)},
          {"vantorelLabelLink", wxCLASSINFO(wxHyperlinkCtrl)},
          {"vantorelTextCtrl", wxCLASSINFO(wxTextCtrl)},
          {"vantorelLink", wxCLASSINFO(wxHyperlinkCtrl)},
          {"vantorelStatusLink", wxCLASSINFO(wxHyperlinkCtrl)},
          {"configureButton", wxCLASSINFO(wxButton)},
          {"closeButton", wxCLASSINFO(wxButton)}}},
        {"settingsDialog",
         {{"ID_NOTEBOOK", wxCLASSINFO(wxNotebook)},
          {"languageChoice", wxCLASSINFO(wxChoice)},
          {"clientCertFileTextCtrl", wxCLASSINFO(wxTextCtrl)},
          {"clientCertBrowseButton", wxCLASSINFO(wxButton)},
          {"caAuthFileTextCtrl", wxCLASSINFO(wxTextCtrl)},
          {"caAuthFileButton", wxCLASSINFO(wxButton)},
          {"sslPortTextCtrl", wxCLASSINFO(wxTextCtrl)},
          {"autoUseQualifyNameCheckBox", wxCLASSINFO(wxCheckBox)},
          {"autoUseQualifyInterfaceCheckBox", wxCLASSINFO(wxCheckBox)},
          {"settingsAutoUseDelayTextCtrl", wxCLASSINFO(wxTextCtrl)},
          {"settingsAutoUseRetryDelayTextCtrl", wxCLASSINFO(wxTextCtrl)},
          {"serverPingPeriodTextCtrl", wxCLASSINFO(wxTextCtrl)},
          {"serverPingTimeoutTextCtrl", wxCLASSINFO(wxTextCtrl)},
          {"compressionThresholdTextCtrl", wxCLASSINFO(wxTextCtrl)},
          {"settingsLookupPeriodTextCtrl", wxCLASSINFO(wxTextCtrl)},
          {"settingsLookupWaitTextCtrl", wxCLASSINFO(wxTextCtrl)},
          {"settingsLookupResolutionTextCtrl", wxCLASSINFO(wxTextCtrl)},
          {"settingsDefaultsButton", wxCLASSINFO(wxButton)},
          {"settingsSaveButton", wxCLASSINFO(wxButton)},
          {"settingsCancelButton", wxCLASSINFO(wxButton)}}},
        {"specifyHubsDialog",
         {{"notebook", wxCLASSINFO(wxNotebook)},
          {"listBox", wxCLASSINFO(wxListBox)},
          {"addButton", wxCLASSINFO(wxButton)},
          {"delButton", wxCLASSINFO(wxButton)},
          {"reverseCheckBox", wxCLASSINFO(wxCheckBox)},
          {"sslReverseCheckBox", wxCLASSINFO(wxCheckBox)},
          {"wxID_OK", wxCLASSINFO(wxButton)}}},
    };
    return table;
}

const std::map<std::string, std::vector<std::string>>& menuItems() {
    // Menu resource names mapped to the items each must hold. The order of the items is not
    // checked, only that each is present and has a label.
    static const std::map<std::string, std::vector<std::string>> table = {
        {"RootMenu",
         {"autoFindMenuItem", "manualHubsMenuItem", "installUninstallServiceMenuItem", "autoShareAllMenuItem",
          "autoMinimizeMenuItem", "alwaysOnTopMenuItem", "systemMessagesMenuItem", "settingsMenuItem",
          "aboutMenuItem", "exitMenuItem"}},
        {"ServerMenu",
         {"autoShareServerMenuItem", "shareServerMenuItem", "reverseClientsMenuItem", "serverPropertiesMenuItem"}},
        {"DeviceMenu",
         {"shareMenuItem", "autoShareDeviceMenuItem", "autoSharePortMenuItem", "autoShareDevicePortMenuItem",
          "deviceNicknameMenuItem", "ignoreDeviceMenuItem", "deviceCustomEventHandlerMenuItem", "hotKeysMenuItem",
          "devicePropertiesMenuItem"}},
    };
    return table;
}

// The keys of one section of the language table.
std::vector<wxString> sectionKeys(const wxString& code) {
    std::vector<wxString> keys;
    // Empty lines are returned as tokens too, so a blank line counts as a line without an equals
    // sign and closes the section.
    wxStringTokenizer lines(getEmbeddedResource("language.txt"), "\n", wxTOKEN_RET_EMPTY_ALL);
    bool inSection = false;
    while (lines.HasMoreTokens()) {
        const wxString line = lines.GetNextToken();
        if (!inSection) {
            // The heading must equal the code exactly, with no trimming. The heading line itself
            // is not a key, so the scan moves on to the next one.
            inSection = line == code;
            continue;
        }
        // The first line without an equals sign ends the section, be it blank or the next heading.
        // Without this stop, the keys of the following languages would be collected as well.
        if (!line.Contains("=")) break;
        // Cuts at the first equals sign, so a translation may contain others: "KEY = a=b" yields
        // KEY, with the blanks around it stripped.
        keys.push_back(line.BeforeFirst('=').Strip(wxString::both));
    }
    return keys;
}

// Joins the GUI fixture with a string parameter, the language code. The tests never call window(),
// so no controller is started and the layout is loaded straight from the resources; toolkit
// assertions raised while loading still fail the test.
class LayoutTest : public qvtest::GuiFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(LayoutTest, TranslatesParsesAndHoldsEveryControlTheCodeLooksUp) {
    const wxString code = GetParam();
    // Replaces the EN-US set by SetUp. It has to come first, because the translating and loading
    // calls below take no language argument.
    setLanguageCode(code);
    const wxString text = translatedUserInterface();
    // This is a plain substring search over the whole document, so a key also fails the test when
    // it turns up inside a longer word or a control name.
    for (const wxString& key : sectionKeys(code))
        EXPECT_FALSE(text.Contains(key)) << "key " << key << " left untranslated in " << code;
    // The source document carries this style once, as the last test checks, so the translated text
    // must have had it taken out.
    EXPECT_FALSE(text.Contains("wxFRAME_NO_TASKBAR"));

    // Parsing the text as plain XML first separates a malformed translation, such as one with a
    // bare ampersand, from a failure of the resource loader.
    wxXmlDocument document;
    wxStringInputStream in(text);
    ASSERT_TRUE(document.Load(in)) << code;
    // The lookups below go through the global resource object, so they depend on this load having
    // succeeded.
    ASSERT_TRUE(loadUserInterface()) << code;

    // Loaded without a parent, so the test has to destroy it. It also serves as the parent of each
    // dialog below.
    wxFrame* frame = wxXmlResource::Get()->LoadFrame(nullptr, "mainFrame");
    ASSERT_NE(frame, nullptr) << code;
    wxWindow* tree = frame->FindWindow(XRCID("treeCtrl"));
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(tree->IsKindOf(wxCLASSINFO(wxTreeCtrl)));
    // The tree must allow multiple selection and show its root, and the frame must offer a
    // minimise box but no close box.
    EXPECT_TRUE(tree->HasFlag(wxTR_MULTIPLE));
    EXPECT_FALSE(tree->HasFlag(wxTR_HIDE_ROOT));
    EXPECT_FALSE(frame->HasFlag(wxCLOSE_BOX));
    EXPECT_TRUE(frame->HasFlag(wxMINIMIZE_BOX));

    for (const auto& [menuName, items] : menuItems()) {
        // A loaded menu that is attached to no menu bar belongs to the caller, hence the
        // unique_ptr.
        std::unique_ptr<wxMenu> menu(wxXmlResource::Get()->LoadMenu(menuName));
        ASSERT_NE(menu, nullptr) << menuName;
        for (const auto& item : items) {
            // FindItem searches submenus as well, so an item may sit at any depth of the menu.
            wxMenuItem* found = menu->FindItem(XRCID(item.c_str()));
            ASSERT_NE(found, nullptr) << menuName << " " << item;
            // The label text comes without mnemonic marks and accelerators, so a label made of
            // those alone counts as empty.
            EXPECT_FALSE(found->GetItemLabelText().empty()) << item;
        }
    }

    for (const Window& w : dialogs()) {
        wxDialog* dialog = wxXmlResource::Get()->LoadDialog(frame, w.name);
        ASSERT_NE(dialog, nullptr) << w.name << " in " << code;
        // Only ListMsgBox may have an empty title. The name is turned into a std::string so that
        // the text is compared and not the pointers.
        EXPECT_FALSE(dialog->GetTitle().empty() && std::string(w.name) != "ListMsgBox") << w.name;
        for (const Control& c : w.controls) {
            wxWindow* control = dialog->FindWindow(XRCID(c.name));
            // A missing control ends the test here, since the class check below would go through a
            // null pointer.
            ASSERT_NE(control, nullptr) << w.name << "." << c.name << " in " << code;
            EXPECT_TRUE(control->IsKindOf(c.kind)) << w.name << "." << c.name << " is a "
                                                    << control->GetClassInfo()->GetClassName();
        }
        // Top-level windows are only queued for deletion by Destroy. The idle pass at the end of
        // the test deletes the dialogs and the frame, so they do not pile up from one language to
        // the next.
        dialog->Destroy();
    }
    frame->Destroy();
    wxTheApp->ProcessIdle();
}

INSTANTIATE_TEST_SUITE_P(EveryLanguage, LayoutTest, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) {
                             std::string name = info.param;
                             // Test names may not contain a hyphen, so "EN-US" becomes "ENUS". A
                             // code without a hyphen would make find return npos and erase throw.
                             name.erase(name.find('-'), 1);
                             return name;
                         });

TEST(LayoutDocument, CarriesTheFrameStyleOnlyOnTheMainFrame) {
    const wxString text = getEmbeddedResource("UserInterface.xrc");
    // Shows that the document really has content; on an empty text the absence checks below would
    // pass without testing anything.
    EXPECT_EQ(text.Freq('\n') > 0, true);
    size_t count = 0;
    // Counts the occurrences in the untranslated document. Each search resumes one character after
    // the last hit, so the loop moves forward and ends at npos.
    for (size_t at = text.find("wxCAPTION|wxCLOSE_BOX|wxRESIZE_BORDER|wxFRAME_NO_TASKBAR"); at != wxString::npos;
         at = text.find("wxCAPTION|wxCLOSE_BOX|wxRESIZE_BORDER|wxFRAME_NO_TASKBAR", at + 1))
        ++count;
    EXPECT_EQ(count, 1u);
    // Resource names are searched with their attribute and quotes, so a longer name that merely
    // contains one of them does not count.
    for (const char* absent : {"UNINSTALL_SERVICE_TEXT", "DEVICE_IN_USE_MENU_ITEM",
                               "SERIAL_QUALIFY_IGNORE_DEVICE_QUESTION", "name=\"mainDialog\"", "name=\"script\""})
        EXPECT_FALSE(text.Contains(absent)) << absent;
}

}  // namespace
