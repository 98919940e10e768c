// The dispatcher: request splitting, command words, EVT, waiters and stop,
// driven through processRequest with a thread playing the main thread.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/payloads/AppExitRequestPayload.h"
#include "control/ControlCoreAccess.h"
#include "tests/control/ControlTestSupport.h"
#include "tests/support/FakeApplication.h"
#include "control/IPCCommandArgs.h"
#include "tests/support/LogCapture.h"
#include "control/PosixIPCServer.h"
#include "core/payloads/PayloadRegistry.h"
#include "core/payloads/QualifiedAddressPayload.h"
#include "core/payloads/ReversePayload.h"
#include "core/payloads/SetDebugLevelPayload.h"
#include "core/payloads/StringPayload.h"
#include "core/payloads/ToggleVantorelPayload.h"

using namespace qvtest;

namespace {

// One row of the parse table, where third is the expected hasThirdToken. In these rows it is true
// exactly when arg2 is not empty, so "LIST,," and "x,,," give false although their commas are
// there.
struct ParseCase {
    const char* request;
    const char* word;
    const char* arg1;
    const char* arg2;
    const char* arg3;
    bool third;
};

TEST(IPCCommandArgs, SplitsLikeTheDispatcher) {
    // The whole text is trimmed first, then split at commas, and only the word is trimmed again
    // and put in upper case. "  use ,a.1, pw " thus gives "USE", "a.1" and " pw": the blank in
    // front of the second argument stays, since it may be part of a password. Of "a,b,c,d,e" the
    // fifth piece reaches no field.
    const ParseCase cases[] = {
        {"LIST,,", "LIST", "", "", "", false},
        {"  use ,a.1, pw ", "USE", "a.1", " pw", "", true},
        {"USE,,secret", "USE", "", "secret", "", true},
        {",", "", "", "", "", false},
        {"", "", "", "", "", false},
        {"a,b,c,d,e", "A", "b", "c", "d", true},
        {"IS  SERVICE", "IS  SERVICE", "", "", "", false},
        {"x,,,", "X", "", "", "", false},
        {",,y", "", "", "y", "", true},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.request);
        const IPCCommandArgs a = IPCCommandArgs::parse(c.request);
        EXPECT_EQ(a.word, c.word);
        EXPECT_EQ(a.arg1, c.arg1);
        EXPECT_EQ(a.arg2, c.arg2);
        EXPECT_EQ(a.arg3, c.arg3);
        EXPECT_EQ(a.hasThirdToken, c.third);
    }
    EXPECT_EQ(IPCCommandArgs::parse(" EVT,<a b=\"1,2\"/> ").afterFirstComma(), "<a b=\"1,2\"/>");
    // Text that may hold commas itself has to be read through these two methods and not through
    // the split fields: here arg2 would be just "v".
    EXPECT_EQ(IPCCommandArgs::parse("CONFIG_WRITE_STRING,/k,v,w").afterSecondComma(), "v,w");
    EXPECT_EQ(IPCCommandArgs::parse("CONFIG_READ_STRING,/k").afterSecondComma(), "");
}


// Fixture that calls the dispatcher directly, without starting the server's transports. Requests
// run on the calling thread, while pump plays the main thread that serves them and collects the
// posted events. SetUp leaves the pump stopped, so a test that asks something must start it first.
class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override { makeServer(false); }
    // The pump has to rest before the server stops, because stop unbinds the handlers that the
    // pump runs.
    void TearDown() override {
        pump.stopPumping();
        if (server) server->stop();
    }

    // Also replaces a running server in the middle of a test. The old one is stopped before it is
    // destroyed, and the pump is left stopped, so the caller has to start it again before asking.
    void makeServer(bool isService) {
        pump.stopPumping();
        if (server) server->stop();
        server = std::make_unique<PosixIPCServer>(&app, isService, IPCPaths::forPipePath(dir.file("p"), dir.file("s")),
                                                  &core);
        // HELP puts this path into its example lines.
        server->setProgramPath("/usr/bin/qvclient");
    }

    // Blocks until the request is answered, so a request that waits for something must be asked
    // from another thread.
    wxString ask(const wxString& request) { return server->processRequest(request); }

    TempDir dir;
    FakeApplication app;
    FakeCore core;
    MainThreadPump pump;
    // Declared last so that it is destroyed first: it was given pointers to app and core.
    std::unique_ptr<PosixIPCServer> server;
};

TEST_F(DispatcherTest, AnswersTheFixedCommands) {
    pump.start();
    EXPECT_EQ(ask("IS SERVICE"), "FALSE");
    // Case and outer white space do not matter, but the blanks inside a command word do, as the
    // next request shows.
    EXPECT_EQ(ask("  is service\n"), "FALSE");
    EXPECT_EQ(ask("IS  SERVICE"), "ERROR: Unknown IPC request \"IS  SERVICE\"");
    // The error quotes the request as it was sent, outer blanks included, and not the trimmed or
    // upper-case word.
    EXPECT_EQ(ask(" nonsense,1 "), "ERROR: Unknown IPC request \" nonsense,1 \"");
    EXPECT_EQ(ask(""), "ERROR: Unknown IPC request \"\"");
    EXPECT_EQ(ask("   "), "ERROR: Unknown IPC request \"   \"");

    makeServer(true);
    pump.start();
    EXPECT_EQ(ask("IS SERVICE"), "TRUE");
}

TEST_F(DispatcherTest, ShowAndExitPostTheirEvents) {
    pump.start();
    EXPECT_EQ(ask("SHOW"), "OK");
    // The answer and the event travel separately, so "OK" does not mean that the event has been
    // delivered yet; hence the wait.
    ASSERT_TRUE(pump.waitForEvent(toInt(ThreadEventId::ShowMainWindow)));

    EXPECT_EQ(ask("exit"), "OK");
    ASSERT_TRUE(pump.waitForEvent(toInt(ThreadEventId::AppExitRequest)));
    const wxEvent* e = pump.eventsWithId(toInt(ThreadEventId::AppExitRequest)).front();
    ASSERT_TRUE(hasPayload<AppExitRequestPayload>(*e));
    // An exit asked for by command must not stop at a question to the user about devices in use.
    EXPECT_FALSE(takePayload<AppExitRequestPayload>(*e)->confirmIfInUse);
}

TEST_F(DispatcherTest, HelpTextFollowsTheConfiguration) {
    pump.start();
    const wxString help = ask("HELP");
    EXPECT_TRUE(help.StartsWith("\nQuorvanta USB Share Client (v5.2.3) API commands (<> = required, [] = optional, "
                                "| = OR):\n\nList devices:\n    \"LIST\"\nGet the detailed full client state as an "
                                "XML Document:\n    GET CLIENT STATE\nUse a device:\n    \"USE,<address>[,password]\"\n"))
        << help;
    EXPECT_TRUE(help.EndsWith("Shutdown the client:\n    \"EXIT\"\nHelp:\n    \"HELP\"\n"
                              "\nE.g: To get a list of devices, /usr/bin/qvclient -t \"LIST\""
                              "\nE.g: Use a device, /usr/bin/qvclient -t \"USE,QNAP.114\""))
        << help;
    // Nothing is configured yet, so these entries show the defaults: auto-use and reverse lookup
    // count as off and are offered as "on", while auto-find counts as on and is offered as "off".
    EXPECT_NE(help.Find("Turn auto-use all devices on:\n    \"AUTO USE ALL\"\n"), wxNOT_FOUND);
    EXPECT_NE(help.Find("Turn auto-find off:\n    \"AUTOFIND\"\n"), wxNOT_FOUND);
    EXPECT_NE(help.Find("Turn reverse lookup on:\n    \"REVERSE\"\n"), wxNOT_FOUND);

    app.set("/AutoShare/All", "1");
    app.set("/General/AutoFind", "0");
    app.set("/General/SSLReverseLookup", "1");
    // The text is built anew for each request, so the changed settings show at once. The newline
    // count below is 3 in the heading, 2 for each entry and 1 in front of each of the two
    // examples, 65 in all; the text does not end with a newline.
    const wxString after = ask("help");
    EXPECT_NE(after.Find("Turn auto-use all devices off:\n"), wxNOT_FOUND);
    EXPECT_NE(after.Find("Turn auto-find on:\n"), wxNOT_FOUND);
    EXPECT_NE(after.Find("Turn reverse SSL lookup off:\n    \"SSLREVERSE\"\n"), wxNOT_FOUND);
    // 30 entries, each a description line and a syntax line.
    EXPECT_EQ(after.Freq('\n'), 3 + 30 * 2 + 2);
}

TEST_F(DispatcherTest, EvtPostsThePayloadItNames) {
    pump.start();
    // The element's name selects the payload class, eventId the event to post, and the other
    // attributes fill the fields. The newline at the end does no harm.
    EXPECT_EQ(ask("EVT,<QualifiedAddressPayload eventId=\"58\" address=\"7\" connectionId=\"2\"/>\n"), "OK");
    ASSERT_TRUE(pump.waitForEvent(58));
    const auto* q = takePayload<QualifiedAddressPayload>(*pump.eventsWithId(58).front());
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->address, 7u);
    EXPECT_EQ(q->connectionId, 2u);

    // Commas inside the XML belong to it.
    EXPECT_EQ(ask("EVT,<StringPayload eventId=\"63\" string=\"USER,a,b\"/>"), "OK");
    ASSERT_TRUE(pump.waitForEvent(63));
    EXPECT_EQ(takePayload<StringPayload>(*pump.eventsWithId(63).front())->string, "USER,a,b");

    // The markup characters in these values must be escaped by serialize and restored by the
    // parser, or the fields would come back changed.
    const ReversePayload sent("SER&1", "host<x>", 17627);
    EXPECT_EQ(ask("evt," + sent.serialize(75)), "OK");
    ASSERT_TRUE(pump.waitForEvent(75));
    const auto* r = takePayload<ReversePayload>(*pump.eventsWithId(75).front());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->serverSerial, "SER&1");
    EXPECT_EQ(r->clientHost, "host<x>");
    EXPECT_EQ(r->clientPort, 17627u);

    // An element outside the known classes posts the id without payload.
    EXPECT_EQ(ask("EVT,<Other eventId=\"37\" x=\"1\"/>"), "OK");
    ASSERT_TRUE(pump.waitForEvent(37));
    EXPECT_FALSE(hasPayload<StringPayload>(*pump.eventsWithId(37).front()));
}

// "EVT" knows every class of the payload registry: each arrives with a
// payload of its own class, the finder-service switch and the debug level
// with their fields.
TEST_F(DispatcherTest, EvtPostsEveryRegisteredPayloadClass) {
    pump.start();
    // All classes are posted under this one id, as the payload class follows from the element's
    // name and not from the event id.
    const int id = toInt(ThreadEventId::UseDevice);
    const std::vector<wxString> names = registeredPayloadNames();
    ASSERT_FALSE(names.empty());
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const std::unique_ptr<SerializablePayload> made = createPayloadByName(names[i]);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(ask("EVT," + made->serialize(id)), "OK");
        // Earlier rounds have left their events under the same id, so round i waits for i + 1 of
        // them and then looks at the last. Waiting for just any event with the id would pass at
        // once from the second round on.
        ASSERT_TRUE(waitFor([&] { return pump.eventsWithId(id).size() == i + 1; }));
        const auto* event = dynamic_cast<const PayloadThreadEvent*>(pump.eventsWithId(id).back());
        ASSERT_NE(event, nullptr);
        ASSERT_TRUE(event->payload().has_value());
        // type_info names are up to the compiler, and GCC and Clang add a length or namespace to
        // them, so the class name is searched for in the name and not compared with it.
        const std::string type = event->payload().type().name();
        EXPECT_NE(type.find(std::string(names[i].utf8_str().data())), std::string::npos) << type;
    }

    const int toggle = toInt(ThreadEventId::ToggleVantorel);
    EXPECT_EQ(ask("EVT," + ToggleVantorelPayload(true, "SER-9").serialize(toggle)), "OK");
    ASSERT_TRUE(pump.waitForEvent(toggle));
    const auto* on = takePayload<ToggleVantorelPayload>(*pump.eventsWithId(toggle).front());
    ASSERT_NE(on, nullptr);
    EXPECT_TRUE(on->on);
    EXPECT_EQ(on->serverSerial, "SER-9");

    const int debug = toInt(ThreadEventId::SetHubDebugLevel);
    EXPECT_EQ(ask("EVT," + SetDebugLevelPayload(3, "2027-01-04").serialize(debug)), "OK");
    ASSERT_TRUE(pump.waitForEvent(debug));
    const auto* level = takePayload<SetDebugLevelPayload>(*pump.eventsWithId(debug).front());
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->level, 3);
    EXPECT_EQ(level->timestamp, "2027-01-04");
}

TEST_F(DispatcherTest, EvtAsksAHubForItsAdministrationDialogByConnectionId) {
    LogCapture log;
    pump.start();
    // The hub is named by "connectionId", whatever the element's name; the
    // event carries it as its integer, the way the hub layer and the window
    // read it.
    EXPECT_EQ(ask("EVT,<QualifiedAddressPayload eventId=\"65\" address=\"0\" connectionId=\"3\"/>"), "OK");
    EXPECT_EQ(ask("EVT,<RequestServerAdmin eventId=\"65\" connectionId=\"65535\"/>"), "OK");
    // Both events must be in before the list is taken, since it is read by index in the order of
    // posting.
    ASSERT_TRUE(waitFor([&] { return pump.eventsWithId(65).size() == 2; }));
    const auto events = pump.eventsWithId(65);
    EXPECT_EQ(static_cast<const wxThreadEvent*>(events[0])->GetInt(), 3);
    // 65535 is the largest id accepted; 0 and 65536 are refused below.
    EXPECT_EQ(static_cast<const wxThreadEvent*>(events[1])->GetInt(), 65535);
    // For this event the integer takes the place of the payload, even when the element names a
    // registered class.
    EXPECT_FALSE(hasPayload<QualifiedAddressPayload>(*events[0]));
    // Without a usable hub it is refused and nothing is posted.
    for (const char* xml : {"<StringPayload eventId=\"65\" string=\"3\"/>", "<x eventId=\"65\" connectionId=\"0\"/>",
                            "<x eventId=\"65\" connectionId=\"65536\"/>", "<x eventId=\"65\" connectionId=\"3x\"/>",
                            "<x eventId=\"65\" connectionId=\"-1\"/>", "<x eventId=\"65\" connectionId=\"\"/>"}) {
        SCOPED_TRACE(xml);
        // A missing, empty, non-numeric or out-of-range id gives the same answer, and "3x" is not
        // read as 3.
        EXPECT_EQ(ask(wxString("EVT,") + xml), "ERROR: Event 65 needs a connectionId");
    }
    EXPECT_TRUE(log.anyContains("needs the connectionId of a hub"));
    EXPECT_EQ(ask("SHOW"), "OK");
    // SHOW posts event 37 after all the refused requests, so once it is here, anything they had
    // posted would be here too.
    ASSERT_TRUE(pump.waitForEvent(37));
    EXPECT_EQ(pump.eventsWithId(65).size(), 2u);
}

TEST_F(DispatcherTest, EvtRefusesBadTextAndForbiddenIds) {
    LogCapture log;
    pump.start();
    for (const char* text : {"EVT,<!-- only a comment -->", "EVT,not xml", "EVT", "EVT,"}) {
        SCOPED_TRACE(text);
        // A missing comma, an empty rest and text without an element are all treated as failed
        // XML. This answer has no blank after the colon, unlike the other errors.
        EXPECT_EQ(ask(text), "ERROR:XML load failed");
    }
    // The exit chain, quit requests, the request hand-over itself, hub
    // records, and ids nobody may post.
    for (int id : {29, 31, 32, 33, 34, 35, 90, 91, 14, 15, 78, 0, 9, 4}) {
        SCOPED_TRACE(id);
        // The XML is well formed and its class is known, so the id alone causes the refusal.
        EXPECT_EQ(ask(wxString::Format("EVT,<StringPayload eventId=\"%d\" string=\"x\"/>", id)),
                  wxString::Format("ERROR: Event %d not accepted", id));
    }
    // An id past int does not wrap onto an allowed one (58 + 2^32, 58 - 2^32).
    for (const char* id : {"4294967354", "-4294967238", "99999999999999999999"}) {
        SCOPED_TRACE(id);
        // An id that does not fit is reported as -1 and not by its own digits; the last one does
        // not fit into 64 bits either.
        EXPECT_EQ(ask(wxString::Format("EVT,<QualifiedAddressPayload eventId=\"%s\" address=\"1\"/>", id)),
                  "ERROR: Event -1 not accepted");
    }
    EXPECT_TRUE(log.anyContains("may not be sent over the control channel"));
    // Nothing of them was posted: a marker event posted last arrives alone.
    EXPECT_EQ(ask("SHOW"), "OK");
    ASSERT_TRUE(pump.waitForEvent(37));
    EXPECT_EQ(pump.eventCount(), 1u);
}

TEST_F(DispatcherTest, ParsesBothAddressForms) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t address;
        uint16_t connectionId;
    };
    // A plain number holds the connection in its upper 32 bits and the address in the lower:
    // 4294967298 is 2^32 + 2, so connection 1, address 2. With a name, the split is at the last
    // dot, the name is matched without regard to case, and the connection is that of the named
    // hub, 7 here. The upper bits are then ignored: 4294967297 after the name gives address 1 on
    // connection 7, not 1.
    const Case cases[] = {
        {"4294967298", true, 2, 1},
        {"114", true, 114, 0},
        {"qnap.LOCAL.114", true, 114, 7},
        {"QNAP.local.4294967297", true, 1, 7},
        {"other.114", false, 0, 0},
        {"QNAP.local.", false, 0, 0},
        {"QNAP.local.1x", false, 0, 0},
        {"12a", false, 0, 0},
        {"-5", false, 0, 0},
        {"", false, 0, 0},
        {"99999999999999999999999", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t address = 0;
        uint16_t connectionId = 0;
        EXPECT_EQ(server->parseDeviceAddress(c.text, &address, &connectionId), c.ok);
        // On failure the test makes no demand on the two outputs, so a caller should go by the
        // return value.
        if (c.ok) {
            EXPECT_EQ(address, c.address);
            EXPECT_EQ(connectionId, c.connectionId);
        }
    }
}

// Adds two commands that park their request in a waiter, so that release, time limit and stop can
// be tested apart from the real commands. They are registered before the pump starts and before
// the first request.
class WaiterTest : public DispatcherTest {
protected:
    void SetUp() override {
        DispatcherTest::SetUp();
        // Stand-ins for the commands that wait for a later event.
        server->registerCommand("WAIT ADDRESS", [this](const IPCCommandArgs& a) {
            long kind = 0;
            a.arg1.ToLong(&kind);
            // "OK" is the answer once the waiter is released; a time-out or stop gives "FAILED" in
            // its place. The argument selects the record waited for: 0 is released when address 5
            // on connection 1 is in use by this client, 1 when it is no longer in use.
            return IPCCommandResult("OK", server->createListenFor(5, 1, static_cast<int32_t>(kind)));
        });
        server->registerCommand("WAIT SERIAL", [this](const IPCCommandArgs& a) {
            // The text here never reaches the asker: on release the answer is the text passed to
            // releaseSerialWaiters, otherwise "FAILED".
            return IPCCommandResult("IGNORED", server->createListenForSerial(a.arg1));
        });
        pump.start();
    }

    std::future<wxString> askLater(const wxString& request) {
        // Needs a thread of its own because ask blocks until the waiter ends. The request is
        // copied, since the caller's string may be gone by the time the thread reads it.
        return std::async(std::launch::async, [this, request] { return ask(request); });
    }
    bool waitForWaiters(size_t n) {
        // A release reaches only waiters that are already registered, so tests wait for the count
        // before they release; otherwise the release could come too early and the request would
        // run into its limit.
        return waitFor([&] { return server->waiterCount() == n; });
    }
};

TEST_F(WaiterTest, AnUnreleasedWaiterAnswersFailedAfterItsLimit) {
    // Taken before the request is sent, so the measured time cannot come out shorter than the wait
    // itself.
    const auto started = std::chrono::steady_clock::now();
    auto answer = askLater("WAIT ADDRESS,0");
    ASSERT_TRUE(waitForWaiters(1));
    // A record of the same address on another connection, or one that does
    // not show the device in use by this client, releases nothing.
    server->releaseAddressWaiters(5, 2, true, true);
    server->releaseAddressWaiters(5, 1, true, false);
    server->releaseAddressWaiters(5, 1, false, false);
    EXPECT_EQ(answer.get(), "FAILED");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900));
    // A waiter that ran out of time must also be taken off the list.
    EXPECT_EQ(server->waiterCount(), 0u);
}

TEST_F(WaiterTest, ReleasedWaitersAnswerAtOnce) {
    auto used = askLater("WAIT ADDRESS,0");
    auto usedToo = askLater("WAIT ADDRESS,0");
    auto freed = askLater("WAIT ADDRESS,1");
    auto serial = askLater("WAIT SERIAL,SER1");
    auto otherSerial = askLater("WAIT SERIAL,ser1");
    // All five are pending together, which works only if a waiting request holds up neither the
    // main thread nor the other requests.
    ASSERT_TRUE(waitForWaiters(5));

    server->releaseAddressWaiters(5, 1, true, true);  // both "use" waiters at once
    EXPECT_EQ(used.get(), "OK");
    EXPECT_EQ(usedToo.get(), "OK");
    // The record that released nothing for kind 0 in the test above is the one that kind 1 waits
    // for.
    server->releaseAddressWaiters(5, 1, false, false);
    EXPECT_EQ(freed.get(), "OK");
    server->releaseSerialWaiters("SER1", "10.0.0.1:17627,host:1");
    EXPECT_EQ(serial.get(), "10.0.0.1:17627,host:1");
    EXPECT_EQ(otherSerial.get(), "FAILED");  // serials compare exactly
}

TEST_F(WaiterTest, StopReleasesEveryWaitingRequestWithoutTheMainThread) {
    auto waiting = askLater("WAIT ADDRESS,0");
    // The waiter must be registered while the pump still runs, since its command needs the main
    // thread to get that far.
    ASSERT_TRUE(waitForWaiters(1));
    pump.stopPumping();  // the main thread is busy from here on
    auto stuck = askLater("IS SERVICE");

    const auto started = std::chrono::steady_clock::now();
    server->stop();
    // Below the 2900 ms that a waiter lasts at the least, so the requests were let go by stop and
    // not by their time limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
    // The command never ran, so the answer is empty, whereas the request that had reached its
    // waiter gets "FAILED".
    EXPECT_EQ(stuck.get(), "");
    EXPECT_EQ(waiting.get(), "FAILED");
    EXPECT_EQ(ask("IS SERVICE"), "");  // after stop: empty at once
}

}  // namespace
