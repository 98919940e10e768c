// The command words: what each posts, reads or writes and what it answers,
// driven through processRequest with a thread playing the main thread.
#include <future>

#include <gtest/gtest.h>

#include "core/payloads/AddressConnIdStringPayload.h"
#include "core/payloads/ClearAutoUsePayload.h"
#include "tests/control/ControlTestSupport.h"
#include "core/events/DeviceEvent.h"
#include "tests/support/FakeApplication.h"
#include "core/payloads/HostPortPayload.h"
#include "core/payloads/ListReverseClientsAckPayload.h"
#include "tests/support/LogCapture.h"
#include "control/PosixIPCServer.h"
#include "core/payloads/QualifiedAddressPayload.h"
#include "core/events/RenameServerByHostnamePortEvent.h"
#include "core/payloads/ReversePayload.h"
#include "core/payloads/StringPayload.h"

using namespace qvtest;

namespace {

using Id = ThreadEventId;

// Fixture that calls the server's command handling directly, with no client connection. Commands
// run on the test's thread or on one from askLater; the events they post are delivered and
// recorded on the pump's thread. A test therefore calls settle() before it counts events.
class CommandSetTest : public ::testing::Test {
protected:
    // The server is built before the pump starts, because handlers may be bound only while the
    // pump is stopped.
    void SetUp() override {
        server = std::make_unique<PosixIPCServer>(&app, false, IPCPaths::forPipePath(dir.file("p"), dir.file("s")),
                                                  &core);
        pump.start();
    }
    // Reverse of SetUp: the pump thread is joined first, so no event is being delivered while the
    // server stops and its handlers go.
    void TearDown() override {
        pump.stopPumping();
        server->stop();
    }

    // Runs the command on the calling thread and returns its answer. A command that waits for a
    // record blocks here, so a test that has to post that record itself uses askLater.
    wxString ask(const wxString& request) { return server->processRequest(request); }
    // The future of std::async blocks in its destructor until the command has returned. A test
    // that leaves early on a failed ASSERT therefore still finishes its command before TearDown
    // stops the server.
    std::future<wxString> askLater(const wxString& request) {
        return std::async(std::launch::async, [this, request] { return ask(request); });
    }

    // The one event of that id posted so far (fails when there is not exactly one).
    const wxEvent* only(Id id) {
        // EXPECT rather than ASSERT, since ASSERT works only in functions returning void. The
        // result is nullptr when nothing was posted and the newest event when there are several;
        // it points to the pump's copy, so it stays valid for the rest of the test.
        const auto events = pump.eventsWithId(toInt(id));
        EXPECT_EQ(events.size(), 1u) << threadEventIdName(toInt(id));
        return events.empty() ? nullptr : events.back();
    }
    // Everything posted is in: a marker posted last has arrived.
    void settle() {
        // Counts the markers already there, since a test may settle more than once: the second
        // call starts at 1 and waits for 2. Without this an old marker would end the wait at once.
        // A failed ASSERT here leaves settle() but not the calling test.
        const size_t before = pump.eventsWithId(toInt(Id::ShowMainWindow)).size();
        ASSERT_EQ(ask("SHOW"), "OK");
        ASSERT_TRUE(waitFor([&] { return pump.eventsWithId(toInt(Id::ShowMainWindow)).size() > before; }));
    }
    // Takes out the markers that settle() adds itself: after two settles and no other post this is
    // 2 - 2 = 0. The two counts are read under separate locks, so call it when nothing more is
    // being posted.
    size_t postedBesidesMarkers() {
        return pump.eventCount() - pump.eventsWithId(toInt(Id::ShowMainWindow)).size();
    }
    // Used after askLater: a record posted before the command has registered its waiter would find
    // nobody to release. The count must match exactly, so include the waiters of other commands
    // still running.
    bool waitForWaiters(size_t n) {
        return waitFor([&] { return server->waiterCount() == n; });
    }

    // Members are destroyed in reverse order, so the server goes before the pump, core and
    // application it was given and before the directory its paths lie in. Keep it last.
    TempDir dir;
    FakeApplication app;
    FakeCore core;
    MainThreadPump pump;
    std::unique_ptr<PosixIPCServer> server;
};

// Answers are compared to the letter: STOP USING and DEVICE INFO say "invalid", the other commands
// "Invalid". A shared error text would fail here.
TEST_F(CommandSetTest, EachBadAddressGetsItsOwnSpellingAndPostsNothing) {
    struct Case {
        const char* command;
        const char* answer;
    };
    const Case cases[] = {
        {"USE", "ERROR: Invalid address"},           {"STOP USING", "ERROR: invalid address"},
        {"DEVICE INFO", "ERROR: invalid address"},   {"DEVICE RENAME", "ERROR: Invalid address"},
        {"CUSTOM EVENT", "ERROR: Invalid address"},  {"AUTO USE PORT", "ERROR: Invalid address"},
        {"AUTO USE DEVICE", "ERROR: Invalid address"}, {"AUTO USE DEVICE PORT", "ERROR: Invalid address"},
    };
    for (const Case& c : cases) {
        // In turn: no address, a hub the fake core does not know, a known hub with a number that
        // is not one, a known hub with no number, digits with a letter after them, a negative
        // number, and a number with no hub name before the dot.
        for (const char* address : {"", "nohub.1", "QNAP.local.x", "QNAP.local.", "12a", "-1", ".5"}) {
            SCOPED_TRACE(wxString::Format("%s,%s", c.command, address));
            // For USE the third token is a password, so the empty passwordUses below also shows
            // that the address is checked before the core is called.
            EXPECT_EQ(ask(wxString::Format("%s,%s,text", c.command, address)), c.answer);
        }
    }
    EXPECT_EQ(ask("USE,,secret"), "ERROR: Invalid address");
    // A wrongly posted event could still be on its way to the pump; the count means something only
    // after the marker has arrived.
    settle();
    EXPECT_EQ(postedBesidesMarkers(), 0u);
    EXPECT_TRUE(core.passwordUses.empty());
    // A refused USE or STOP USING must not leave a waiter registered.
    EXPECT_EQ(server->waiterCount(), 0u);
}

TEST_F(CommandSetTest, DeviceCommandsPostTheirPayloads) {
    // Command word and hub name match in any case. The text after the last dot is the device
    // address, 114, and the name before it gives connection 7. The nickname ends at the next
    // comma, so the rest of it is dropped.
    EXPECT_EQ(ask("device rename,qnap.local.114,My nick, with comma"), "OK");
    // A plain number holds both parts, the connection in the upper 32 bits and the address in the
    // lower: 4294967298 = 1 * 2^32 + 2, so connection 1, address 2.
    EXPECT_EQ(ask("CUSTOM EVENT,4294967298,port=off"), "OK");
    EXPECT_EQ(ask("AUTO USE PORT,QNAP.local.3"), "OK");
    EXPECT_EQ(ask("AUTO USE DEVICE,QNAP.local.4"), "OK");
    EXPECT_EQ(ask("AUTO USE DEVICE PORT,QNAP.local.5"), "OK");
    settle();

    const auto* rename = takePayload<AddressConnIdStringPayload>(*only(Id::RenameDevice));
    ASSERT_NE(rename, nullptr);
    EXPECT_EQ(rename->address, 114u);
    EXPECT_EQ(rename->connectionId, 7u);
    EXPECT_EQ(rename->string, "My nick");  // the third token as sent
    const auto* custom = takePayload<AddressConnIdStringPayload>(*only(Id::CustomEvent));
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->address, 2u);
    EXPECT_EQ(custom->connectionId, 1u);
    EXPECT_EQ(custom->string, "port=off");
    // Each toggle was sent with an address of its own, so two commands posting each other's event
    // would show up as a wrong address.
    const std::pair<Id, uint32_t> toggles[] = {{Id::ToggleAutoUsePortAtAddress, 3},
                                               {Id::ToggleAutoUseDeviceAtAddress, 4},
                                               {Id::ToggleAutoUseDevicePortAtAddress, 5}};
    for (const auto& [id, address] : toggles) {
        const auto* q = takePayload<QualifiedAddressPayload>(*only(id));
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->address, address);
        EXPECT_EQ(q->connectionId, 7u);
    }
}

// USE and STOP USING answer "OK" only when a device record shows the new state, so they run on a
// second thread while the test posts the records a hub would cause.
TEST_F(CommandSetTest, UseAndStopUsingWaitForTheRecordThatShowsTheResult) {
    auto use = askLater("USE,QNAP.local.114");
    ASSERT_TRUE(waitForWaiters(1));
    // The waiter is registered before the request is posted to the main thread.
    ASSERT_TRUE(pump.waitForEvent(toInt(Id::UseDevice)));
    const auto* q = takePayload<QualifiedAddressPayload>(*only(Id::UseDevice));
    ASSERT_NE(q, nullptr);
    // The extra parentheses keep the commas of the template arguments from splitting the macro's
    // arguments.
    EXPECT_EQ((std::pair<uint32_t, unsigned>(q->address, q->connectionId)), (std::pair<uint32_t, unsigned>(114, 7)));

    // Three records follow, and the first two are near misses: right device but bound to another
    // client, then bound to this client but on connection 8. Only the third matches in address,
    // connection and binding. A client holds the device when boundConnectionUUID equals
    // connectionUUID.
    DeviceEvent record;
    record.address = 114;
    record.connectionId = 7;
    record.connectionUUID[0] = 0xaa;
    record.boundConnectionUUID[0] = 0xbb;  // in use, but by someone else
    record.state = DeviceStateFlags::Present | DeviceStateFlags::InUse;
    postThreadEvent(Id::DeviceChanged, record);
    record.boundConnectionUUID[0] = 0xaa;  // in use by this client
    record.connectionId = 8;               // ...on another hub
    postThreadEvent(Id::DeviceChanged, record);
    // The marker is queued behind both records, so once it has arrived they have been handled and
    // a future that is still not ready means neither released the USE.
    settle();
    EXPECT_EQ(use.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    record.connectionId = 7;
    postThreadEvent(Id::DeviceChanged, record);
    EXPECT_EQ(use.get(), "OK");

    // 4294967297 = 1 * 2^32 + 1: connection 1, address 1.
    auto stop = askLater("stop using,4294967297");
    ASSERT_TRUE(waitForWaiters(1));
    ASSERT_TRUE(pump.waitForEvent(toInt(Id::StopUsingDevice)));
    const auto* s = takePayload<QualifiedAddressPayload>(*only(Id::StopUsingDevice));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->address, 1u);
    EXPECT_EQ(s->connectionId, 1u);
    // Present without InUse, for the same address and connection, is what ends a STOP USING.
    DeviceEvent freed;
    freed.address = 1;
    freed.connectionId = 1;
    freed.state = DeviceStateFlags::Present;
    postThreadEvent(Id::DeviceChanged, freed);
    EXPECT_EQ(stop.get(), "OK");
    EXPECT_EQ(server->waiterCount(), 0u);
}

// With a password the request goes to the core instead of being posted as UseDevice. The fake core
// only notes the call and no record follows, so the command runs until its wait expires.
TEST_F(CommandSetTest, UseWithAPasswordGoesThroughTheCoreAndFailsWithoutARecord) {
    const auto started = std::chrono::steady_clock::now();
    // The password ends at the next comma, so ",word" is dropped; the backslash is passed on
    // unchanged.
    EXPECT_EQ(ask("USE,QNAP.local.9,user\\pass,word"), "FAILED");
    // Only a lower bound is checked, so a slow machine cannot fail the test, while a USE that gave
    // up at once would.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900));
    ASSERT_EQ(core.passwordUses.size(), 1u);
    // Address, connection and password as FakeCore joins them: device 9 on connection 7.
    EXPECT_EQ(core.passwordUses[0], "9/7/user\\pass");
    settle();
    EXPECT_TRUE(pump.eventsWithId(toInt(Id::UseDevice)).empty());
}

TEST_F(CommandSetTest, ClientWideCommandsPostTheirEvents) {
    // Commands without an argument. Each must post its event exactly once, which only() checks
    // after the settle.
    const std::pair<const char*, Id> plain[] = {
        {"STOP USING ALL LOCAL", Id::StopUsingAllLocal}, {"AUTO USE ALL", Id::ToggleAutoUseAll},
        {"AUTOFIND", Id::ToggleAutoFind},                {"REVERSE", Id::ToggleReverseLookup},
        {"SSLREVERSE", Id::ToggleSSLReverseLookup},      {"CLEAR LOG", Id::ClearLog},
    };
    for (const auto& [word, id] : plain) EXPECT_EQ(ask(word), "OK") << word;
    EXPECT_EQ(ask("STOP USING ALL,hub.local:17625"), "OK");
    // Blanks around the name are trimmed, the one inside it is kept.
    EXPECT_EQ(ask("AUTO USE HUB,  Office hub  "), "OK");
    EXPECT_EQ(ask("AUTO USE CLEAR ALL"), "OK");
    // The port is read from the leading digits, so "18000x" gives 18000.
    EXPECT_EQ(ask("SERVER RENAME,hub.local:18000x,New name"), "OK");
    settle();
    for (const auto& [word, id] : plain) EXPECT_NE(only(id), nullptr) << word;
    // The hub stays one unparsed text here, whereas SERVER RENAME splits host and port.
    EXPECT_EQ(takePayload<StringPayload>(*only(Id::StopUsingAll))->string, "hub.local:17625");
    // This name travels as the event's own string, not in a payload object.
    EXPECT_EQ(static_cast<const wxThreadEvent*>(only(Id::ToggleAutoUseHubByName))->GetString(), "Office hub");
    EXPECT_EQ(takePayload<ClearAutoUsePayload>(*only(Id::ClearAutoUse))->pattern, "*");
    const auto* rename = takePayload<RenameServerByHostnamePortEvent>(*only(Id::RenameServerByHostnamePort));
    ASSERT_NE(rename, nullptr);
    EXPECT_EQ(rename->host, "hub.local");
    EXPECT_EQ(rename->port, 18000);
    EXPECT_EQ(rename->serverName, "New name");
}

TEST_F(CommandSetTest, ServerRenameReadsEveryHostForm) {
    struct Case {
        const char* arg;
        const char* host;
        long port;
    };
    // A port that is missing or not a number becomes 0 rather than a default or an error, and the
    // brackets of an IPv6 address are removed. The manual hub commands differ on both points.
    const Case cases[] = {{"hub", "hub", 0}, {"hub:x", "hub", 0}, {"10.0.0.2:17625", "10.0.0.2", 17625},
                          {"[::1]:17625", "::1", 17625}, {"[fe80::2]", "fe80::2", 0}};
    for (const Case& c : cases) ASSERT_EQ(ask(wxString("SERVER RENAME,") + c.arg + ",n"), "OK");
    settle();
    const auto events = pump.eventsWithId(toInt(Id::RenameServerByHostnamePort));
    // Events are recorded in the order they were posted, so event i belongs to case i; the size
    // check keeps the indexing below within both lists.
    ASSERT_EQ(events.size(), std::size(cases));
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(cases[i].arg);
        const auto* e = takePayload<RenameServerByHostnamePortEvent>(*events[i]);
        EXPECT_EQ(e->host, cases[i].host);
        EXPECT_EQ(e->port, cases[i].port);
    }
}

// The core is asked whether a hub is there before anything is posted; FakeCore denies only
// "gone.local".
TEST_F(CommandSetTest, ServerRenameOfNoHubIsAnErrorAndPostsNothing) {
    EXPECT_EQ(ask("SERVER RENAME,gone.local:17625,n"), "ERROR: No hub at that address");
    EXPECT_EQ(ask("SERVER RENAME,[::1]:17626,n"), "OK");
    settle();
    ASSERT_EQ(core.hubLookups.size(), 2u);
    EXPECT_EQ(core.hubLookups[0], "gone.local:17625");
    // The lookup gets the host without brackets, the same form that is posted.
    EXPECT_EQ(core.hubLookups[1], "::1:17626");
    const auto events = pump.eventsWithId(toInt(Id::RenameServerByHostnamePort));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(takePayload<RenameServerByHostnamePortEvent>(*events[0])->host, "::1");
}

TEST_F(CommandSetTest, LookupSwitchesPostOnlyWhenTheStateDiffers) {
    // Both lookups start switched off, so OFF has nothing to change and still answers "OK".
    EXPECT_EQ(ask("REVERSE OFF"), "OK");
    EXPECT_EQ(ask("SSLREVERSE OFF"), "OK");
    settle();
    EXPECT_EQ(postedBesidesMarkers(), 0u);
    EXPECT_EQ(ask("REVERSE ON"), "OK");
    // The events are toggles, and the pump records them without changing any setting, so the test
    // stores the "on" state itself. SSLREVERSE ON then posts nothing and OFF posts the one toggle
    // that only() expects.
    app.set("/General/SSLReverseLookup", "1");
    EXPECT_EQ(ask("SSLREVERSE ON"), "OK");
    EXPECT_EQ(ask("SSLREVERSE OFF"), "OK");
    settle();
    EXPECT_NE(only(Id::ToggleReverseLookup), nullptr);
    EXPECT_NE(only(Id::ToggleSSLReverseLookup), nullptr);
}

TEST_F(CommandSetTest, ManualHubAddAndRemoveTakeEveryAddressForm) {
    struct Case {
        const char* arg;
        const char* host;
        int port;
    };
    // Without a port the hub gets 17625. IPv6 hosts are posted in brackets even when typed
    // without: "::1" becomes "[::1]", its colons not being taken for a port separator. A zone such
    // as %eth0 is kept.
    const Case cases[] = {
        {" hub.local ", "hub.local", 17625},   {"10.0.0.5:18000", "10.0.0.5", 18000},
        {"[::1]", "[::1]", 17625},             {"[fe80::1%eth0]:17626", "[fe80::1%eth0]", 17626},
        {"::1", "[::1]", 17625},               {"2001:db8::7", "[2001:db8::7]", 17625},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ask(wxString("MANUAL HUB ADD,") + c.arg), "OK") << c.arg;
        EXPECT_EQ(ask(wxString("MANUAL HUB REMOVE,") + c.arg), "OK") << c.arg;
    }
    EXPECT_EQ(ask("MANUAL HUB ADD,abcdefghij-klmnopqrst"), "OK");  // a finder address
    EXPECT_EQ(ask("MANUAL HUB REMOVE,abcdefghij-klmnopqrst"), "OK");
    settle();
    for (Id id : {Id::AddManualHub, Id::RemoveManualHub}) {
        const auto events = pump.eventsWithId(toInt(id));
        // Equal sizes also show that the finder address was not posted as a host and port; it has
        // events of its own, checked below.
        ASSERT_EQ(events.size(), std::size(cases));
        for (size_t i = 0; i < events.size(); ++i) {
            SCOPED_TRACE(cases[i].arg);
            const auto* hp = takePayload<HostPortPayload>(*events[i]);
            ASSERT_NE(hp, nullptr);
            EXPECT_EQ(hp->host, cases[i].host);
            EXPECT_EQ(hp->port, cases[i].port);
        }
    }
    EXPECT_EQ(takePayload<StringPayload>(*only(Id::AddVantorelHub))->string, "abcdefghij-klmnopqrst");
    EXPECT_EQ(takePayload<StringPayload>(*only(Id::RemoveVantorelHub))->string, "abcdefghij-klmnopqrst");
}

TEST_F(CommandSetTest, ManualHubAddRefusesWhatNamesNoHub) {
    LogCapture log;
    // No host (empty, blank, only a port, empty brackets), a port that is 0, not a number, above
    // 65535 or empty, and white space inside the name. Unlike in SERVER RENAME, a bad port is
    // refused and not read as 0.
    for (const char* arg : {"", "   ", ":17625", "hub:0", "hub:x", "hub:70000", "hub:", "[]:17625", "a b", "a\tb"}) {
        SCOPED_TRACE(arg);
        EXPECT_EQ(ask(wxString("MANUAL HUB ADD,") + arg), "ERROR: Invalid hub address");
        EXPECT_EQ(ask(wxString("MANUAL HUB REMOVE,") + arg), "ERROR: Invalid hub address");
    }
    EXPECT_EQ(ask("MANUAL HUB ADD"), "ERROR: Invalid hub address");
    settle();
    EXPECT_EQ(postedBesidesMarkers(), 0u);
    EXPECT_TRUE(log.anyContains("IPC manual hub"));
}

TEST_F(CommandSetTest, ManualHubListAndRemoveAllReadTheStoredList) {
    // With nothing stored the list is an empty text, and removing all succeeds without posting.
    EXPECT_EQ(ask("MANUAL HUB LIST"), "");
    EXPECT_EQ(ask("MANUAL HUB REMOVE ALL"), "OK");
    settle();
    EXPECT_EQ(postedBesidesMarkers(), 0u);

    // The empty entry between the two commas is skipped, both in the listing and in the removal.
    app.set("/Settings/ManualHubs", "a.local:1,[::1]:17626,,abcdefghij-klmnopqrst,plain");
    EXPECT_EQ(ask("manual hub list"), "a.local:1\n[::1]:17626\nabcdefghij-klmnopqrst\nplain\n");
    EXPECT_EQ(ask("MANUAL HUB REMOVE ALL"), "OK");
    settle();
    const auto removed = pump.eventsWithId(toInt(Id::RemoveManualHub));
    // Four entries but three events here: the finder address is removed through RemoveVantorelHub.
    // "plain" has no port and gets 17625.
    ASSERT_EQ(removed.size(), 3u);
    const std::pair<const char*, int> expected[] = {{"a.local", 1}, {"[::1]", 17626}, {"plain", 17625}};
    for (size_t i = 0; i < removed.size(); ++i) {
        const auto* hp = takePayload<HostPortPayload>(*removed[i]);
        EXPECT_EQ(hp->host, expected[i].first);
        EXPECT_EQ(hp->port, expected[i].second);
    }
    EXPECT_EQ(takePayload<StringPayload>(*only(Id::RemoveVantorelHub))->string, "abcdefghij-klmnopqrst");
}

TEST_F(CommandSetTest, ReverseClientCommandsSplitTheClientAddress) {
    const char* const specify = "ERROR: Specify <server serial>,<client[:port]>";
    // A missing client, a missing serial and no arguments at all share one answer, which tells the
    // caller the expected form.
    EXPECT_EQ(ask("ADD REVERSE"), specify);
    EXPECT_EQ(ask("ADD REVERSE,SER1"), specify);
    EXPECT_EQ(ask("REMOVE REVERSE,,10.0.0.1"), specify);
    settle();
    EXPECT_EQ(postedBesidesMarkers(), 0u);

    struct Case {
        const char* client;
        const char* host;
        uint32_t port;
    };
    // The default port here is 17627, used only when no port is given: "pc:x" yields 0. Brackets
    // are kept as typed and are not added to "fe80::9", whose colons do not start a port.
    const Case cases[] = {{"10.0.0.1", "10.0.0.1", 17627}, {"pc.local:18000", "pc.local", 18000},
                          {"pc:x", "pc", 0},                {"[::1]:17000", "[::1]", 17000},
                          {"fe80::9", "fe80::9", 17627}};
    for (const Case& c : cases) {
        EXPECT_EQ(ask(wxString("ADD REVERSE,SER1,") + c.client), "OK");
        EXPECT_EQ(ask(wxString("REMOVE REVERSE,SER1,") + c.client), "OK");
    }
    settle();
    for (Id id : {Id::AddReverseClient, Id::RemoveReverseClient}) {
        const auto events = pump.eventsWithId(toInt(id));
        ASSERT_EQ(events.size(), std::size(cases));
        for (size_t i = 0; i < events.size(); ++i) {
            SCOPED_TRACE(cases[i].client);
            const auto* r = takePayload<ReversePayload>(*events[i]);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->serverSerial, "SER1");
            EXPECT_EQ(r->clientHost, cases[i].host);
            EXPECT_EQ(r->clientPort, cases[i].port);
        }
    }
}

TEST_F(CommandSetTest, ListReverseAnswersTheHubsList) {
    auto listed = askLater("LIST REVERSE,SER1");
    auto other = askLater("LIST REVERSE,SER2");
    // Both commands must be waiting before the reply is posted, so that it has the choice of
    // releasing the wrong one.
    ASSERT_TRUE(waitForWaiters(2));
    settle();
    EXPECT_EQ(pump.eventsWithId(toInt(Id::ListReverseClients)).size(), 2u);
    postThreadEvent(Id::ListReverseClientsAck, ListReverseClientsAckPayload("SER1", "10.0.0.1:17627,pc:1"));
    EXPECT_EQ(listed.get(), "10.0.0.1:17627,pc:1");
    // The reply named SER1, so the SER2 command stays blocked until its own wait runs out; this
    // get() takes that long.
    EXPECT_EQ(other.get(), "FAILED");
}

TEST_F(CommandSetTest, ConfigurationCommandsReadAndWriteTheStore) {
    struct Case {
        const char* request;
        const char* answer;
    };
    // The rows run in order and later ones read what earlier ones wrote. Strings keep their
    // commas, in values and defaults alike. A stored value wins over the default, even an empty
    // one. For booleans "true" counts in any case, while "yes" and "2" are false. Numbers are read
    // up to the first character that does not fit (" -42abc" gives -42), and one too large for an
    // int comes back as 2147483647.
    const Case cases[] = {
        {"CONFIG_WRITE_STRING,/Test/Text,a,b, c", "OK"},
        {"CONFIG_READ_STRING,/Test/Text", "a,b, c"},
        {"CONFIG_READ_STRING,/Test/Missing", ""},
        {"CONFIG_READ_STRING,/Test/Missing,fall,back", "fall,back"},
        {"CONFIG_WRITE_STRING,/Test/Empty", "OK"},
        {"CONFIG_READ_STRING,/Test/Empty,x", ""},
        {"CONFIG_WRITE_BOOL,/Test/Flag,true", "OK"},
        {"CONFIG_READ_BOOL,/Test/Flag,0", "TRUE"},
        {"CONFIG_WRITE_BOOL,/Test/Flag,yes", "OK"},
        {"CONFIG_READ_BOOL,/Test/Flag,1", "FALSE"},
        {"CONFIG_READ_BOOL,/Test/NoFlag,TrUe", "TRUE"},
        {"CONFIG_READ_BOOL,/Test/NoFlag,2", "FALSE"},
        {"CONFIG_WRITE_INT,/Test/Int, -42abc,1", "OK"},
        {"CONFIG_READ_LONG,/Test/Int,7", "-42"},
        {"CONFIG_READ_INT,/Test/NoInt,12x", "12"},
        {"CONFIG_READ_LONG,/Test/NoInt,x", "0"},
        {"CONFIG_WRITE_INT,/Test/Big,99999999999", "OK"},
        {"CONFIG_READ_INT,/Test/Big,0", "2147483647"},
    };
    for (const Case& c : cases) EXPECT_EQ(ask(c.request), c.answer) << c.request;
    // Booleans are stored as digits, not words: the last write, "yes", left "0".
    EXPECT_EQ(app.configGetString("/Test/Flag", ""), "0");
}

TEST_F(CommandSetTest, ConfigurationCommandsStayInsideTheStore) {
    LogCapture log;
    // Refused are paths without a leading slash or an entry name, paths with empty, "." or ".."
    // parts, and names containing a line break, bracket, equals sign or backslash, which have a
    // meaning of their own in a configuration file or path.
    const char* const keys[] = {"",      "Test/Key",   "/",          "/Test/",        "/Test//Key", "/../Key",
                                "/Test/../Key", "/Test/./Key", "/Test/Key\n", "/Test/[x]", "/Test/a=b", "/Te\\st"};
    for (const char* key : keys) {
        for (const char* word : {"CONFIG_WRITE_STRING", "CONFIG_WRITE_BOOL", "CONFIG_WRITE_INT", "CONFIG_READ_STRING",
                                 "CONFIG_READ_LONG", "CONFIG_READ_INT", "CONFIG_READ_BOOL"}) {
            SCOPED_TRACE(wxString::Format("%s %s", word, key));
            EXPECT_EQ(ask(wxString::Format("%s,%s,secret-value", word, key)), "ERROR: Invalid configuration key");
        }
    }
    EXPECT_TRUE(log.anyContains("is not a configuration entry path"));
    // The refusal is logged without the value sent along, since a value may be confidential.
    EXPECT_FALSE(log.anyContains("secret-value"));
    // A request with the unusual but plain characters of escaped hub keys works.
    EXPECT_EQ(ask("CONFIG_WRITE_STRING,/AutoShare/hub%20one|eth0.1.2,1"), "OK");
    EXPECT_EQ(app.configGetString("/AutoShare/hub%20one|eth0.1.2", ""), "1");
}

TEST_F(CommandSetTest, TextsComeFromTheCoreAndTheConfiguration) {
    // The whole text is compared, so this also fixes the starting state: Auto-Find on, the other
    // switches off.
    EXPECT_EQ(ask("LIST"),
              "Quorvanta USB Share Client IPC, below are the available devices:\n"
              "(Value in brackets = address, * = Auto-Use)\n\n"
              "hub lines\n"
              "\nAuto-Find currently on\nAuto-Use All currently off\nReverse Lookup currently off\n"
              "Reverse SSL Lookup currently off\nQuorvanta USB Share Client not running as a service");
    // With nothing stored for Auto-Find, its state comes from the start flag.
    app.startFlags().autoFind = false;
    app.set("/AutoShare/All", "1");
    app.set("/General/ReverseLookup", "1");
    app.set("/General/SSLReverseLookup", "1");
    // Empty arguments after the word are ignored. Only the end is compared, as the switches are
    // what changed.
    EXPECT_TRUE(ask("list,,").EndsWith("\nAuto-Find currently off\nAuto-Use All currently on\n"
                                       "Reverse Lookup currently on\nReverse SSL Lookup currently on\n"
                                       "Quorvanta USB Share Client not running as a service"));
    // The stored setting turns Auto-Find on although the start flag is still false.
    app.set("/General/AutoFind", "1");
    EXPECT_NE(ask("LIST").Find("Auto-Find currently on"), wxNOT_FOUND);

    EXPECT_EQ(ask("SERVER INFO,  Office hub "), "server:Office hub");
    EXPECT_EQ(ask("DEVICE INFO,QNAP.local.114"), "device 114 of 7");
    EXPECT_EQ(ask("GET CLIENT STATE"), "<state/>\n");
    EXPECT_EQ(ask("VERSION"), "5.2.3");
    // Checked before the command too, so the later check proves that the command set it.
    EXPECT_FALSE(app.deleteConfigOnExit);
    EXPECT_EQ(ask("DELETE_CONFIG_ON_EXIT"), "OK");
    EXPECT_TRUE(app.deleteConfigOnExit);
}

// An event id alone does not prove what the event carries: the server has to check the payload's
// class before reading it as a record.
TEST_F(CommandSetTest, RecordsOfTheWrongClassReleaseNothing) {
    LogCapture log;
    auto use = askLater("USE,QNAP.local.1");
    ASSERT_TRUE(waitForWaiters(1));
    postThreadEvent(Id::DeviceChanged, StringPayload("not a record"));
    postThreadEvent(Id::ListReverseClientsAck, StringPayload("SER1"));
    // The same id with no payload at all.
    queueThreadEvent(new wxThreadEvent(wxEVT_THREAD, toInt(Id::DeviceChanged)));
    // None of the three events counts as a result, so the USE ends by its own time limit.
    EXPECT_EQ(use.get(), "FAILED");
    EXPECT_TRUE(log.anyContains("DeviceChanged"));
}

}  // namespace
