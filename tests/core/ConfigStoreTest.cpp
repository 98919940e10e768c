/*
 * Exercises ConfigStore against real files in a temporary folder, checking results through the
 * getters and often also in the text on disk. The fixture supplies the folder and a file path, and
 * its open() helper names the file first and loads it second. Tests that depend on the
 * surroundings change HOME or the current folder through scope guards, which put the old state
 * back when the test ends. Where a log line is expected, the capture object is created before the
 * store so that messages from loading are seen.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/config/ConfigKeys.h"
#include "core/config/ConfigStore.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace {

// Gives the permission bits together with setuid, setgid and sticky, but without the file type. A
// file that cannot be examined gives 0, so a comparison with 0600 fails for a missing file too.
mode_t fileMode(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Any failure of stat counts as absence, including a parent folder that does not exist.
bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // Keeps the pointer to the name, not a copy, so the name must outlive the object; a string
    // literal does.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        // Tells an unset variable from one set to an empty text, so that the destructor can unset
        // it again instead of leaving it empty.
        hadOld_ = old != nullptr;
        // Copied before setenv runs, because changing the variable may invalidate the pointer that
        // getenv returned.
        if (old) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (hadOld_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    bool hadOld_ = false;
    std::string old_;
};

// Changes the current folder for the life of the object.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir) {
        char buf[4096];
        // If the folder cannot be read, old_ stays empty and the destructor then leaves the
        // current folder alone.
        if (::getcwd(buf, sizeof buf)) old_ = buf;
        // A fatal ASSERT returns from its function and cannot be used in a constructor, so a
        // failed change is recorded and the test goes on.
        EXPECT_EQ(::chdir(dir.c_str()), 0);
    }
    ~ScopedCwd() {
        if (!old_.empty()) {
            EXPECT_EQ(::chdir(old_.c_str()), 0);
        }
    }

private:
    std::string old_;
};

class ConfigStoreTest : public ::testing::Test {
protected:
    qvtest::TempDir dir;
    // Initialised from dir, so dir has to be declared before it.
    std::string file = dir.file("client.ini");

    // A failed ASSERT leaves this helper but not the calling test, which goes on with a failure
    // already recorded.
    void open(ConfigStore& store) {
        store.setConfigFile(file);
        store.initializeAndLoadConfig();
        ASSERT_TRUE(store.isLoaded());
    }
};

TEST_F(ConfigStoreTest, WritesAndReadsBackEveryType) {
    {
        // This store is destroyed at the end of the inner block, so the second store below can get
        // these values from nowhere but the file.
        ConfigStore store;
        open(store);
        EXPECT_TRUE(store.configWriteString(configkeys::Language, "FR-FR"));
        EXPECT_TRUE(store.configWriteBool(configkeys::AutoFind, false));
        EXPECT_TRUE(store.configWriteInt(configkeys::PingInterval, 7, true));
        EXPECT_TRUE(store.configWriteString("/Events/onClientAfterBind.1234.5678",
                                            "echo $HOME > /tmp/x"));
    }
    // The path of a key becomes the group heading and its last part the entry name. Booleans are
    // stored as digits, so false appears as AutoFind=0.
    const std::string text = qvtest::readFile(file);
    EXPECT_TRUE(contains(text, "[General]")) << text;
    EXPECT_TRUE(contains(text, "AutoFind=0")) << text;
    EXPECT_TRUE(contains(text, "Language=FR-FR")) << text;
    EXPECT_TRUE(contains(text, "[Transport]")) << text;
    EXPECT_TRUE(contains(text, "PingInterval=7")) << text;

    ConfigStore store;
    open(store);
    EXPECT_EQ(store.configGetString(configkeys::Language, configkeys::LanguageDefault), "FR-FR");
    // The defaults passed for AutoFind (true) and for the long read of PingInterval (0) differ
    // from the stored values, so a silent fallback to the default would fail here.
    EXPECT_FALSE(store.configGetBool(configkeys::AutoFind, true));
    EXPECT_EQ(store.configGetInt(configkeys::PingInterval, configkeys::PingIntervalDefault), 7);
    EXPECT_EQ(store.configGetLong(configkeys::PingInterval, 0), 7);
    // Texts come back as written: no variables are expanded.
    EXPECT_EQ(store.configGetString("/Events/onClientAfterBind.1234.5678", ""),
              "echo $HOME > /tmp/x");

    wxString out = "untouched";
    EXPECT_TRUE(store.configReadString(configkeys::Language, &out));
    EXPECT_EQ(out, "FR-FR");
    long number = 0;
    EXPECT_TRUE(store.configReadLong(configkeys::PingInterval, &number, 1));
    EXPECT_EQ(number, 7);
}

TEST_F(ConfigStoreTest, AbsentOrMistypedValuesGiveTheDefault) {
    // Both entries exist but cannot be converted: "soon" is no number and "maybe" is no boolean.
    qvtest::writeFile(file, "[General]\nAutoRefreshLookupPeriod=soon\nAutoFind=maybe\n");
    ConfigStore store;
    open(store);

    wxString out = "untouched";
    // The two readers differ in what they do with the output on a miss: this one leaves it
    // untouched, while configReadStringDefault stores the default. Both return false, so the
    // result still tells whether the entry was found.
    EXPECT_FALSE(store.configReadString("/General/Missing", &out));
    EXPECT_EQ(out, "untouched");
    EXPECT_FALSE(store.configReadStringDefault("/General/Missing", &out, "dflt"));
    EXPECT_EQ(out, "dflt");
    EXPECT_EQ(store.configGetString("/General/Missing", "dflt"), "dflt");

    long number = 0;
    // Text that is no number is treated like a missing entry: the result is false and the output
    // becomes 30.
    EXPECT_FALSE(store.configReadLong(configkeys::AutoRefreshLookupPeriod, &number, 30));
    EXPECT_EQ(number, 30);
    EXPECT_EQ(store.configGetLong(configkeys::AutoRefreshLookupPeriod, 30), 30);
    EXPECT_EQ(store.configGetInt(configkeys::AutoRefreshLookupPeriod, 31), 31);
    {
        wxLogNull quiet;  // the toolkit warns about the broken boolean
        EXPECT_TRUE(store.configGetBool(configkeys::AutoFind, true));
    }
    // Keys that name no entry are refused rather than handed to the toolkit.
    EXPECT_FALSE(store.configWriteString("", "x"));
    // With a trailing slash the entry name is empty, so there is nothing to write to and a read
    // falls back to its default.
    EXPECT_FALSE(store.configWriteString("/General/", "x"));
    EXPECT_EQ(store.configGetString("/General/", "dflt"), "dflt");
}

TEST_F(ConfigStoreTest, IntegerWrittenWithoutFlushReachesTheFileWithTheNextFlushingWrite) {
    ConfigStore store;
    open(store);
    // Puts the file on disk first, so the check below is about the held-back value and not about a
    // file that does not exist yet.
    ASSERT_TRUE(store.configWriteString("/General/First", "1"));

    ASSERT_TRUE(store.configWriteInt(configkeys::MainFrameX, 123, false));
    EXPECT_EQ(store.configGetInt(configkeys::MainFrameX, 0), 123);  // in memory at once
    EXPECT_FALSE(contains(qvtest::readFile(file), "MainFrameX")) << qvtest::readFile(file);

    // A flush writes all pending changes, not just the entry being written, so this unrelated
    // boolean carries MainFrameX=123 to the file.
    ASSERT_TRUE(store.configWriteBool("/General/Second", true));
    EXPECT_TRUE(contains(qvtest::readFile(file), "MainFrameX=123")) << qvtest::readFile(file);

    // And the unflushed value is also written when the store is closed.
    ASSERT_TRUE(store.configWriteInt(configkeys::MainFrameY, 45, false));
    EXPECT_FALSE(contains(qvtest::readFile(file), "MainFrameY"));
    store.close();
    EXPECT_TRUE(contains(qvtest::readFile(file), "MainFrameY=45"));
}

TEST_F(ConfigStoreTest, GetIntReturnsTheLow32BitsOfALargeValue) {
    // A is 2^32 + 5, whose low 32 bits are 5. B is 2^31 + 1, or 0x80000001, which has the sign bit
    // set and so reads as -2147483647. C fits and stays -1.
    qvtest::writeFile(file, "[Big]\nA=4294967301\nB=2147483649\nC=-1\n");
    ConfigStore store;
    open(store);
    EXPECT_EQ(store.configGetInt("/Big/A", 0), 5);                // 2^32 + 5
    EXPECT_EQ(store.configGetInt("/Big/B", 0), INT_MIN + 1);      // 2^31 + 1
    EXPECT_EQ(store.configGetInt("/Big/C", 0), -1);
    // Where long has 32 bits the value of A does not fit, so the full number is checked just where
    // long is wide enough.
    if (sizeof(long) >= 8) {
        EXPECT_EQ(store.configGetLong("/Big/A", 0), 4294967301L);
    }
}

TEST_F(ConfigStoreTest, FileIsCreatedAndKeptOwnerOnly) {
    ConfigStore store;
    open(store);
    EXPECT_FALSE(fileExists(file));  // nothing written yet
    // Opening alone creates no file; this first write does, and the mode is checked straight after
    // it.
    ASSERT_TRUE(store.configWriteString("/General/PresavedPasswords", "secret"));
    EXPECT_EQ(fileMode(file), 0600u);
    ASSERT_TRUE(store.configWriteString("/General/PresavedPasswords", "other"));
    EXPECT_EQ(fileMode(file), 0600u);  // still after the toolkit rewrote it
    store.close();

    // A file left readable by others is restricted when it is opened.
    const std::string loose = dir.file("loose.ini");
    qvtest::writeFile(loose, "[General]\nLanguage=EN-US\n");
    // Set explicitly so that the starting mode does not depend on the umask of the test run.
    ASSERT_EQ(::chmod(loose.c_str(), 0644), 0);
    ConfigStore second;
    second.setConfigFile(loose);
    second.initializeAndLoadConfig();
    // Checked before any write through this store, so the tighter mode can come from opening
    // alone. The check after the write shows that saving does not loosen it again.
    EXPECT_EQ(fileMode(loose), 0600u);
    EXPECT_EQ(second.configGetString(configkeys::Language, ""), "EN-US");
    ASSERT_TRUE(second.configWriteString(configkeys::Language, "DE-DE"));
    EXPECT_EQ(fileMode(loose), 0600u);
}

TEST_F(ConfigStoreTest, RelativePathIsOpenedFromTheCurrentFolderAndLoggedAbsolute) {
    // The folder must exist because the system resolves "sub/.." by walking through it. In the
    // expected absolute path both parts are gone.
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
    qvtest::writeFile(dir.file("rel.ini"), "[General]\nLanguage=IT-IT\n");
    ScopedCwd cwd(dir.path());

    qvtest::LogCapture log;
    ConfigStore store;
    store.setConfigFile("sub/../rel.ini");
    store.initializeAndLoadConfig();

    const wxString absolute = wxString(dir.file("rel.ini"));
    EXPECT_EQ(store.getConfigFile(), absolute);
    EXPECT_EQ(store.configGetString(configkeys::Language, ""), "IT-IT");
    bool logged = false;
    for (const auto& r : log.atLevel(wxLOG_Message))
        if (r.text == "Using config at " + absolute) logged = true;
    EXPECT_TRUE(logged);
}

TEST_F(ConfigStoreTest, FileBesideTheExecutableGivesDefaultsUnderThePerUserFile) {
    const std::string bin = dir.file("bin");
    const std::string home = dir.file("home");
    ASSERT_EQ(::mkdir(bin.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    // The file is found through the folder of the program path passed to the constructor. No
    // program called qvclient is created there, as the path alone is enough.
    const std::string beside = bin + "/qvui.ini";
    const std::string shipped = "[General]\nLanguage=FR-FR\nOnlyBeside=shipped\n";
    qvtest::writeFile(beside, shipped);
    // HOME is redirected before the store is created, so the per-user file lands in the temporary
    // folder and not in the real home.
    ScopedEnv env("HOME", home);

    qvtest::LogCapture log;
    ConfigStore store(wxString(bin + "/qvclient"));
    store.initializeAndLoadConfig();
    // Two files are in play here: getConfigFile names the shipped one, while getWritableFile names
    // the one that receives changes.
    EXPECT_EQ(store.getConfigFile(), wxString(beside));
    EXPECT_EQ(store.getWritableFile(), wxString(home + "/.qvclient"));
    bool logged = false;
    for (const auto& r : log.atLevel(wxLOG_Message))
        if (r.text == "Found config in executable path, using " + wxString(beside)) logged = true;
    EXPECT_TRUE(logged);

    EXPECT_EQ(store.configGetString(configkeys::Language, ""), "FR-FR");
    EXPECT_EQ(store.configGetString("/General/OnlyBeside", ""), "shipped");
    // The new value goes to the per-user file and hides the shipped FR-FR from then on. OnlyBeside
    // has no per-user value, so it keeps coming from the shipped file.
    ASSERT_TRUE(store.configWriteString(configkeys::Language, "DE-DE"));
    EXPECT_EQ(store.configGetString(configkeys::Language, ""), "DE-DE");
    store.close();

    EXPECT_EQ(qvtest::readFile(beside), shipped);  // never written
    EXPECT_TRUE(contains(qvtest::readFile(home + "/.qvclient"), "Language=DE-DE"));
    EXPECT_EQ(fileMode(home + "/.qvclient"), 0600u);

    // Opened again, the per-user value wins over the shipped one.
    ConfigStore again(wxString(bin + "/qvclient"));
    again.initializeAndLoadConfig();
    EXPECT_EQ(again.configGetString(configkeys::Language, ""), "DE-DE");
    EXPECT_EQ(again.configGetString("/General/OnlyBeside", ""), "shipped");
}

TEST_F(ConfigStoreTest, WithoutAnyFileNamedThePerUserFileIsUsed) {
    const std::string bin = dir.file("bin");
    const std::string home = dir.file("home");
    ASSERT_EQ(::mkdir(bin.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ScopedEnv env("HOME", home);

    qvtest::LogCapture log;
    ConfigStore store(wxString(bin + "/qvclient"));
    store.initializeAndLoadConfig();
    // With no file set and none beside the program, the store falls back to .qvui in HOME. Note
    // that the name differs from .qvclient, which is used when a shipped file was found.
    const wxString perUser = wxString(home + "/.qvui");
    EXPECT_EQ(store.getConfigFile(), perUser);
    bool logged = false;
    for (const auto& r : log.atLevel(wxLOG_Message))
        if (r.text == "Using config at " + perUser) logged = true;
    EXPECT_TRUE(logged);

    ASSERT_TRUE(store.configWriteBool(configkeys::ReverseLookup, true));
    EXPECT_TRUE(contains(qvtest::readFile(home + "/.qvui"), "ReverseLookup=1"));
    EXPECT_EQ(fileMode(home + "/.qvui"), 0600u);
}

TEST_F(ConfigStoreTest, DeletesEntriesGroupsAndEverything) {
    ConfigStore store;
    open(store);
    // Two entries in one group, so that deleting hub1 can be seen to leave its neighbour All in
    // place.
    ASSERT_TRUE(store.configWriteString("/AutoShare/All", "1"));
    ASSERT_TRUE(store.configWriteString("/AutoShare/hub1", "1"));
    ASSERT_TRUE(store.configWriteString("/Events/onClientBeforeBind.hub1", "true"));
    ASSERT_TRUE(store.configWriteString(configkeys::Language, "EN-US"));

    EXPECT_TRUE(store.deleteEntry("/AutoShare/hub1", true));
    EXPECT_FALSE(store.hasEntry("/AutoShare/hub1"));
    EXPECT_TRUE(store.hasEntry("/AutoShare/All"));
    // The leading newline ties the match to the start of a line. Without it, "hub1=" would also
    // match inside "onClientBeforeBind.hub1=true", which is still in the file at this point.
    EXPECT_FALSE(contains(qvtest::readFile(file), "\nhub1=")) << qvtest::readFile(file);

    EXPECT_TRUE(store.deleteGroup("/Events", true));
    EXPECT_FALSE(store.hasGroup("/Events"));
    EXPECT_FALSE(contains(qvtest::readFile(file), "[Events]"));
    EXPECT_FALSE(store.deleteGroup("/", true));  // the root is not a group to delete

    store.close(true);  // delete everything at shutdown
    EXPECT_FALSE(fileExists(file));
    // Closed: reads give defaults, writes fail.
    EXPECT_EQ(store.configGetString(configkeys::Language, "dflt"), "dflt");
    EXPECT_FALSE(store.configWriteString(configkeys::Language, "EN-US"));
}

TEST_F(ConfigStoreTest, OperationsBeforeLoadingAreHarmless) {
    ConfigStore store;
    EXPECT_FALSE(store.isLoaded());
    EXPECT_FALSE(store.configWriteBool(configkeys::AutoFind, false));
    EXPECT_EQ(store.configGetInt(configkeys::PingTimeout, 10), 10);
    wxString out;
    // Even with nothing loaded the default is stored in the output; false reports that no entry
    // was read.
    EXPECT_FALSE(store.configReadStringDefault(configkeys::Language, &out, "ZH-CN"));
    EXPECT_EQ(out, "ZH-CN");
    EXPECT_FALSE(store.flush());
}

TEST_F(ConfigStoreTest, ConcurrentReadersAndWritersAreSerialised) {
    ConfigStore store;
    open(store);
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // threads run. The store is captured by reference and has to live until the joins below.
        threads.emplace_back([&store, t] {
            const wxString key = wxString::Format("/Load/Thread%d", t);
            for (int i = 0; i < kRounds; ++i) {
                // Rounds 0, 50, 100 and 150 ask for a flush, so saving to disk happens while other
                // threads read and write. The last value, 199, is not flushed here.
                store.configWriteInt(key, i, i % 50 == 0);
                store.configGetInt("/Load/Thread0", -1);
                store.configGetString(configkeys::Language, "x");
            }
        });
    }
    for (auto& th : threads) th.join();
    // Each thread wrote its own key, so after the joins the last round must be there: 200 - 1 =
    // 199.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(store.configGetInt(wxString::Format("/Load/Thread%d", t), -1), kRounds - 1);
    // Needed before looking at the file, since the writes after round 150 did not ask for a flush
    // themselves.
    EXPECT_TRUE(store.flush());
    EXPECT_TRUE(contains(qvtest::readFile(file), "Thread3=199"));
}

}  // namespace
