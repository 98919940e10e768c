// Saved device passwords over an in-memory configuration: a password saved
// again replaces the one stored before (whatever its letter case), a forget
// takes every entry the look-up would find, and a key file that cannot be
// used never costs a stored password.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/device/DevicePasswords.h"
#include "core/device/PasswordProtector.h"
#include "tests/support/FakeApplication.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr const char* kStore = "/General/PresavedPasswords";

class SavedPasswords : public ::testing::Test {
protected:
    SavedPasswords()
        : passwords(app, wxString::FromUTF8(dir.file("passwords.key").c_str()),
                    [](uint32_t address, uint16_t connectionId) {
                        return connectionId == 1 ? wxString::Format("SER.%u", address) : wxString();
                    }) {}

    // The user types the password and ticks saving; the hub accepts it.
    void saveAndBind(uint32_t address, const wxString& password) {
        passwords.rememberPasswordToSave(AddressConnIdStringPayload(address, 1, password));
        passwords.storeWaitingPassword(address, 1);
    }
    // The names of the stored entries, in order.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        const wxArrayString items = wxSplit(app.get(kStore), ',', '\0');
        for (size_t i = 0; i + 1 < items.size(); i += 2) out.push_back(items[i].ToStdString());
        return out;
    }
    using Names = std::vector<std::string>;

    qvtest::LogCapture log;
    qvtest::TempDir dir;
    qvtest::FakeApplication app;
    DevicePasswords passwords;
};

TEST_F(SavedPasswords, ThePasswordSavedLastIsTheOneUsed) {
    saveAndBind(114, "old");
    saveAndBind(115, "other");
    EXPECT_EQ(passwords.findPresavedPassword(114, 1), "old");
    // The hub's password changed; the user typed the new one and saved it.
    saveAndBind(114, "new");
    EXPECT_EQ(passwords.findPresavedPassword(114, 1), "new");
    EXPECT_EQ(passwords.findPresavedPassword(115, 1), "other");
    EXPECT_EQ(names(), (Names{"SER.114", "SER.115"}));
    // The same password again leaves the store as it is.
    const wxString store = app.get(kStore);
    saveAndBind(114, "new");
    EXPECT_EQ(app.get(kStore), store);
}

TEST_F(SavedPasswords, SavingReplacesEveryEntryTheLookUpWouldFind) {
    // Written by an older version or by hand: the same device twice, in
    // another letter case, and one entry whose name only starts the same.
    app.set(kStore, "ser.114,first,SER.114,second,SER.1140,longer,Ser.114,third");
    EXPECT_EQ(passwords.findPresavedPassword(114, 1), "first");
    saveAndBind(114, "typed");
    EXPECT_EQ(passwords.findPresavedPassword(114, 1), "typed");
    EXPECT_EQ(names(), (Names{"SER.114", "SER.1140"}));
    EXPECT_EQ(passwords.findPresavedPassword(1140, 1), "longer");
}

TEST_F(SavedPasswords, ForgettingTakesEveryEntryTheLookUpWouldFind) {
    app.set(kStore, "ser.114,first,SER.114,second,SER.1140,longer,other.114,x");
    passwords.rememberPasswordToSave(AddressConnIdStringPayload(114, 1, "waiting"));
    passwords.handleSaveDevicePassword(AddressConnIdStringPayload(114, 1, ""));
    EXPECT_EQ(passwords.findPresavedPassword(114, 1), "");
    EXPECT_EQ(names(), (Names{"SER.1140", "other.114"}));
    EXPECT_EQ(passwords.waitingCount(), 0u);
}

TEST_F(SavedPasswords, AKeyFileThatCannotBeUsedCostsNoStoredPassword) {
    // A key file that only its owner may read is required; this one is
    // readable by everyone.
    const std::string key = dir.file("passwords.key");
    qvtest::writeFile(key, std::string(32, 'k'));
    ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
    // One entry in clear (written by hand) and one protected under a key
    // that is no longer at hand.
    const wxString protectedItem = PasswordProtector(wxString::FromUTF8(dir.file("lost.key").c_str())).protect("gone");
    ASSERT_TRUE(PasswordProtector::isProtected(protectedItem));
    const wxString stored = "SER.114,open sesame,SER.115," + protectedItem;
    app.set(kStore, stored);

    // Every look-up still finds the clear one; the store stays as it is.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(passwords.findPresavedPassword(114, 1), "open sesame");
        EXPECT_EQ(passwords.findPresavedPassword(115, 1), "");
        EXPECT_EQ(app.get(kStore), stored);
    }
    // A new password cannot be protected: it is not saved, and nothing
    // stored before is lost.
    saveAndBind(116, "brand new");
    EXPECT_EQ(app.get(kStore), stored);
    EXPECT_EQ(passwords.findPresavedPassword(116, 1), "");
    EXPECT_EQ(passwords.waitingCount(), 0u);
    // Saving the clear entry's device again replaces nothing either.
    saveAndBind(114, "changed");
    EXPECT_EQ(app.get(kStore), stored);
    EXPECT_EQ(passwords.findPresavedPassword(114, 1), "open sesame");

    // Why is said once; each password that is not saved is named.
    EXPECT_EQ(log.containing("password key file").size(), 1u) << log.all();
    EXPECT_EQ(log.containing("SER.116").size(), 1u) << log.all();
    for (const std::string& line : log.texts()) {
        EXPECT_EQ(line.find("open sesame"), std::string::npos) << line;
        EXPECT_EQ(line.find("brand new"), std::string::npos) << line;
    }

    // Once the key file is mended, the next look-up protects the clear entry.
    ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
    DevicePasswords mended(app, wxString::FromUTF8(key.c_str()),
                           [](uint32_t address, uint16_t) { return wxString::Format("SER.%u", address); });
    EXPECT_EQ(mended.findPresavedPassword(114, 1), "open sesame");
    EXPECT_EQ(app.get(kStore).Find("open sesame"), wxNOT_FOUND);
    EXPECT_NE(app.get(kStore).Find(protectedItem), wxNOT_FOUND);
}

}  // namespace
