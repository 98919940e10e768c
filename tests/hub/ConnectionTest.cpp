// Hub connections against the hub simulator on 127.0.0.1: the hello and the
// hand-over to the protocol handler, pings and latency, time requests, the
// ping time-out, and closing in every state without hanging.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <random>

#include "core/config/ConfigKeyEscape.h"
#include "core/config/ConfigStore.h"
#include "tests/hub/ConnectionRig.h"
#include "core/text/Helpers.h"
#include "tools/hubsim/HubSim.h"
#include "tests/support/LogCapture.h"
#include "tests/hub/LoopbackListener.h"
#include "core/payloads/SetDebugLevelPayload.h"
#include "tests/hub/TestPki.h"

using qvtest::ConnectionRig;
using qvtest::LogCapture;
using qvtest::UnansweringListener;
namespace CS = ConnectionStateValue;

namespace {

// Well below the rig's ping time-out of 30, so a connection that closes within this bound was not
// closed by the time-out.
constexpr auto CloseBound = std::chrono::seconds(5);

std::string text(const wxString& s) { return std::string(s.utf8_str()); }

// Frames of a type the simulator received, taken out of its queue.
size_t countFrames(hubsim::HubSim& hub, uint8_t type) {
    size_t n = 0;
    // With a wait of zero only frames that have already arrived are counted. The loop empties the
    // queue, so frames of other types are gone for later waits too.
    while (auto f = hub.waitForFrame(std::chrono::milliseconds(0)))
        if (f->message.type() == type) ++n;
    return n;
}

// The hub is declared after the rig and so is destroyed first. The rig then closes whatever
// connection the test left open.
class ConnectionTest : public ::testing::Test {
protected:
    // Connects connection `id` to the simulator and waits for the client
    // hello.
    Connection* connectToHub(hubsim::HubSim& hub, uint16_t id) {
        Connection* c = rig.connectTo(hub.port(), id);
        // These are EXPECT and not ASSERT because GoogleTest's fatal checks cannot be used in a
        // function that returns a value. After a failure the test goes on and its later checks
        // fail too.
        EXPECT_TRUE(hub.acceptClient()) << hub.lastError();
        EXPECT_TRUE(hub.waitForMessage(hubsim::TypeClientHello).has_value());
        return c;
    }
    // ... and completes the hello with the given one.
    Connection* helloDone(hubsim::HubSim& hub, uint16_t id, const hubsim::ServerHelloSpec& hello = {}) {
        Connection* c = connectToHub(hub, id);
        EXPECT_TRUE(hub.sendServerHello(hello));
        // The two flags together have the value 3, which some tests write as a plain number.
        EXPECT_TRUE(rig.waitForState(id, CS::Connected | CS::HelloReceived));
        return c;
    }
    void expectClosesPromptly(int id) {
        // waitForState pumps events, and the closing record is what makes the rig delete the
        // connection. Any pointer to it is invalid after this line.
        EXPECT_TRUE(rig.waitForState(static_cast<uint16_t>(id), CS::Closed, CloseBound));
        EXPECT_FALSE(rig.isOpen(static_cast<uint16_t>(id)));
    }

    ConnectionRig rig;
    hubsim::HubSim hub;
};

}  // namespace

TEST_F(ConnectionTest, ProtocolEightHubIsConnectedAndGetsItsProtocolHandler) {
    ASSERT_NE(hub.listen(), 0);
    rig.connectTo(hub.port(), 5);
    ASSERT_TRUE(hub.acceptClient()) << hub.lastError();

    // The client hello is the first message on the wire; a ping follows.
    auto first = hub.waitForFrame();
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->message.type(), hubsim::TypeClientHello);
    EXPECT_EQ(first->message.payloadLength(), 128u);
    EXPECT_EQ(hubsim::readClientHello(first->message).identity, text(getClientIdentity()));
    EXPECT_TRUE(hub.waitForMessage(hubsim::TypeServerPing).has_value());

    hubsim::ServerHelloSpec hello;
    hello.name = "Hub Ünïcode";
    hello.serial = "SERIAL-42";
    hello.uuid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    hello.major = 6;
    hello.minor = 1;
    hello.revision = 9;
    ASSERT_TRUE(hub.sendServerHello(hello));
    ASSERT_TRUE(rig.waitForState(5, 3));
    // The protocol handler announces itself.
    EXPECT_TRUE(hub.waitForMessage(hubsim::TypeClientReady).has_value());

    // The whole list is compared, so a missing, repeated or misplaced record fails here as well as
    // a wrong state.
    EXPECT_EQ(rig.states(5), (std::vector<int>{CS::Connecting, CS::Connected, 3}));
    // The newest record is the one made after the hello, and it carries what the hello said about
    // the hub.
    const ConnectionEvent r = rig.records(5).back();
    EXPECT_EQ(text(r.serverName), "Hub Ünïcode");
    EXPECT_EQ(text(r.serverSerial), "SERIAL-42");
    EXPECT_EQ(text(r.host), "127.0.0.1");
    EXPECT_EQ(r.port, hub.port());
    EXPECT_FALSE(r.secure);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.serverMajor, 6);
    EXPECT_EQ(r.serverMinor, 1);
    EXPECT_EQ(r.serverRevision, 9);
    EXPECT_EQ(r.uuid, hello.uuid);
    EXPECT_NE(r.connectedTime, 0);
    // The serial from the hello has become a name of the connection, and the comparison minds the
    // case.
    EXPECT_TRUE(rig.connection(5)->hasName("SERIAL-42"));
    EXPECT_FALSE(rig.connection(5)->hasName("serial-42"));

    // Acknowledgements for the driver go straight through, in order; a type
    // without a handler is logged and dropped and the next one still works.
    {
        LogCapture log;
        // The last argument is the request id, by which the messages are told apart below. Type 99
        // is sent between the two known ones, so the arrival of 27 with id 101 shows that the
        // unknown type did not stop the stream.
        ASSERT_TRUE(hub.sendMessage(19, {1, 2, 3}, 0, 100));
        ASSERT_TRUE(hub.sendMessage(99, {}, 0, 0));
        ASSERT_TRUE(hub.sendMessage(27, {}, 0, 101));
        ASSERT_TRUE(rig.pumpUntil([&] { return rig.driver.received().size() >= 2; }));
        auto got = rig.driver.received();
        // Exactly two: the message of type 99 must not have reached the driver in any form.
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].type, 19);
        EXPECT_EQ(got[0].requestId, 100u);
        EXPECT_EQ(got[0].connectionId, 5);
        EXPECT_EQ(got[1].type, 27);
        EXPECT_EQ(got[1].requestId, 101u);
        EXPECT_TRUE(log.contains("(KProtocolHandler) no handler function for msg 99"));
    }

    postThreadEventInt(ThreadEventId::ShutdownConnection, 5);
    expectClosesPromptly(5);
    // A close that was asked for does not set the error flag, unlike a connect that failed.
    EXPECT_FALSE(rig.records(5).back().error);
    EXPECT_TRUE(hub.waitForStreamEnd());
}

// Hub texts that are not valid UTF-8 (here 4-byte forms above U+10FFFF,
// an overlong "/" and a surrogate) are taken byte for byte, so the
// configuration key made from them keeps every character and is stored and
// read back like any other.
TEST_F(ConnectionTest, HubTextsThatAreNotUtf8KeepEveryByteInTheirConfigurationKey) {
    ASSERT_NE(hub.listen(), 0);
    hubsim::ServerHelloSpec hello;
    hello.name = "Hub\xF4\x90\x80\x80!";
    hello.serial = "S\xF7\xBF\xBF\xBF";
    hello.interfaceName = "e\xF0\x80\x80\xAFth\xED\xA0\x80";
    helloDone(hub, 31, hello);
    const ConnectionEvent r = rig.records(31).back();
    // ISO 8859-1 turns each byte into the character with the same number, so the expected text has
    // one character per byte. The name above, for example, gives 3 + 4 + 1 = 8 characters, none
    // lost or replaced.
    const auto latin1 = [](const std::string& bytes) { return wxString(bytes.data(), wxConvISO8859_1, bytes.size()); };
    EXPECT_TRUE(r.serverName == latin1(hello.name));
    EXPECT_TRUE(r.serverSerial == latin1(hello.serial));
    EXPECT_TRUE(r.interfaceName == latin1(hello.interfaceName));

    qvtest::TempDir dir;
    const wxString file = wxString::FromUTF8((dir.path() + "/keys.ini").c_str());
    // Each part is escaped by itself before the separators are added, so the "/" and "." between
    // the parts stay as they are.
    const wxString key = "/AutoShare/" + escapeConfigKeyPart(r.serverName) + "." +
                         escapeConfigKeyPart(r.serverSerial) + "." + escapeConfigKeyPart(r.interfaceName);
    {
        // This store is flushed and goes out of scope before the second one loads the file. The
        // value read back then comes from the file and not from memory.
        ConfigStore store;
        store.setConfigFile(file);
        store.initializeAndLoadConfig();
        ASSERT_TRUE(store.configWriteString(key, "on"));
        store.flush();
    }
    ConfigStore again;
    again.setConfigFile(file);
    again.initializeAndLoadConfig();
    wxString value;
    EXPECT_TRUE(again.configReadString(key, &value));
    EXPECT_EQ(value, "on");
    // Escaping must be reversible for these characters too, or two different hubs could end up
    // with the same key.
    EXPECT_TRUE(unescapeConfigKeyPart(escapeConfigKeyPart(r.serverName)) == r.serverName);
}

TEST_F(ConnectionTest, OtherProtocolVersionIsLoggedAndTheHubStaysWithoutHandler) {
    LogCapture log;
    ASSERT_NE(hub.listen(), 0);
    hubsim::ServerHelloSpec hello;
    hello.protocolVersion = 7;
    helloDone(hub, 6, hello);

    // The count must be 1: the line may not be logged again for the same hello.
    EXPECT_EQ(log.count(std::string("Protocol version 7 is not handled. You need to upgrade your client AND server. "
                                     "Please visit ") +
                         Connection::DownloadAddress + " to download"),
              1u);
    const ConnectionEvent r = rig.records(6).back();
    EXPECT_EQ(r.state, 3);
    // With nothing taken from the hello, the serial is still the name the connection was made
    // with, which is connectTo's default.
    EXPECT_EQ(text(r.serverSerial), "lookup-name");
    EXPECT_EQ(text(r.serverName), "");
    EXPECT_EQ(r.serverMajor + r.serverMinor + r.serverRevision, 0);

    // Time requests are still answered, pings go on, everything else is
    // dropped: a repeated hello makes no handler either.
    hub.sendServerHello({});
    // The repeated hello and this message are sent ahead of the time request on the same stream.
    // Once the time is acknowledged, the client has already read both, so the checks below do not
    // pass merely because they came too early.
    hub.sendMessage(19, {}, 0, 7);
    hub.sendGetTime();
    ASSERT_TRUE(hub.waitForMessage(hubsim::TypeGetTimeAck).has_value());
    const size_t before = hub.receivedTotal();
    // Two more pings show that they keep coming after the unusable hello, and not that one was
    // still on its way.
    ASSERT_TRUE(hub.waitForMessage(hubsim::TypeServerPing).has_value());
    ASSERT_TRUE(hub.waitForMessage(hubsim::TypeServerPing).has_value());
    EXPECT_GT(hub.receivedTotal(), before);
    EXPECT_EQ(countFrames(hub, hubsim::TypeClientReady), 0u);
    // Lets every event queued so far take effect before the test claims that nothing happened.
    rig.pump();
    EXPECT_TRUE(rig.driver.received().empty());
    EXPECT_EQ(rig.states(6).back(), 3);
    EXPECT_TRUE(rig.isOpen(6));
}

TEST_F(ConnectionTest, BeforeTheHelloOnlyTimeAndPingRepliesAreHandled) {
    ASSERT_NE(hub.listen(), 0);
    connectToHub(hub, 7);
    hub.sendMessage(19, {}, 0, 1);  // dropped: no protocol handler yet
    ASSERT_TRUE(hub.sendGetTime());
    auto ack = hub.waitForMessage(hubsim::TypeGetTimeAck);
    ASSERT_TRUE(ack.has_value());
    // Must hold before the next line reads four bytes at offset 33, where the payload begins after
    // the 33-byte header.
    ASSERT_EQ(ack->payloadLength(), 4u);
    const int64_t sent = hubsim::getLE32(ack->bytes.data() + 33);
    // The wire carries only 32 bits of the time, so the local clock is cut to the same width
    // before the two are compared. Five seconds are allowed for a slow run.
    EXPECT_LE(std::llabs(sent - static_cast<int64_t>(static_cast<uint32_t>(time(nullptr)))), 5);
    // The simulator answers pings: a latency report before any hello.
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.latencies().empty(); }));
    EXPECT_EQ(rig.latencies()[0].connectionId, 7);
    EXPECT_GE(rig.latencies()[0].latency, 0.0f);
    EXPECT_EQ(text(rig.latencies()[0].connectionName), "");
    EXPECT_TRUE(rig.driver.received().empty());
    EXPECT_EQ(rig.states(7).back(), CS::Connected);
}

TEST_F(ConnectionTest, LatencyReportsNameTheHub) {
    ASSERT_NE(hub.listen(), 0);
    helloDone(hub, 8);
    // Reports can arrive before the hello has given the hub a name, so the first one is not
    // enough. The loop waits until one carries the simulator's name.
    ASSERT_TRUE(rig.pumpUntil([&] {
        for (const auto& l : rig.latencies())
            if (text(l.connectionName) == "hubsim") return true;
        return false;
    }));
    // Goes over all reports, including those from before the hello: the id must be right in each
    // of them, and the upper limit catches a latency worked out from a wrong start time.
    for (const auto& l : rig.latencies()) {
        EXPECT_EQ(l.connectionId, 8);
        EXPECT_GE(l.latency, 0.0f);
        EXPECT_LT(l.latency, 10000.0f);
    }
}

TEST_F(ConnectionTest, SilentHubIsClosedByThePingTimeOut) {
    // Set before the connection is made, so that it applies from its start.
    rig.app.set("/Transport/PingTimeout", "2");
    LogCapture log;
    ASSERT_NE(hub.listen(), 0);
    helloDone(hub, 9);
    // The hub falls silent only after the hello is complete, so the time-out is tested on a
    // working connection. The stream stays open, which leaves the missing ping replies as the only
    // reason to close.
    hub.setSilent(true);
    ASSERT_TRUE(rig.waitForState(9, CS::Closed, std::chrono::seconds(15)));
    EXPECT_TRUE(log.contains("Server ping timeout, shutting down connection 9..."));
    // A ping time-out counts as an ordinary close, so the error flag stays off.
    EXPECT_FALSE(rig.records(9).back().error);
}

// A ping time-out not longer than the ping interval must not drop a hub
// that answers every ping (it would be dropped at each interval and the
// client would reconnect for ever); a silent hub is still dropped.
TEST_F(ConnectionTest, AnsweringHubIsKeptWhateverThePingSettings) {
    struct Setting {
        const char* interval;
        const char* timeout;
    };
    hubsim::HubSim second;
    // The first pair has a time-out equal to the interval, the second a shorter one.
    const Setting settings[] = {{"1", "1"}, {"2", "1"}};
    hubsim::HubSim* hubs[] = {&hub, &second};
    for (int i = 0; i < 2; ++i) {
        // Each pair is set just before its own connection is made, so 40 runs with interval 1 and
        // time-out 1, and 41 with interval 2 and time-out 1.
        rig.app.set("/Transport/PingInterval", settings[i].interval);
        rig.app.set("/Transport/PingTimeout", settings[i].timeout);
        ASSERT_NE(hubs[i]->listen(), 0);
        helloDone(*hubs[i], static_cast<uint16_t>(40 + i));
    }
    // Both hubs answer their pings: neither is closed over several intervals.
    EXPECT_FALSE(rig.pumpUntil([&] { return rig.hasState(40, CS::Closed) || rig.hasState(41, CS::Closed); },
                               std::chrono::milliseconds(5500)));
    EXPECT_TRUE(rig.isOpen(40));
    EXPECT_TRUE(rig.isOpen(41));
    // Once one falls silent, it is dropped.
    LogCapture log;
    hub.setSilent(true);
    ASSERT_TRUE(rig.waitForState(40, CS::Closed, std::chrono::seconds(15)));
    EXPECT_TRUE(log.contains("Server ping timeout, shutting down connection 40..."));
    // The second hub still answers and must outlive the first, so the time-out is kept for each
    // connection separately.
    EXPECT_TRUE(rig.isOpen(41));
}

TEST_F(ConnectionTest, BrokenStreamClosesTheConnectionAtOnce) {
    // The ping time-out is far away: only the broken stream can close it.
    rig.app.set("/Transport/PingTimeout", "600");
    rig.app.set("/Transport/PingInterval", "300");
    ASSERT_NE(hub.listen(), 0);
    helloDone(hub, 10);
    // There is no orderly goodbye from the hub. With the next ping 300 seconds away, a close
    // within CloseBound can only come from noticing the broken stream.
    hub.closeAbruptly();
    expectClosesPromptly(10);
    EXPECT_EQ(rig.states(10).back(), CS::Closed);
}

TEST_F(ConnectionTest, UnreachableHubClosesWithTheErrorFlagAfterItsConnectFails) {
    LogCapture log;
    // Opened only to be given a port number and closed again at once, so that a connect to this
    // port is refused.
    qvtest::LoopbackListener* probe = new qvtest::LoopbackListener(1);
    const int port = probe->port();
    delete probe;  // nothing listens there now
    rig.connectTo(port, 11);
    ASSERT_TRUE(rig.waitForState(11, CS::Closed));
    // No Connected record may appear between the two, since the transport never had a stream.
    EXPECT_EQ(rig.states(11), (std::vector<int>{CS::Connecting, CS::Closed}));
    EXPECT_TRUE(rig.records(11).back().error);
    EXPECT_TRUE(log.contains("Could not connect to 127.0.0.1:" + std::to_string(port)));
}

TEST_F(ConnectionTest, HubThatCalledInReportsConnectedFirst) {
    ASSERT_NE(hub.listen(), 0);
    // The test connects this socket to the simulator itself and hands it over already connected,
    // which is the state a hub's incoming call would be in.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(hub.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(hub.acceptClient());
    rig.adoptSocket(fd, hub.port(), 12);
    ASSERT_TRUE(hub.waitForMessage(hubsim::TypeClientHello).has_value());
    ASSERT_TRUE(rig.waitForState(12, CS::Connected));
    // No Connecting record comes first: the socket was open from the start, so there was no
    // connect to report.
    EXPECT_EQ(rig.states(12).front(), CS::Connected);
    // The name given at creation is valid before any hello has arrived.
    EXPECT_TRUE(rig.connection(12)->hasName("called-in"));
}

TEST_F(ConnectionTest, ShutdownForAnotherIdClosesNothingAndMinusOneClosesAll) {
    hubsim::HubSim second;
    ASSERT_NE(hub.listen(), 0);
    ASSERT_NE(second.listen(), 0);
    helloDone(hub, 13);
    helloDone(second, 14);
    // The id travels in the event's integer. Connection 13 is open at the same moment and must
    // ignore a request that is meant for 14.
    postThreadEventInt(ThreadEventId::ShutdownConnection, 14);
    expectClosesPromptly(14);
    EXPECT_TRUE(rig.isOpen(13));
    // The other connection still works.
    ASSERT_TRUE(hub.sendGetTime());
    EXPECT_TRUE(hub.waitForMessage(hubsim::TypeGetTimeAck).has_value());

    postThreadEventInt(ThreadEventId::ShutdownConnection, -1);
    expectClosesPromptly(13);
}

TEST_F(ConnectionTest, TwoShutdownRequestsGiveOneClosingRecord) {
    ASSERT_NE(hub.listen(), 0);
    helloDone(hub, 15);
    postThreadEventInt(ThreadEventId::ShutdownConnection, 15);
    // Posted before the first request has been handled, and -1 addresses connection 15 as well, so
    // both requests are meant for the same connection.
    postThreadEventInt(ThreadEventId::ShutdownConnection, -1);
    expectClosesPromptly(15);
    // One more pump after the close, so that a second closing record, if there were one, would be
    // in the list before it is counted.
    rig.pump();
    size_t closing = 0;
    // The comparison adds 1 for a closing record and 0 for any other.
    for (int s : rig.states(15)) closing += s == CS::Closed;
    EXPECT_EQ(closing, 1u);
}

TEST_F(ConnectionTest, HubDebugLevelIsSentToTheHub) {
    ASSERT_NE(hub.listen(), 0);
    helloDone(hub, 16);
    postThreadEvent(ThreadEventId::SetHubDebugLevel, SetDebugLevelPayload(1, "2024-01-02 03:04:05"));
    rig.pump();
    auto m = hub.waitForMessage(46);
    ASSERT_TRUE(m.has_value());
    // One byte for the level and 32 for the text. With the 33-byte header in front, the level is
    // at offset 33 of the message and the text starts at 34.
    EXPECT_EQ(m->payloadLength(), 33u);
    EXPECT_EQ(m->bytes[33], 1);
    EXPECT_EQ(m->text(34, 32), "2024-01-02 03:04:05");
}

TEST_F(ConnectionTest, IsochronousOutRequestsAreCompletedLocallyWhenOptimised) {
    // Set before the connection is made, so that it applies from its start.
    rig.app.set("/General/OptimizeIsoOut", "1");
    ASSERT_NE(hub.listen(), 0);
    Connection* c = helloDone(hub, 17);
    // Payload: direction byte 0 (OUT), packet count at 13, descriptors at 17.
    const uint32_t packets = 2;
    // The payload is 17 fixed bytes, 12 for each of the two descriptors and 300 of data: 17 + 24 +
    // 300 = 341. The data size has to equal the sum of the packet lengths set below, 100 + 200.
    uint8_t* request = newHubMessage(HubMessageType::IsoTransfer, 17 + 12 * packets + 300);
    // Offsets 17 and 25 lie in the 33-byte header and hold the request id and the argument. Both
    // must come back unchanged in the completion.
    hubwire::storeLE64(request + 17, 0x1122334455ull);
    hubwire::storeLE32(request + 25, 0x0203);
    hubwire::storeLE32(request + 33 + 13, packets);
    hubwire::storeLE32(request + 33 + 17, 100);
    // The second descriptor starts 12 bytes after the first, at payload offset 17 + 12 = 29.
    hubwire::storeLE32(request + 33 + 29, 200);
    // The connection takes over the message here, so the test does not free it.
    c->queueTxMsg(request);
    // The request itself must still reach the hub: only its completion is made locally.
    EXPECT_TRUE(hub.waitForMessage(36).has_value());
    // The completion arrives although the test never has the simulator send one, so it was made on
    // the client's side.
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.driver.received().empty(); }));
    const auto done = rig.driver.received()[0];
    ASSERT_EQ(done.type, 37);
    EXPECT_EQ(done.requestId, 0x1122334455ull);
    EXPECT_EQ(done.connectionId, 17);
    const uint8_t* b = done.bytes.data();
    // The size is checked before the fixed offsets below are read: 33 for the header, 12 fixed
    // bytes and 12 for each of the two descriptors, 69 in all. No data comes back for an OUT
    // transfer.
    ASSERT_EQ(done.bytes.size(), 33u + 12 + 24);
    EXPECT_EQ(hubMessageArgument(b), 0x0203u);
    EXPECT_EQ(hubMessagePayloadLength(b), 36u);
    // The total of both packets, 100 + 200.
    EXPECT_EQ(hubwire::loadLE32(b + 33), 300u);
    // The descriptors start at 33 + 12 = 45 and are 12 bytes each, so the second is at 57. Both
    // repeat the length of the requested packet in their first two fields, as if everything had
    // been sent.
    EXPECT_EQ(hubwire::loadLE32(b + 45), 100u);
    EXPECT_EQ(hubwire::loadLE32(b + 49), 100u);
    EXPECT_EQ(hubwire::loadLE32(b + 53), 0u);
    EXPECT_EQ(hubwire::loadLE32(b + 57), 200u);
    EXPECT_EQ(hubwire::loadLE32(b + 61), 200u);
}

// ---------------------------------------------------------------------------
// The hello's fields, read by the payload length the hub gives.

namespace {

// Each flag says whether the field, or group of fields, is expected to be read when the hello has
// this payload length.
struct HelloLengthCase {
    uint32_t payloadLength;
    bool remoteAdmin, hostname, interfaceName, finderFlags, finderPin, uasp;
};

class HelloLength : public ConnectionTest, public ::testing::WithParamInterface<HelloLengthCase> {};

}  // namespace

TEST_P(HelloLength, ReadsExactlyTheFieldsThatArePresent) {
    const HelloLengthCase& c = GetParam();
    ASSERT_NE(hub.listen(), 0);
    hubsim::ServerHelloSpec hello;
    // The fields below are filled in for every case and only the length differs. A field that is
    // read although it lies past the given length would therefore show up with its value.
    hello.payloadLength = c.payloadLength;
    hello.remoteAdmin = 1;
    hello.hostname = "hub-host.example";
    hello.interfaceName = "eth7";
    hello.vantorelAvailable = 2;  // any non-zero value counts
    hello.vantorelEnabled = 1;
    hello.vantorelId = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    hello.vantorelPin = {1, 2, 3, 4};
    hello.vantorelAuthorized = 3;
    hello.uaspSupported = 1;
    Connection* conn = helloDone(hub, 20, hello);

    const ConnectionEvent r = rig.records(20).back();
    EXPECT_EQ(text(r.serverSerial), "SIM-0001");
    EXPECT_EQ(text(r.serverName), "hubsim");
    EXPECT_EQ(r.remoteAdmin, c.remoteAdmin);
    EXPECT_EQ(text(r.hostname), c.hostname ? "hub-host.example" : "");
    EXPECT_EQ(text(r.interfaceName), c.interfaceName ? "eth7" : "");
    // finderFlags stands for three fields that become readable together: the two flags and the
    // 16-byte id. finderPin does the same for the pin and the authorized value behind it.
    EXPECT_EQ(r.vantorelAvailable, c.finderFlags);
    EXPECT_EQ(r.vantorelEnabled, c.finderFlags);
    EXPECT_EQ(r.vantorelId[0], c.finderFlags ? 9 : 0);
    EXPECT_EQ(r.vantorelPin[3], c.finderPin ? 4 : 0);
    EXPECT_EQ(r.vantorelAuthorized, c.finderPin ? 3 : 0);
    // Asked of the connection itself and not of the record, unlike the other fields.
    EXPECT_EQ(conn->isUaspSupported(), c.uasp);
    EXPECT_TRUE(hub.waitForMessage(hubsim::TypeClientReady).has_value());
}

// The lengths lie on the edges where a field is just complete. 187 is one byte short of
// remoteAdmin; 256 more bytes complete the host name at 444 and another 256 the interface name at
// 700. The two flags and the id add 1 + 1 + 16 = 18 to reach 718, the pin and the authorized value
// 4 + 1 = 5 to reach 723, and the last byte is uaspSupported. A new field needs a row of its own
// at the end.
INSTANTIATE_TEST_SUITE_P(Lengths, HelloLength,
                         ::testing::Values(HelloLengthCase{187, false, false, false, false, false, false},
                                           HelloLengthCase{188, true, false, false, false, false, false},
                                           HelloLengthCase{444, true, true, false, false, false, false},
                                           HelloLengthCase{700, true, true, true, false, false, false},
                                           HelloLengthCase{718, true, true, true, true, false, false},
                                           HelloLengthCase{723, true, true, true, true, true, false},
                                           HelloLengthCase{724, true, true, true, true, true, true}));

TEST_F(ConnectionTest, HelloFieldsAtTheirLimitsAndOddValues) {
    ASSERT_NE(hub.listen(), 0);
    hubsim::ServerHelloSpec hello;
    hello.name = "";  // no name: serverName stays as it was
    hello.serial = std::string(37, 'S');  // fills its field without a zero
    hello.hostname = std::string(256, 'h');
    hello.remoteAdmin = 2;  // only 1 means yes
    helloDone(hub, 21, hello);
    const ConnectionEvent r = rig.records(21).back();
    EXPECT_EQ(text(r.serverName), "");
    // All 37 characters must come back: reading may neither drop the last one in expectation of a
    // zero nor run on into the next field.
    EXPECT_EQ(text(r.serverSerial), std::string(37, 'S'));
    EXPECT_EQ(text(r.hostname), std::string(256, 'h'));
    EXPECT_FALSE(r.remoteAdmin);
    // The host name now matches in any case, the port must match too.
    EXPECT_TRUE(rig.connection(21)->matchesHostnameOrAddress(wxString(std::string(256, 'H')), hub.port()));
    EXPECT_TRUE(rig.connection(21)->matchesHostnameOrAddress("127.0.0.1", hub.port()));
    EXPECT_FALSE(rig.connection(21)->matchesHostnameOrAddress("127.0.0.1", hub.port() + 1));
    EXPECT_TRUE(rig.connection(21)->matchesHostPort("127.0.0.1", hub.port()));
}

TEST_F(ConnectionTest, HelloTooShortForItsBaseFieldsIsIgnored) {
    LogCapture log;
    ASSERT_NE(hub.listen(), 0);
    connectToHub(hub, 22);
    hubsim::ServerHelloSpec shortHello;
    // Long enough to carry some of the base fields but not all of them. The hello must be dropped
    // as a whole, so no field may be taken from the part that did arrive.
    shortHello.payloadLength = 100;
    ASSERT_TRUE(hub.sendServerHello(shortHello));
    ASSERT_TRUE(hub.sendGetTime());  // a sign that the hello was read
    ASSERT_TRUE(hub.waitForMessage(hubsim::TypeGetTimeAck).has_value());
    rig.pump();
    EXPECT_EQ(rig.states(22).back(), CS::Connected);
    // The name from creation still applies, as no serial was taken from the short hello.
    EXPECT_TRUE(rig.connection(22)->hasName("lookup-name"));
    // A proper hello afterwards is taken.
    ASSERT_TRUE(hub.sendServerHello({}));
    // Reaching state 3 now shows that the ignored hello did not use up the connection's one chance
    // to complete it.
    ASSERT_TRUE(rig.waitForState(22, 3));
    EXPECT_TRUE(rig.connection(22)->hasName("SIM-0001"));
}

// ---------------------------------------------------------------------------
// Closing never hangs, whatever the connection is doing.

namespace {

// The certificates are made once and shared by all tests of this suite, while the rig and the hub
// are new for each test.
class ClosingTest : public ConnectionTest {
protected:
    static void SetUpTestSuite() { pki_ = new qvtest::TestPki(); }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test's body, so no test runs without
        // usable certificates.
        ASSERT_TRUE(pki_->ok()) << pki_->error();
        // The rig is new for each test and so is its configuration, which is why the CA file has
        // to be set every time.
        rig.app.set("/General/SSLCAFile", pki_->caFile());
    }
    static qvtest::TestPki* pki_;
};
qvtest::TestPki* ClosingTest::pki_ = nullptr;

}  // namespace

TEST_F(ClosingTest, WhileTheTcpConnectIsUnanswered) {
    UnansweringListener silent;
    rig.connectTo(silent.port(), 30);
    // Waiting for this record makes sure that the connect has begun before the shutdown is posted.
    // Otherwise the test could close a connection that had not yet started.
    ASSERT_TRUE(rig.waitForState(30, CS::Connecting));
    postThreadEventInt(ThreadEventId::ShutdownConnection, 30);
    expectClosesPromptly(30);
    // No Connected record in between, so the shutdown did end a connect that was still pending.
    EXPECT_EQ(rig.states(30), (std::vector<int>{CS::Connecting, CS::Closed}));
}

TEST_F(ClosingTest, WhileTheTlsHandshakeIsUnanswered) {
    // The TCP connect is accepted by the kernel; nobody ever speaks TLS.
    qvtest::LoopbackListener quiet(4);
    rig.connectTo(quiet.port(), 31, true);
    // The state stays at Connecting during the handshake, as the connection is not reported as
    // connected before TLS is up.
    ASSERT_TRUE(rig.waitForState(31, CS::Connecting));
    postThreadEventInt(ThreadEventId::ShutdownConnection, 31);
    expectClosesPromptly(31);
}

TEST_F(ClosingTest, DuringTheHelloHandOver) {
    ASSERT_NE(hub.listen(), 0);
    connectToHub(hub, 32);
    ASSERT_TRUE(hub.sendServerHello({}));
    // The receive thread now waits for the main thread to make the handler;
    // the shutdown is handled first.
    ASSERT_TRUE(qvtest::waitFor([&] { return rig.handOverPosted(); }));
    rig.shutdownNow(32);
    // This is the first pump after the hand-over was queued, so the late CreateProtocolHandler
    // event is also run during the close and must do no harm.
    expectClosesPromptly(32);
    // The handler would announce itself with this message, so a count of zero shows that none
    // started work on the closing connection.
    EXPECT_EQ(countFrames(hub, hubsim::TypeClientReady), 0u);
}

TEST_F(ClosingTest, WhileSendingToAHubThatStopsReading) {
    rig.app.set("/Transport/CompressionLimit", "-1");
    ASSERT_NE(hub.listen(), 0);
    Connection* c = helloDone(hub, 33);
    // Paused after the hello, so that the connection is fully working and only the sending gets
    // stuck.
    hub.pauseReading(true);
    // Random bytes do not compress, so each message keeps its full size on the wire. The fixed
    // seed gives the same bytes in every run.
    std::mt19937 random(33);
    const size_t total = 24;  // MB: far more than the socket buffers hold
    for (size_t i = 0; i < total; ++i) {
        uint8_t* m = newHubMessage(HubMessageType::BulkIntTransfer, 1u << 20);
        for (size_t k = 0; k < (1u << 20); ++k) m[33 + k] = static_cast<uint8_t>(random());
        // Must return although the hub reads nothing. The messages pile up on the client's side,
        // and those not sent by the time of the close have to be given up.
        c->queueTxMsg(m);
    }
    postThreadEventInt(ThreadEventId::ShutdownConnection, 33);
    expectClosesPromptly(33);
}

TEST_F(ClosingTest, WhileATlsReadWaits) {
    // TLS is switched on before listen(), so that the first client already meets it. The
    // certificate comes from the same TestPki as the CA file set in SetUp, which lets the client
    // accept it.
    ASSERT_TRUE(hub.enableTls({pki_->hubCert(), pki_->hubKey(), "", false})) << hub.lastError();
    ASSERT_NE(hub.listen(), 0);
    rig.connectTo(hub.port(), 34, true);
    ASSERT_TRUE(hub.acceptClient()) << hub.lastError();
    ASSERT_TRUE(hub.waitForMessage(hubsim::TypeClientHello).has_value());
    ASSERT_TRUE(hub.sendServerHello({}));
    ASSERT_TRUE(rig.waitForState(34, 3));
    // The hello has to be complete over TLS first, so that the close meets an established session
    // and not a handshake, which has its own test above.
    EXPECT_TRUE(rig.records(34).back().secure);
    hub.setSilent(true);  // the receive thread waits in a TLS read
    postThreadEventInt(ThreadEventId::ShutdownConnection, 34);
    expectClosesPromptly(34);
}
