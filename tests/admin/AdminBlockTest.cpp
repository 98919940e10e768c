// The window-free parts of the hub administration dialog.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/debug.h>

#include "admin/host/AdminBlock.h"
#include "admin/host/AdminRequests.h"
#include "admin/host/AdminText.h"

using namespace qv::admin;

namespace {
// Copies by length, so zero bytes inside a text survive into the test data.
std::vector<unsigned char> bytes(const std::string& s) { return {s.begin(), s.end()}; }
}  // namespace

// Length is counted in bytes, not characters. Keys under eight bytes are filled up with zeros;
// from eight bytes on, nothing is added or cut.
TEST(AdminKey, ShortPasswordsArePaddedToEightBytes) {
    EXPECT_EQ(adminKey("abc"), (std::vector<unsigned char>{'a', 'b', 'c', 0, 0, 0, 0, 0}));
    EXPECT_EQ(adminKey("12345678").size(), 8u);
    EXPECT_EQ(adminKey("123456789").size(), 9u);
    EXPECT_EQ(adminKey("\xc3\xa9").size(), 8u);  // two UTF-8 bytes
}

TEST(AdminCipherUse, RoundTripKeepsLengthAndWrongPasswordFailsTheCheck) {
    const std::string xml = "<?xml version=\"1.0\"?><resource/>";
    std::vector<unsigned char> cipher, plain, wrong;
    ASSERT_TRUE(encipherAdmin("secret", reinterpret_cast<const unsigned char*>(xml.data()), xml.size(), &cipher));
    EXPECT_EQ(cipher.size(), xml.size());
    EXPECT_NE(std::string(cipher.begin(), cipher.end()), xml);
    ASSERT_TRUE(decipherAdmin("secret", cipher.data(), cipher.size(), &plain));
    EXPECT_EQ(std::string(plain.begin(), plain.end()), xml);
    EXPECT_TRUE(looksDeciphered(plain.data(), plain.size()));
    // Deciphering with a wrong password still returns true, because the cipher itself cannot tell.
    // Only looksDeciphered exposes it, so callers need both steps. The two passwords here differ
    // in the case of one letter.
    ASSERT_TRUE(decipherAdmin("Secret", cipher.data(), cipher.size(), &wrong));
    EXPECT_FALSE(looksDeciphered(wrong.data(), wrong.size()));
}

TEST(AdminCipherUse, PasswordLongerThanTheCipherAllowsIsRefused) {
    // 57 bytes is one past the longest accepted password; the second check shows that 56 still
    // works.
    const std::string longPw(57, 'p');
    const unsigned char in[4] = {1, 2, 3, 4};
    std::vector<unsigned char> out;
    EXPECT_FALSE(encipherAdmin(longPw, in, 4, &out));
    EXPECT_TRUE(encipherAdmin(std::string(56, 'p'), in, 4, &out));
}

TEST(PasswordCheck, XmlMustComeBeforeTheFirstZeroByte) {
    struct Case { std::string text; bool ok; };
    // The explicit lengths keep the embedded zeros: 2 + 1 + 7 = 10 bytes in the second row, where
    // "xml" comes too late to count. In the last row the zero follows "xml" and does no harm.
    const Case cases[] = {
        {"<?xml?>", true},
        {std::string("ab\0<?xml?>", 10), false},
        {"xm", false},
        {"", false},
        {std::string("xml\0", 4), true},
    };
    for (const Case& c : cases) {
        const auto b = bytes(c.text);
        EXPECT_EQ(looksDeciphered(b.data(), b.size()), c.ok) << c.text;
    }
}

TEST(RemoteExecRecordForm, OneArgumentGivesThirteenBytes) {
    // The record starts with three 4-byte little-endian lengths, then come the texts without
    // terminators: 12 + 1 = 13 bytes. Empty texts add a zero length and nothing else.
    const auto r = buildRemoteExecRecord("a", "", "");
    EXPECT_EQ(r, (std::vector<unsigned char>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a'}));
}

TEST(RemoteExecRecordForm, RoundTripAndBoundsChecks) {
    const auto r = buildRemoteExecRecord("value", "gotConfig", "x");
    RemoteExecRecord out;
    ASSERT_TRUE(parseRemoteExecRecord(r.data(), r.size(), &out));
    EXPECT_EQ(out.first, "value");
    EXPECT_EQ(out.function, "gotConfig");
    EXPECT_EQ(out.third, "x");

    RemoteExecRecord untouched;
    untouched.first = "keep";
    // 11 bytes is one short of the three lengths. The next call passes the lengths but lacks one
    // byte of text: 12 + 5 + 9 + 1 = 27 are needed and 26 are given. A refused record must leave
    // the output as it was.
    EXPECT_FALSE(parseRemoteExecRecord(r.data(), 11, &untouched));
    EXPECT_FALSE(parseRemoteExecRecord(r.data(), r.size() - 1, &untouched));
    // Three lengths of 0xffffffff plus the 12 header bytes wrap to 9 in 32-bit arithmetic, which
    // would seem to fit these 13 bytes. The bounds check must not be fooled by that.
    std::vector<unsigned char> huge = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 'a'};
    EXPECT_FALSE(parseRemoteExecRecord(huge.data(), huge.size(), &untouched));
    EXPECT_EQ(untouched.first, "keep");
    EXPECT_FALSE(parseRemoteExecRecord(nullptr, 0, &untouched));
}

TEST(FunctionNames, OnlyPlainIdentifiersAreCalled) {
    for (const char* ok : {"gotConfig", "_x", "a1_b"}) EXPECT_TRUE(isPlainIdentifier(ok)) << ok;
    // A trailing newline counts as a bad character too, a case that a loose end-of-text match
    // would let through.
    for (const char* bad : {"", "1a", "a b", "eval(\"x\")", "a.b", "a;b", "x\n"})
        EXPECT_FALSE(isPlainIdentifier(bad)) << bad;
    EXPECT_FALSE(isPlainIdentifier(std::string(129, 'a')));
}

TEST(HexForms, DecodeAndEscape) {
    // The odd last digit has no partner and is dropped.
    EXPECT_EQ(decodeHexText("4a0"), (std::vector<unsigned char>{0x4a}));
    EXPECT_EQ(decodeHexText("ff00"), (std::vector<unsigned char>{0xff, 0x00}));
    EXPECT_TRUE(decodeHexText("").empty());
    const unsigned char data[] = {0x41, 0x0a};
    // In the C++ literal four backslashes stand for two, so the expected output has two
    // backslashes before each x.
    EXPECT_EQ(escapedHexText(data, 2), "\\\\x41\\\\x0a");
    // A high byte must give two digits; sign extension would print it as a longer number.
    const unsigned char ff = 0xff;
    EXPECT_EQ(escapedHexText(&ff, 1), "\\\\xff");
    EXPECT_EQ(escapedHexText(nullptr, 0), "");
}

namespace {
// Counts the toolkit's assertions while it lives: hub input must never
// reach one.
class AssertCount {
public:
    // The toolkit takes a plain function pointer as its handler, so record and the counter have to
    // be static. The constructor resets the counter, and the destructor puts the earlier handler
    // back.
    AssertCount() : previous_(wxSetAssertHandler(&AssertCount::record)) { count() = 0; }
    ~AssertCount() { wxSetAssertHandler(previous_); }
    static int& count() {
        static int n = 0;
        return n;
    }

private:
    static void record(const wxString&, int, const wxString&, const wxString&, const wxString&) { ++count(); }
    wxAssertHandler_t previous_;
};

std::vector<unsigned char> enciphered(const std::string& password, const std::vector<unsigned char>& plain) {
    std::vector<unsigned char> out;
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(encipherAdmin(password, plain.data(), plain.size(), &out));
    return out;
}
}  // namespace

TEST(RemoteExecAnswers, AreReadAsTheDialogReadsThem) {
    struct Case {
        const char* name;
        std::vector<unsigned char> plain;
        std::string password;  // the one the dialog has; the hub enciphers with "secret"
        AnswerRead read;
    };
    // Announces 5 bytes for the first text, but only one follows.
    const std::vector<unsigned char> cut = {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a'};
    // A wrong password and one the cipher refuses both end as NotARecord, the same answer as for a
    // damaged record.
    const Case cases[] = {
        {"call", buildRemoteExecRecord("7575", "gotPort", "x"), "secret", AnswerRead::Call},
        {"no function", buildRemoteExecRecord("q", "", ""), "secret", AnswerRead::NothingToCall},
        {"script text as the function", buildRemoteExecRecord("x", "gotPort(\"y\")", ""), "secret",
         AnswerRead::NotAPlainName},
        {"lengths past the end", cut, "secret", AnswerRead::NotARecord},
        {"shorter than its header", {1, 0, 0}, "secret", AnswerRead::NotARecord},
        {"wrong password", buildRemoteExecRecord("a", "f", ""), "Secret", AnswerRead::NotARecord},
        {"password the cipher refuses", buildRemoteExecRecord("a", "f", ""), std::string(57, 'p'),
         AnswerRead::NotARecord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> cipher = enciphered("secret", c.plain);
        RemoteExecRecord record;
        EXPECT_EQ(readRemoteExecAnswer(c.password, cipher.data(), cipher.size(), &record), c.read);
        // The expected fields are those of the single Call row; a second such row would need its
        // own values in the table.
        if (c.read == AnswerRead::Call) {
            EXPECT_EQ(record.first, "7575");
            EXPECT_EQ(record.function, "gotPort");
            EXPECT_EQ(record.third, "x");
        }
    }
}

// A dialog whose text holds a four-byte sequence above U+10FFFF is not
// UTF-8: it comes out as no text (the dialog then fails to load with its
// log line), never as characters that cannot be written out again.
TEST(DialogBlocks, TextIsStrictUtf8OrNothing) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // F4 90 80 80 encodes U+110000, the first value past the Unicode range, and F4 9C 8D 8B
    // encodes U+11C34B. The lone E4 announces a longer sequence that never comes.
    const Case cases[] = {
        {"<?xml?><resource/>", "<?xml?><resource/>"},
        {"<?xml?><l>B\xc3\xbcro \xe6\x9c\xac</l>", "<?xml?><l>B\xc3\xbcro \xe6\x9c\xac</l>"},
        {"<?xml?><l>\xf4\x9c\x8d\x8b</l>", ""},
        {"<?xml?><l>\xf4\x90\x80\x80</l>", ""},
        {"<?xml?><l>\xe4</l>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto cipher = enciphered("pw", bytes(c.text));
        std::string xrc = "untouched";
        AssertCount asserts;
        // True means that the password fitted, even when the text is not valid UTF-8; xrc is then
        // overwritten with an empty string. A wrong password returns false and leaves xrc alone.
        ASSERT_TRUE(decipherDialogBlock("pw", cipher.data(), cipher.size(), &xrc));
        EXPECT_EQ(xrc, c.expected);
        EXPECT_EQ(AssertCount::count(), 0);
        xrc = "untouched";
        EXPECT_FALSE(decipherDialogBlock("wrong", cipher.data(), cipher.size(), &xrc));
        EXPECT_EQ(xrc, "untouched");
    }
}

TEST(ScriptStrings, ReachTheToolkitOnlyAsTextThatCanBeWrittenOutAgain) {
    AssertCount asserts;
    EXPECT_EQ(utf8Of(fromScript("B\xc3\xbcro")), "B\xc3\xbcro");
    EXPECT_EQ(utf8Of(fromScript(std::string("ab\0cd", 5))), "ab");
    // One bad sequence empties the whole text: the valid "x" before it is not kept. A zero byte,
    // by contrast, cuts the text and keeps what came before.
    EXPECT_TRUE(fromScript("x\xf4\x90\x80\x80").empty());
    EXPECT_TRUE(fromScript("\xe4").empty());
    EXPECT_TRUE(utf8Of(fromScript("x\xf4\x9c\x8d\x8b")).empty());
    EXPECT_EQ(AssertCount::count(), 0);
}

// A note belongs to one hub and is used up by the first take. Asking for hub 8 does not consume
// the note for hub 7, and the test leaves no note behind for others.
TEST(AdminRequestsTest, OnlyAskedHubsAreHonouredOncePerRequest) {
    EXPECT_FALSE(takeServerAdminRequest(7));
    noteServerAdminRequested(7);
    EXPECT_FALSE(takeServerAdminRequest(8));
    EXPECT_TRUE(takeServerAdminRequest(7));
    EXPECT_FALSE(takeServerAdminRequest(7));
}
