// The protection of saved device passwords on its own: the round trip and
// the key file it creates, a text protected under another key, damaged
// texts, and key files that must not be used (wrong mode, wrong owner, a
// link, the wrong size).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "core/device/PasswordProtector.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace {

wxString wx(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

class PasswordProtection : public ::testing::Test {
protected:
    std::string keyPath() const { return dir.file("passwords.key"); }

    qvtest::LogCapture log;
    qvtest::TempDir dir;
};

TEST_F(PasswordProtection, ARoundTripUnderAKeyFileOnlyTheOwnerCanRead) {
    PasswordProtector protector(wx(keyPath()));
    const wxString password = wxString::FromUTF8("s3cret, with a comma and \xc3\xa9");
    const wxString item = protector.protect(password);
    ASSERT_TRUE(PasswordProtector::isProtected(item)) << item;
    EXPECT_EQ(item.Find(","), wxNOT_FOUND);
    EXPECT_EQ(item.Find("s3cret"), wxNOT_FOUND);
    // Each protection draws a fresh nonce: the same password never gives
    // the same text twice.
    EXPECT_NE(protector.protect(password), item);

    struct stat st {};
    ASSERT_EQ(::stat(keyPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);

    // A second protector over the same file (the next start) reads it back.
    PasswordProtector later(wx(keyPath()));
    wxString back;
    ASSERT_TRUE(later.reveal(item, &back));
    EXPECT_EQ(back, password);
    // A clear item is taken as it is.
    ASSERT_TRUE(later.reveal("plain", &back));
    EXPECT_EQ(back, "plain");
    EXPECT_FALSE(PasswordProtector::isProtected("plain"));
}

TEST_F(PasswordProtection, ATextProtectedUnderAnotherKeyIsNotRead) {
    PasswordProtector mine(wx(keyPath()));
    PasswordProtector other(wx(dir.file("other.key")));
    const wxString item = other.protect("theirs");
    ASSERT_TRUE(PasswordProtector::isProtected(item));
    ASSERT_TRUE(PasswordProtector::isProtected(mine.protect("make my key")));
    wxString back = "untouched";
    EXPECT_FALSE(mine.reveal(item, &back));
    EXPECT_EQ(back, "untouched");
}

TEST_F(PasswordProtection, DamagedTextsAreNotRead) {
    PasswordProtector protector(wx(keyPath()));
    const wxString item = protector.protect("password");
    ASSERT_TRUE(PasswordProtector::isProtected(item));
    const size_t marker = wxStrlen(PasswordProtector::Marker);
    wxString flipped = item;
    const size_t at = marker + 20;  // inside the tag
    flipped[at] = flipped[at] == wxUniChar('A') ? wxUniChar('B') : wxUniChar('A');
    wxString lastFlipped = item;  // inside the cipher text
    lastFlipped[item.length() - 3] = lastFlipped[item.length() - 3] == wxUniChar('A') ? wxUniChar('B') : wxUniChar('A');
    const wxString cases[] = {
        flipped,
        lastFlipped,
        item.Left(item.length() - 4),         // cut short
        item.Left(marker + 8),                // shorter than nonce and tag
        wxString(PasswordProtector::Marker),  // the marker alone
        wxString(PasswordProtector::Marker) + "!!!not base64!!!",
        item + "AAAA",  // longer than it was
    };
    for (const wxString& text : cases) {
        wxString back = "untouched";
        EXPECT_FALSE(protector.reveal(text, &back)) << text;
        EXPECT_EQ(back, "untouched") << text;
    }
    wxString back;
    EXPECT_TRUE(protector.reveal(item, &back));
    EXPECT_EQ(back, "password");
}

TEST_F(PasswordProtection, AKeyFileThatMustNotBeUsedIsLeftAloneAndNamedOnce) {
    // A good text under a good key, then the key file is spoiled in each way.
    wxString item;
    {
        PasswordProtector good(wx(keyPath()));
        item = good.protect("password");
        ASSERT_TRUE(PasswordProtector::isProtected(item));
    }
    const std::string goodKey = qvtest::readFile(keyPath());
    const std::string spare = dir.file("spare.key");
    qvtest::writeFile(spare, goodKey);
    ::chmod(spare.c_str(), 0600);
    const struct {
        const char* name;
        std::function<bool()> spoil;  // false: cannot be set up here
    } cases[] = {
        {"readable by the group", [&] { return ::chmod(keyPath().c_str(), 0640) == 0; }},
        {"readable by everyone", [&] { return ::chmod(keyPath().c_str(), 0644) == 0; }},
        {"owned by someone else", [&] { return ::geteuid() == 0 && ::chown(keyPath().c_str(), 65534, 65534) == 0; }},
        {"a link to a good key",
         [&] { return ::unlink(keyPath().c_str()) == 0 && ::symlink(spare.c_str(), keyPath().c_str()) == 0; }},
        {"shorter than a key",
         [&] {
             qvtest::writeFile(keyPath(), goodKey.substr(0, 16));
             return ::chmod(keyPath().c_str(), 0600) == 0;
         }},
        {"a folder", [&] { return ::unlink(keyPath().c_str()) == 0 && ::mkdir(keyPath().c_str(), 0700) == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the good key file.
        ::rmdir(keyPath().c_str());
        ::unlink(keyPath().c_str());
        qvtest::writeFile(keyPath(), goodKey);
        ASSERT_EQ(::chmod(keyPath().c_str(), 0600), 0);
        if (!c.spoil()) {
            std::printf("skipped: %s cannot be set up here\n", c.name);
            continue;
        }
        struct stat before {};
        ASSERT_EQ(::lstat(keyPath().c_str(), &before), 0);
        const size_t logged = log.containing("password key file").size();

        PasswordProtector protector(wx(keyPath()));
        wxString back = "untouched";
        EXPECT_FALSE(protector.reveal(item, &back));
        EXPECT_EQ(back, "untouched");
        EXPECT_TRUE(protector.protect("new").empty());
        EXPECT_FALSE(protector.reveal(item, &back));
        EXPECT_TRUE(protector.protect("newer").empty());
        // Said once, with the reason, however often it is asked.
        EXPECT_EQ(log.containing("password key file").size(), logged + 1) << log.all();
        // The file is left as it was: never replaced by a new key.
        struct stat after {};
        ASSERT_EQ(::lstat(keyPath().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
    }
    ::rmdir(keyPath().c_str());
    ::unlink(keyPath().c_str());
}

TEST_F(PasswordProtection, NoKeyFileNameMeansNothingIsProtected) {
    PasswordProtector protector{wxString()};
    EXPECT_TRUE(protector.protect("x").empty());
    wxString back;
    EXPECT_TRUE(protector.reveal("clear", &back));
    EXPECT_EQ(back, "clear");
}

}  // namespace
