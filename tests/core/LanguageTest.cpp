#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "core/text/EmbeddedResource.h"
#include "core/text/Language.h"

namespace {

// Looked up during static initialisation, before any test (or start-up)
// has set a language: the table must already be there, answering from EN-US.
const wxString gLookupBeforeMain = getLanguageString("TREE_ROOT_LABEL");

const std::vector<std::string> kCodes = {"EN-US", "ZH-CN", "FR-FR", "RU-RU", "DE-DE", "IT-IT", "ES-AR"};

struct Entry {
    std::string key;
    std::string value;  // as stored, after the "="
};

struct Section {
    std::string code;
    std::vector<Entry> entries;
    std::map<std::string, std::string> values;
};

std::string utf8(const wxString& text) {
    const wxScopedCharBuffer buffer = text.utf8_str();
    return std::string(buffer.data(), buffer.length());
}

wxString wx(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

std::string tableText() { return utf8(getEmbeddedResource("language.txt")); }

// An independent reading of the table's form: code line, key lines
// ("KEY", at least one tab, optional blanks and tabs, "=", text), empty line
// between sections.  Problems are reported as test failures.
std::vector<Section> parseTable() {
    const std::string text = tableText();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "the table does not end with a line feed";
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    static const std::regex keyLine("([A-Z0-9_]+)\t+[ \t]*=(.*)");
    std::vector<Section> sections;
    bool expectCode = true;
    for (const std::string& line : lines) {
        if (expectCode) {
            sections.push_back(Section{line, {}, {}});
            expectCode = false;
            continue;
        }
        if (line.empty()) {
            expectCode = true;
            continue;
        }
        std::smatch match;
        if (!std::regex_match(line, match, keyLine)) {
            ADD_FAILURE() << "malformed line in " << sections.back().code << ": " << line;
            continue;
        }
        Section& section = sections.back();
        EXPECT_EQ(section.values.count(match[1]), 0u) << "duplicate key " << match[1] << " in " << section.code;
        section.entries.push_back(Entry{match[1], match[2]});
        section.values[match[1]] = match[2];
    }
    EXPECT_FALSE(expectCode) << "an empty line after the last section";
    return sections;
}

const std::vector<Section>& table() {
    static const std::vector<Section> sections = parseTable();
    return sections;
}

const Section& section(const std::string& code) {
    for (const Section& s : table())
        if (s.code == code)
            return s;
    static const Section none;
    ADD_FAILURE() << "no section " << code;
    return none;
}

std::vector<std::string> keysOf(const Section& s) {
    std::vector<std::string> keys;
    for (const Entry& e : s.entries)
        keys.push_back(e.key);
    return keys;
}

// The printf conversions of a text, in order ("%s", "0x%04x" gives "%04x", "%%").
std::vector<std::string> placeholders(const std::string& text) {
    static const std::regex conversion("%[-+ #0]*[0-9]*(\\.[0-9]+)?(hh|h|ll|l|L|z|j|t)?[diouxXeEfgGcspn%]");
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), conversion), end; it != end; ++it)
        found.push_back(it->str());
    return found;
}

// What the lookup must give for a stored text: every backslash-n a line break.
std::string decoded(const std::string& stored) {
    std::string out;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] == '\\' && i + 1 < stored.size() && stored[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += stored[i];
        }
    }
    return out;
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Each test starts and ends with the code start-up has not yet set.
class LanguageTest : public ::testing::Test {
protected:
    void SetUp() override { setLanguageCode(""); }
    void TearDown() override { setLanguageCode(""); }
};

class EveryLanguage : public LanguageTest, public ::testing::WithParamInterface<std::string> {};

}  // namespace

// ---- The table's form ------------------------------------------------------

TEST(LanguageTable, SectionsInOrderAndEachCodeOnce) {
    std::vector<std::string> codes;
    for (const Section& s : table())
        codes.push_back(s.code);
    EXPECT_EQ(codes, kCodes);
    const std::string text = tableText();
    for (const std::string& code : kCodes) {
        const std::size_t first = text.find(code);
        EXPECT_NE(first, std::string::npos) << code;
        EXPECT_EQ(text.find(code, first + 1), std::string::npos) << code << " occurs twice";
    }
}

TEST(LanguageTable, EverySectionHasEveryKeyInTheSameOrder) {
    const std::vector<std::string> english = keysOf(section("EN-US"));
    EXPECT_EQ(english.size(), 155u);
    std::vector<std::string> chinese = english;
    for (const char* lacking : {"INSTALL_SERVICE_BUSY_USING_MSG", "SERIAL_QUALIFY_IGNORE_DEVICE_QUESTION"})
        chinese.erase(std::find(chinese.begin(), chinese.end(), lacking));
    for (const std::string& code : kCodes) {
        SCOPED_TRACE(code);
        EXPECT_EQ(keysOf(section(code)), code == "ZH-CN" ? chinese : english);
    }
}

TEST(LanguageTable, FixedEnglishTexts) {
    const std::map<std::string, std::string> fixed = {
        {"ERROR_USING_DEVICE", "There was a error using this device.\\n%s"},
        {"NOT_AUTHORIZED", "You are not authorized to access this device."},
        {"UNAUTHORIZED_AUTO_USE_HUB_DEVICE",
         "Note, you are auto-using hub '%s' but you are not authorized to use attached device '%s'"},
        {"AUTO_USE_OFF_FOR_DEVICE_PORT", "(Auto-Use now off for this device/port)"},
        {"AUTO_USE_OFF_FOR_DEVICE", "(Auto-Use now off for this device)"},
        {"AUTO_USE_OFF_FOR_PORT", "(Auto-Use now off for this port)"},
        {"AUTO_USE_OFF_FOR_HUB", "(Auto-Use now off for this hub)"},
        {"AUTO_USE_OFF", "(Auto-Use all is now off)"},
        {"QUIT_WHILE_USING_MSG", "You are currently using USB devices.\\n\\nAre you sure you want to quit?"},
        {"INSTALL_SERVICE_BUSY_USING_MSG",
         "You must stop using all USB devices before installing the client as a service"},
        {"LOGFILE_OPEN_ERROR_MSG", "The log file %s cannot be opened (%s)"},
        {"PLEASE_WAIT_SEARCHING_HUBS", "(Please wait, searching for hubs...)"},
        {"GET_SSL_PASSWORD", "Enter the SSL certificate password:"},
        {"TREE_ROOT_LABEL", "USB Hubs"},
        {"IN_USE_BY_AT", "(In use by %s at %s)"},
        {"KICK_DEVICE_USER_QUESTION", "Are you sure you want to disconnect %s from %s?"},
        {"IGNORE_DEVICE_QUESTION", "Ignore all devices with VendorId/ProductId of 0x%04x/0x%04x on this server?"},
        {"MANAGE_IGNORES_COLUMN_HEADINGS", "Vendor Id\\tProduct Id\\tSerial Number"},
        {"LOG_REDIRECTED_MSG", "This log has been redirected to %s"},
        {"CLOSE_BUTTON_LABEL", "_Close"},
    };
    const Section& english = section("EN-US");
    for (const auto& [key, text] : fixed) {
        EXPECT_EQ(english.values.at(key), text) << key;
    }
}

TEST(LanguageTable, PlaceholdersAreTheSameInEverySection) {
    const Section& english = section("EN-US");
    for (const Entry& e : english.entries) {
        const std::vector<std::string> expected = placeholders(e.value);
        for (const std::string& code : kCodes) {
            const auto it = section(code).values.find(e.key);
            if (it == section(code).values.end())
                continue;
            EXPECT_EQ(placeholders(it->second), expected) << e.key << " in " << code;
        }
    }
    // The check itself sees the forms the table uses.
    EXPECT_EQ(placeholders("0x%04x/%s %d%% %u %lu %ls"),
              (std::vector<std::string>{"%04x", "%s", "%d", "%%", "%u", "%lu", "%ls"}));
}

TEST(LanguageTable, TranslationsAreNotCopiesOfTheEnglish) {
    const Section& english = section("EN-US");
    for (const std::string& code : kCodes) {
        if (code == "EN-US")
            continue;
        const Section& other = section(code);
        std::size_t same = 0;
        for (const Entry& e : other.entries)
            same += (e.value == english.values.at(e.key)) ? 1 : 0;
        EXPECT_LT(same * 5, other.entries.size()) << code << ": " << same << " texts equal to the English";
    }
}

TEST(LanguageTable, TextsKeepTheRulesTheirUsersRelyOn) {
    std::set<std::string> keys;
    for (const Entry& e : section("EN-US").entries)
        keys.insert(e.key);
    for (const Section& s : table()) {
        for (const Entry& e : s.entries) {
            SCOPED_TRACE(s.code + " " + e.key);
            EXPECT_FALSE(e.value.empty());
            EXPECT_EQ(e.value.find('='), std::string::npos);
            EXPECT_EQ(e.value.find('<'), std::string::npos);  // the layout text is XML
            if (e.key != "LATENCY_GRAPH_TITLE") {  // drawn, never in the layout
                EXPECT_EQ(e.value.find('&'), std::string::npos);
            }
            for (const std::string& code : kCodes) {
                EXPECT_EQ(e.value.find(code), std::string::npos) << "holds a section code";
            }
            for (const std::string& key : keys) {
                EXPECT_EQ(e.value.find(key), std::string::npos) << "holds the key " << key;
            }
            const bool trailingBlankWanted = s.code == "RU-RU" && e.key == "GET_HUB_TO_ADD";
            if (!trailingBlankWanted) {
                EXPECT_EQ(trimmed(e.value), e.value) << "blank at an end";
            }
            // Menu labels are compared with looked-up texts: no mnemonics.
            if (e.key.size() > 10 && e.key.compare(e.key.size() - 10, 10, "_MENU_ITEM") == 0) {
                EXPECT_EQ(e.value.find('_'), std::string::npos);
            }
        }
    }
    EXPECT_EQ(section("RU-RU").values.at("GET_HUB_TO_ADD").back(), ' ');
}

// Where one key occurs inside another, the longer one comes first, so the
// layout translation never replaces part of it.  Three pairs of the key list
// break the rule; the layout uses none of their longer keys.
TEST(LanguageTable, LongerKeysComeFirst) {
    const std::vector<std::string> keys = keysOf(section("EN-US"));
    const std::set<std::pair<std::string, std::string>> known = {
        {"UNINSTALL_SERVICE_TEXT", "INSTALL_SERVICE_TEXT"},
        {"DEVICE_IN_USE_MENU_ITEM", "USE_MENU_ITEM"},
        {"SERIAL_QUALIFY_IGNORE_DEVICE_QUESTION", "IGNORE_DEVICE_QUESTION"},
    };
    for (std::size_t shorter = 0; shorter < keys.size(); ++shorter) {
        for (std::size_t longer = shorter + 1; longer < keys.size(); ++longer) {
            if (keys[longer].find(keys[shorter]) != std::string::npos) {
                EXPECT_EQ(known.count({keys[longer], keys[shorter]}), 1u)
                    << keys[longer] << " comes after " << keys[shorter];
            }
        }
    }
    const std::string layout = utf8(getEmbeddedResource("UserInterface.xrc"));
    for (const auto& pair : known) {
        EXPECT_EQ(layout.find(pair.first), std::string::npos) << pair.first;
    }
}

// ---- Lookup in every language --------------------------------------------

TEST_F(LanguageTest, LooksUpEnglishBeforeStartUpSetsALanguage) {
    EXPECT_EQ(utf8(gLookupBeforeMain), "USB Hubs");
    EXPECT_EQ(utf8(getLanguageString("TREE_ROOT_LABEL")), "USB Hubs");
    EXPECT_EQ(utf8(getLanguageString("NO_SUCH_KEY")), "NO_SUCH_KEY");
    // ...while the layout translation finds no section and replaces nothing.
    EXPECT_EQ(translateLanguageKeys("<label>TREE_ROOT_LABEL</label>"), "<label>TREE_ROOT_LABEL</label>");
}

TEST_P(EveryLanguage, EveryKeyGivesItsSectionsText) {
    const std::string code = GetParam();
    setLanguageCode(wx(code));
    const Section& own = section(code);
    for (const Entry& e : section("EN-US").entries) {
        const auto it = own.values.find(e.key);
        const std::string expected = it == own.values.end() ? e.key : decoded(it->second);
        EXPECT_EQ(utf8(getLanguageString(wx(e.key))), expected) << e.key;
    }
}

TEST_P(EveryLanguage, LookupEdgeCases) {
    const std::string code = GetParam();
    setLanguageCode(wx(code));
    const Section& own = section(code);

    // Texts that are no keys come back unchanged.
    for (const char* text : {"Hub shutting down for maintenance", "", "TREE_ROOT", "TREE_ROOT_LABEL ",
                             "tree_root_label", "EN-US", "=", "\n", "AUTO_USE_OFF_FOR"})
        EXPECT_EQ(utf8(getLanguageString(wx(text))), text);

    // Two backslash-n pairs become two line breaks; no backslash is left.
    const std::string quit = utf8(getLanguageString("QUIT_WHILE_USING_MSG"));
    EXPECT_EQ(std::count(quit.begin(), quit.end(), '\n'), 2);
    EXPECT_EQ(quit.find('\\'), std::string::npos);

    // The column headings keep their backslash-t separators.
    const std::string headings = utf8(getLanguageString("MANAGE_IGNORES_COLUMN_HEADINGS"));
    EXPECT_EQ(std::count(headings.begin(), headings.end(), '\\'), 2);
    EXPECT_EQ(headings.find('\t'), std::string::npos);
    EXPECT_EQ(headings, own.values.at("MANAGE_IGNORES_COLUMN_HEADINGS"));

    // A key this section lacks gives the key, even though later sections have it.
    if (code == "ZH-CN") {
        EXPECT_EQ(utf8(getLanguageString("INSTALL_SERVICE_BUSY_USING_MSG")), "INSTALL_SERVICE_BUSY_USING_MSG");
        EXPECT_EQ(utf8(getLanguageString("SERIAL_QUALIFY_IGNORE_DEVICE_QUESTION")),
                  "SERIAL_QUALIFY_IGNORE_DEVICE_QUESTION");
    } else {
        EXPECT_EQ(utf8(getLanguageString("INSTALL_SERVICE_BUSY_USING_MSG")),
                  own.values.at("INSTALL_SERVICE_BUSY_USING_MSG"));
    }

    // The lookup keeps blanks at the end of a text; only the Russian prompt has one.
    const std::string prompt = utf8(getLanguageString("GET_HUB_TO_ADD"));
    EXPECT_EQ(prompt.back() == ' ', code == "RU-RU");

    // Lines with blanks before the "=" are read the same way.
    EXPECT_EQ(utf8(getLanguageString("OK_BUTTON_LABEL")), own.values.at("OK_BUTTON_LABEL"));
}

TEST_P(EveryLanguage, TranslatesLayoutTexts) {
    const std::string code = GetParam();
    setLanguageCode(wx(code));
    const Section& own = section(code);
    const std::string save = trimmed(own.values.at("SAVE_PASSWORD_LABEL"));
    const std::string password = trimmed(own.values.at("PASSWORD_LABEL"));

    // A key inside a longer one is not replaced inside it.
    EXPECT_EQ(utf8(translateLanguageKeys("<a>SAVE_PASSWORD_LABEL</a><b>PASSWORD_LABEL</b>")),
              "<a>" + save + "</a><b>" + password + "</b>");
    // Every occurrence, values trimmed, backslash pairs left as they are.
    EXPECT_EQ(utf8(translateLanguageKeys("PASSWORD_LABEL|PASSWORD_LABEL|QUIT_WHILE_USING_MSG|no key")),
              password + "|" + password + "|" + trimmed(own.values.at("QUIT_WHILE_USING_MSG")) + "|no key");
    EXPECT_EQ(utf8(translateLanguageKeys("")), "");
    // The table lists these three longer keys after a key they contain:
    // each still comes out whole, whatever the table order.
    for (const std::string longer : {"UNINSTALL_SERVICE_TEXT", "DEVICE_IN_USE_MENU_ITEM",
                                     "SERIAL_QUALIFY_IGNORE_DEVICE_QUESTION"}) {
        if (own.values.count(longer) == 0) continue;  // a key this section lacks
        EXPECT_EQ(utf8(translateLanguageKeys(wx("<l>" + longer + "</l>"))),
                  "<l>" + trimmed(own.values.at(longer)) + "</l>")
            << longer;
    }
    // Keys the section lacks stay.
    const std::string lacking = utf8(translateLanguageKeys("INSTALL_SERVICE_BUSY_USING_MSG"));
    EXPECT_EQ(lacking == "INSTALL_SERVICE_BUSY_USING_MSG", code == "ZH-CN");
}

// The real layout translated in every language is still well-formed XML, has
// the main frame, and no key of the table is left in it.
TEST_P(EveryLanguage, TranslatedLayoutIsWellFormed) {
    const std::string code = GetParam();
    setLanguageCode(wx(code));
    const std::string layout = utf8(translateLanguageKeys(getEmbeddedResource("UserInterface.xrc")));
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(layout.data(), layout.size()), tinyxml2::XML_SUCCESS) << doc.ErrorStr();
    const tinyxml2::XMLElement* frame = nullptr;
    for (const tinyxml2::XMLElement* object = doc.RootElement()->FirstChildElement("object"); object;
         object = object->NextSiblingElement("object")) {
        if (object->Attribute("name", "mainFrame"))
            frame = object;
    }
    ASSERT_NE(frame, nullptr);
    EXPECT_STREQ(frame->Attribute("class"), "wxFrame");
    ASSERT_NE(frame->FirstChildElement("style"), nullptr);
    EXPECT_STREQ(frame->FirstChildElement("style")->GetText(),
                 "wxCAPTION|wxCLOSE_BOX|wxRESIZE_BORDER|wxFRAME_NO_TASKBAR");
    for (const Entry& e : section(code).entries) {
        EXPECT_EQ(layout.find(e.key), std::string::npos) << e.key << " left untranslated";
    }
    EXPECT_NE(layout.find(trimmed(section(code).values.at("SAVE_PASSWORD_LABEL"))), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(AllSections, EveryLanguage, ::testing::ValuesIn(kCodes),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

TEST_F(LanguageTest, UnknownCodesChangeNothing) {
    for (const char* code : {"en-us", "Zh-Cn", "XX-YY", "EN-USA", "ENUS"}) {
        SCOPED_TRACE(code);
        setLanguageCode(code);
        EXPECT_EQ(utf8(getLanguageString("TREE_ROOT_LABEL")), "TREE_ROOT_LABEL");
        EXPECT_EQ(utf8(getLanguageString("QUIT_WHILE_USING_MSG")), "QUIT_WHILE_USING_MSG");
        const wxString layout = getEmbeddedResource("UserInterface.xrc");
        EXPECT_TRUE(translateLanguageKeys(layout) == layout);
    }
}

// ---- The searches on small tables ----------------------------------------

TEST(LanguageSearch, StaysInsideTheCurrentSection) {
    const std::wstring table = L"AA-AA\nONE\t=first one\nTWO\t\t  =second\\n two  \n\nBB-BB\nONE\t=other one\n";
    EXPECT_EQ(findLanguageText(table, L"AA-AA", L"TWO"), L"second\n two  ");
    EXPECT_EQ(findLanguageText(table, L"BB-BB", L"ONE"), L"other one");
    // The last section lacks TWO, which only an earlier one has.
    EXPECT_EQ(findLanguageText(table, L"BB-BB", L"TWO"), L"TWO");
    // An empty code finds the first section.
    EXPECT_EQ(findLanguageText(table, L"", L"ONE"), L"first one");
    EXPECT_EQ(findLanguageText(table, L"", L"THREE"), L"THREE");
    EXPECT_EQ(findLanguageText(table, L"CC-CC", L"ONE"), L"ONE");
    // Only whole keys: a key followed by a tab at a line start.
    EXPECT_EQ(findLanguageText(table, L"AA-AA", L"ON"), L"ON");
    EXPECT_EQ(findLanguageText(table, L"AA-AA", L"NE"), L"NE");
}

TEST(LanguageSearch, MalformedTablesGiveTheKey) {
    EXPECT_EQ(findLanguageText(L"", L"", L"ONE"), L"ONE");
    EXPECT_EQ(findLanguageText(L"AA-AA", L"AA-AA", L"ONE"), L"ONE");          // no line feed at all
    EXPECT_EQ(findLanguageText(L"AA-AA\nONE\t=x", L"AA-AA", L"ONE"), L"ONE");  // text not ended
    EXPECT_EQ(findLanguageText(L"AA-AA\nZERO\t=x\nONE\tno equals\n", L"AA-AA", L"ONE"), L"ONE");
    EXPECT_EQ(findLanguageText(L"AA-AA\nONE\t=\n", L"AA-AA", L"ONE"), L"");  // an empty text is a text
    EXPECT_EQ(replaceLanguageKeys(L"", L"", L"ONE"), L"ONE");
    EXPECT_EQ(replaceLanguageKeys(L"AA-AA\n\t=x\nONE\t=1\n", L"AA-AA", L"ONE"), L"1");  // blank key skipped
    EXPECT_EQ(replaceLanguageKeys(L"AA-AA\nONE\t=1", L"AA-AA", L"ONE"), L"1");          // last line unended
}

TEST(LanguageSearch, ReplacementIsNotRescanned) {
    const std::wstring table = L"AA-AA\nKEY\t= KEY KEY \nOTHER\t=KEY\n\nBB-BB\nKEY\t=b\n";
    // KEY becomes "KEY KEY" (trimmed), which is not replaced again; the next
    // line then turns OTHER into KEY, which stays.
    EXPECT_EQ(replaceLanguageKeys(table, L"AA-AA", L"[KEY][OTHER]"), L"[KEY KEY][KEY]");
    EXPECT_EQ(replaceLanguageKeys(table, L"BB-BB", L"[KEY][OTHER]"), L"[b][OTHER]");
    // The code must be a whole line for the translation.
    EXPECT_EQ(replaceLanguageKeys(table, L"AA", L"[KEY]"), L"[KEY]");
}
