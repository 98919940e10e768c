#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/text/Helpers.h"
#include "core/sys/Platform.h"

namespace {

struct SplitCase {
    const char* text;
    const char* host;
    int port;
};

// A single colon, or one behind a closing bracket, separates the port. Several colons without
// brackets are taken as a bare IPv6 address, so "fe80::1:7575" stays whole and gets the default
// port. Brackets remain part of the host. A colon with nothing readable behind it gives port 0,
// not the default.
TEST(SplitHostPort, SplitsTheTextFormsOfAHub) {
    const int def = 17625;
    const SplitCase cases[] = {
        {"192.168.1.20:7575", "192.168.1.20", 7575},
        {"hubhost", "hubhost", def},
        {"hub.example.org", "hub.example.org", def},
        {"[fe80::1]:7575", "[fe80::1]", 7575},
        {"[fe80::1]:17625", "[fe80::1]", 17625},
        {"[fe80::1]", "[fe80::1]", def},
        {"fe80::1", "fe80::1", def},
        {"fe80::1:7575", "fe80::1:7575", def},
        {"  hub.local:7575 \t", "hub.local", 7575},
        {" \t[::1]:80\n", "[::1]", 80},
        {"", "", def},
        // Lenient port reading: leading digits only, no range test.
        {"host:75ab", "host", 75},
        {"host: 42", "host", 42},
        {"host:-5", "host", -5},
        {"host:abc", "host", 0},
        {"host:", "host", 0},
        {"host:99999", "host", 99999},
        {"host:99999999999", "host", 0},
        {":7575", "", 7575},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Neither start value is expected by a row, so a row passes only if both outputs are
        // written, even for the empty text.
        wxString host = "unchanged";
        int port = -12345;
        splitHostPort(c.text, host, port, def);
        EXPECT_EQ(host, wxString(c.host));
        EXPECT_EQ(port, c.port);
    }
}

// Unlike the lenient form, the port must be plain digits from 1 to 65535 and the host must not be
// empty. "hub:0000080" is refused although its value would be 80. A text without a port is still
// accepted and gets the default.
TEST(SplitHostPortStrict, AcceptsOnlyUsablePorts) {
    struct StrictCase {
        const char* text;
        bool ok;
        const char* host;
        int port;
    };
    const int def = 17627;
    const StrictCase cases[] = {
        {"10.0.0.1:7575", true, "10.0.0.1", 7575},
        {"[fe80::1]:17625", true, "[fe80::1]", 17625},
        {"fe80::1", true, "fe80::1", def},
        {" hub ", true, "hub", def},
        {"hub:1", true, "hub", 1},
        {"hub:65535", true, "hub", 65535},
        {"hub:0", false, "", 0},
        {"hub:65536", false, "", 0},
        {"hub:75ab", false, "", 0},
        {"hub:-5", false, "", 0},
        {"hub:+80", false, "", 0},
        {"hub: 80", false, "", 0},
        {"hub:", false, "", 0},
        {"hub:0000080", false, "", 0},
        {":7575", false, "", 0},
        {"[]:7575", false, "", 0},
        {"", false, "", 0},
    };
    for (const StrictCase& c : cases) {
        SCOPED_TRACE(c.text);
        wxString host = "unchanged";
        int port = -1;
        EXPECT_EQ(splitHostPortStrict(c.text, host, port, def), c.ok);
        // On refusal both outputs must keep their old values, so the host and port in the refused
        // rows are only placeholders.
        EXPECT_EQ(host, c.ok ? wxString(c.host) : wxString("unchanged"));
        EXPECT_EQ(port, c.ok ? c.port : -1);
    }
}

TEST(IsFinderAddressText, RecognisesOnlyTheFinderForm) {
    // Builds a text of exactly len characters: finder(25) is 20 letters, a "-" and four digits.
    // The lengths 21 and 29 pass, while 20 and 30 lie just outside.
    auto finder = [](size_t len) { return wxString('a', len - 5) + "-" + wxString('7', 4); };
    EXPECT_TRUE(isFinderAddressText(finder(21)));
    EXPECT_TRUE(isFinderAddressText(finder(25)));
    EXPECT_TRUE(isFinderAddressText(finder(29)));
    EXPECT_FALSE(isFinderAddressText(finder(20)));
    EXPECT_FALSE(isFinderAddressText(finder(30)));

    wxString t = finder(25);
    const char* spoilers[] = {":", ".", "-"};
    for (const char* s : spoilers) {
        SCOPED_TRACE(s);
        wxString spoiled = t;
        // Position 3 is inside the run of letters, so the length and the final "-7777" stay right
        // and the planted character alone must cause the refusal. For "-" that means a second
        // dash.
        spoiled[3] = s[0];
        EXPECT_FALSE(isFinderAddressText(spoiled));
    }
    EXPECT_FALSE(isFinderAddressText(wxString('a', 25)));  // no "-"
    // This address is 21 characters long, an accepted length, so length alone cannot tell the two
    // forms apart.
    EXPECT_FALSE(isFinderAddressText("192.168.100.200:17625"));
    EXPECT_FALSE(isFinderAddressText(""));
}

TEST(IsVersionLower, ComparesNumbersPartByPart) {
    struct VersionCase {
        const char* a;
        const char* b;
        bool lower;
    };
    const VersionCase cases[] = {
        {"4.1.9", "4.1.9", false},
        {"4.1.8", "4.1.9", true},
        {"4.1.9", "4.1.8", false},
        {"4.0.99", "4.1.0", true},   // minor decides whatever the revision
        {"3.99.99", "4.0.0", true},  // major decides whatever the rest
        {"5.0.0", "4.99.99", false},
        {"4.4.0", "4.10.0", true},   // numbers, not texts
        {"4.10.0", "4.4.0", false},
        {"4.1.10", "4.1.9", false},
        {"4.5", "4.5.6", true},      // one ".": 5 is minor and revision
        {"4.5", "4.5.4", false},
        {"4.5", "4.5.5", false},
        {"4.5", "4.6.0", true},
        {"4", "4.4.5", true},        // no ".": 4 everywhere
        {"4", "4.4.4", false},
        {"5.2.3b", "5.2.4", true},   // trailing characters ignored
        {"x.y.z", "0.0.1", true},    // no digits counts 0
        {"", "0.0.0", false},
        {"1.2.3.4", "1.2.5", true},  // minor is "2.3", read as 2
        {"-1.0.0", "0.0.0", true},   // signed comparison
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " < " + c.b);
        EXPECT_EQ(isVersionLower(c.a, c.b), c.lower);
    }
}

// A platform whose user account and Android flag the test chooses.
class AccountPlatform : public Platform {
public:
    bool android = false;
    bool hasAccount = true;
    std::string login = "bob";
    std::string fullName;

    bool isAndroid() override { return android; }
    // Without an account the outputs stay untouched, and the identity has to fall back on
    // effectiveUser().
    bool userAccount(std::string* l, std::string* f) override {
        if (!hasAccount) return false;
        *l = login;
        *f = fullName;
        return true;
    }
    // A fixed id makes the expected text " (4242)" independent of who runs the tests.
    uid_t effectiveUser() override { return 4242; }
};

// Starts each test without SUDO_USER and with the fake platform, so that running the suite under
// sudo does not change the results.
class ClientIdentity : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string before unsetenv, since the pointer from getenv may not survive a
        // change of the environment.
        if (const char* v = std::getenv("SUDO_USER")) saved_ = std::string(v);
        ::unsetenv("SUDO_USER");
        setPlatform(&fake_);
    }
    void TearDown() override {
        // The platform setting points at fake_, a member of this fixture, so it must be reset
        // before the fixture is destroyed.
        setPlatform(nullptr);
        if (saved_)
            ::setenv("SUDO_USER", saved_->c_str(), 1);
        else
            ::unsetenv("SUDO_USER");
    }
    AccountPlatform fake_;
    // Empty means that the variable was unset, which differs from being set to an empty text;
    // TearDown restores either state.
    std::optional<std::string> saved_;
};

// A non-empty SUDO_USER wins and fills both places, giving "alice (alice)". Otherwise the full
// name is followed by the login name, or by the numeric user id when there is no account. An empty
// full name leaves the leading blank in place.
TEST_F(ClientIdentity, NamesTheUserTheHubShouldSee) {
    struct IdentityCase {
        const char* sudoUser;  // nullptr: unset
        const char* fullName;
        bool hasAccount;
        const char* identity;
    };
    const IdentityCase cases[] = {
        {"alice", "Bob Builder", true, "alice (alice)"},
        {nullptr, "Bob Builder", true, "Bob Builder (bob)"},
        {"", "Bob Builder", true, "Bob Builder (bob)"},  // empty counts as unset
        {nullptr, "", true, " (bob)"},
        {nullptr, "", false, " (4242)"},
    };
    for (const IdentityCase& c : cases) {
        SCOPED_TRACE(c.identity);
        // Each row sets or clears the variable itself; otherwise the "alice" of the first row
        // would carry over into the next.
        if (c.sudoUser)
            ::setenv("SUDO_USER", c.sudoUser, 1);
        else
            ::unsetenv("SUDO_USER");
        fake_.fullName = c.fullName;
        fake_.hasAccount = c.hasAccount;
        EXPECT_EQ(getClientIdentity(), wxString(c.identity));
    }
}

// Android is decided first: neither SUDO_USER nor the available account shows in the result.
TEST_F(ClientIdentity, IsAndroidOnAndroid) {
    fake_.android = true;
    ::setenv("SUDO_USER", "alice", 1);
    EXPECT_EQ(getClientIdentity(), wxString("android"));
}

TEST_F(ClientIdentity, RealAccountEndsWithLoginName) {
    // Back to the real platform. SetUp has already cleared SUDO_USER, so the identity must come
    // from the account.
    setPlatform(nullptr);
    std::string login, fullName;
    ASSERT_TRUE(platform().userAccount(&login, &fullName));
    EXPECT_FALSE(login.empty());
    // The account database separates the full name from further details by commas, so a comma here
    // would mean that those were not cut off.
    EXPECT_EQ(fullName.find(','), std::string::npos);
    EXPECT_EQ(getClientIdentity(), wxString::FromUTF8(fullName) + " (" + wxString::FromUTF8(login) + ")");
}

}  // namespace

// Strict UTF-8: what the toolkit's decoder would let through but cannot
// encode again (or encodes differently) counts as not UTF-8, and hub text
// then keeps its bytes one character each.
TEST(HubText, StrictUtf8OrByteForByte) {
    struct Case {
        const char* bytes;
        bool valid;
    };
    // The rows sit on both sides of each limit. F4 8F BF BF is U+10FFFF, and the next sequence, F4
    // 90 80 80, would be 0x110000. ED A0 80 would be U+D800, a surrogate. C0 AF carries the value
    // 0x2F, which must be written as the single byte "/".
    const Case cases[] = {
        {"plain", true},
        {"Z\xC3\xBCrich \xE6\x9C\xAC \xF0\x9F\x94\x8C", true},
        {"\xF4\x8F\xBF\xBF", true},        // U+10FFFF, the last character
        {"\xEF\xBF\xBD", true},            // U+FFFD
        {"\xF4\x90\x80\x80", false},       // above U+10FFFF
        {"\xF7\xBF\xBF\xBF", false},
        {"\xED\xA0\x80", false},           // a surrogate
        {"\xC0\xAF", false},               // overlong "/"
        {"\xF0\x80\x80\xAF", false},       // overlong "/" in four bytes
        {"\xE0\x80\xAF", false},
        {"\xC3", false},                   // cut short
        {"a\xE6\x9C", false},
        {"\x80", false},                   // a continuation byte first
        {"\xFF\xFE", false},
    };
    for (const Case& c : cases) {
        const std::string bytes(c.bytes);
        EXPECT_EQ(isValidUtf8(bytes.data(), bytes.size()), c.valid) << ::testing::PrintToString(bytes);
        const wxString text = textFromHubBytes(bytes.data(), bytes.size());
        if (c.valid) {
            // Valid text must encode back to the very same bytes, which shows that nothing was
            // replaced or normalised.
            EXPECT_EQ(std::string(text.utf8_str()), bytes);
            EXPECT_TRUE(fromUtf8Strict(bytes.data(), bytes.size()) == text);
        } else {
            // Stops the test on a wrong length, since the loop below indexes the text by byte
            // position. A lone C3 must become the one character U+00C3.
            ASSERT_EQ(text.length(), bytes.size());
            for (size_t i = 0; i < bytes.size(); ++i)
                EXPECT_EQ(text[i].GetValue(), static_cast<unsigned char>(bytes[i]));
            // The strict decoder reports bad input as an empty text, whereas textFromHubBytes
            // falls back to single bytes.
            EXPECT_TRUE(fromUtf8Strict(bytes.data(), bytes.size()).empty());
        }
    }
    // A null pointer is allowed when the length is 0.
    EXPECT_TRUE(textFromHubBytes(nullptr, 0).empty());
}
