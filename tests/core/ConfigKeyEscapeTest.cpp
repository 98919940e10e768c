#include <gtest/gtest.h>

#include <string>

#include "core/config/ConfigKeyEscape.h"
#include "core/config/ConfigStore.h"
#include "tests/support/TestSupport.h"

namespace {

struct EscapeCase {
    const char* name;     // UTF-8
    const char* escaped;  // UTF-8
};

const EscapeCase kCases[] = {
    // Ordinary hub names, serials and interface names keep their keys.
    {"hub1", "hub1"},
    {"QV-HUB_2.local", "QV-HUB_2.local"},
    {"A1B2C3D4|eth0", "A1B2C3D4|eth0"},
    {"192.168.1.20", "192.168.1.20"},
    {"Z\xC3\xBCrich-\xE6\x9C\xAC", "Z\xC3\xBCrich-\xE6\x9C\xAC"},  // other scripts stay
    // Anything that could leave the group, or is not plain text, is escaped.
    {"a/b", "a%2Fb"},
    {"/", "%2F"},
    {".", "%2E"},
    {"..", "%2E%2E"},
    {"../x", "%2E%2E%2Fx"},
    {"../../General/AdminMode", "%2E%2E%2F%2E%2E%2FGeneral%2FAdminMode"},
    {"a..b", "a%2E%2Eb"},
    {"...", "%2E%2E%2E"},
    {"", "%"},
    {"100%", "100%25"},
    {"%2F", "%252F"},
    {"my hub", "my%20hub"},
    {"x=y[z]\\", "x%3Dy%5Bz%5D%5C"},
    {"line\nbreak\t", "line%0Abreak%09"},
    {"\xC2\x85", "%C2%85"},  // a C1 control character
};

class ConfigKeyEscapeTable : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(ConfigKeyEscapeTable, EscapesAndComesBack) {
    const wxString name = wxString::FromUTF8(GetParam().name);
    const wxString escaped = escapeConfigKeyPart(name);
    EXPECT_EQ(std::string(escaped.utf8_str()), GetParam().escaped);
    EXPECT_EQ(unescapeConfigKeyPart(escaped), name);
    // Whatever the name, the escaped part is one plain key segment.
    EXPECT_FALSE(escaped.empty());
    EXPECT_EQ(escaped.Find('/'), wxNOT_FOUND);
    EXPECT_EQ(escaped.Find(".."), wxNOT_FOUND);
    EXPECT_NE(escaped, ".");
}

INSTANTIATE_TEST_SUITE_P(Names, ConfigKeyEscapeTable, ::testing::ValuesIn(kCases));

// A character that has no UTF-8 form (a lone surrogate, or a value above
// U+10FFFF that a lenient decoder let through) is never dropped: it becomes
// the replacement character, and the rest of the part is kept.
TEST(ConfigKeyEscape, CharactersWithoutAUtf8FormAreReplacedNotLost) {
    for (const wxUniChar::value_type bad : {0x110000u, 0x1FFFFFu, 0xD800u, 0xDFFFu}) {
        // An escape of bytes that are not UTF-8 comes back as it was.
        EXPECT_EQ(unescapeConfigKeyPart("%F4%90%80%80"), "%F4%90%80%80");
        wxString name = "a";
        name += wxUniChar(bad);
        name += "b";
        EXPECT_EQ(std::string(escapeConfigKeyPart(name).utf8_str()), "a%EF%BF%BDb") << std::hex << bad;
        EXPECT_EQ(std::string(unescapeConfigKeyPart(name + "%2F").utf8_str()), "a\xEF\xBF\xBD" "b/") << std::hex << bad;
    }
}

TEST(ConfigKeyEscape, TextNotWrittenByTheEscapeIsDecodedLeniently) {
    EXPECT_EQ(unescapeConfigKeyPart("50%"), "50%");
    EXPECT_EQ(unescapeConfigKeyPart("%zz"), "%zz");
    EXPECT_EQ(unescapeConfigKeyPart("a%2fb"), "a/b");
    EXPECT_EQ(unescapeConfigKeyPart("%FF"), "%FF");  // not UTF-8: kept as it is
}

// Keys built from hostile hub names stay in their group in a real file.
TEST(ConfigKeyEscape, HostileNamesStayInTheirGroup) {
    qvtest::TempDir dir;
    const std::string file = dir.file("keys.ini");
    const char* names[] = {"..", ".", "../General", "a/b", "../../x/y", "/", "", "..x.."};
    {
        ConfigStore store;
        store.setConfigFile(file);
        store.initializeAndLoadConfig();
        for (const char* n : names) {
            const wxString hub = escapeConfigKeyPart(wxString::FromUTF8(n));
            ASSERT_TRUE(store.configWriteString("/AutoShare/" + hub, "1")) << n;
            ASSERT_TRUE(store.configWriteString("/AutoShare/" + hub + ".1234.5678", "1")) << n;
        }
    }
    const std::string text = qvtest::readFile(file);
    // One group only, and nothing above it.
    EXPECT_EQ(text.find("[AutoShare]"), 0u) << text;
    EXPECT_EQ(text.find('[', 1), std::string::npos) << text;

    ConfigStore store;
    store.setConfigFile(file);
    store.initializeAndLoadConfig();
    for (const char* n : names) {
        const wxString hub = escapeConfigKeyPart(wxString::FromUTF8(n));
        EXPECT_TRUE(store.hasEntry("/AutoShare/" + hub)) << n;
        EXPECT_EQ(store.configGetString("/AutoShare/" + hub + ".1234.5678", "0"), "1") << n;
    }
}

}  // namespace
