// The platform-independent half of the bridge: local addresses, the handler
// table with its renumbering for older hubs, the send queue, and the reaction
// to a closed hub connection.
#include <gtest/gtest.h>

#include <set>

#include "tests/support/LogCapture.h"
#include "tests/usb/UsbTestRig.h"

namespace {

using qvtest::LogCapture;
using usbtest::InProcessHub;

// The core with no platform behind it: start and stop do nothing.
class BareDriver : public ClientDriverCore {
public:
    // The base is constructed before the member application, so during its constructor it may keep
    // this pointer but not use what it points to.
    explicit BareDriver(wxEvtHandler* events = nullptr) : ClientDriverCore(&application, 0, events) {}
    bool start() override { return true; }
    void stop() override { ++stops; }
    void setDebugLevel(wxThreadEvent&) override {}
    qvtest::FakeApplication application;
    int stops = 0;
};

// Builds a message with four payload bytes and stores the argument in little-endian order. The
// caller owns it until it is handed to the driver or a queue; a message that comes back out of a
// queue has to be freed with freeHubMessage.
uint8_t* message(uint8_t type, uint32_t argument = 7) {
    uint8_t* m = newHubMessage(type, 4);
    hubwire::storeLE32(m + MessageHeader::ArgumentOffset, argument);
    return m;
}

// Device 17 on hubs 1 and 2 gets the local addresses 4 and 5, and asking again gives the same
// ones. expandAddress works in place: it turns 5 into 17 and returns hub 2, while an address not
// in use becomes 0 and returns 0.
TEST(LocalAddresses, PairsKeepTheirAddressAndHubsAreKeptApart) {
    BareDriver d;
    const unsigned a = d.compressAddress(17, 1);
    const unsigned b = d.compressAddress(17, 2);
    EXPECT_EQ(a, 4u);
    EXPECT_EQ(b, 5u);
    EXPECT_EQ(d.compressAddress(17, 1), a);
    EXPECT_EQ(d.compressAddress(17, 2), b);
    uint32_t v = b;
    EXPECT_EQ(d.expandAddress(v), 2);
    EXPECT_EQ(v, 17u);
    uint32_t unused = 99;
    EXPECT_EQ(d.expandAddress(unused), 0);
    EXPECT_EQ(unused, 0u);
}

TEST(LocalAddresses, ExhaustionGivesZeroAndReleasedAddressesAreReusedLowestFirst) {
    LogCapture log;
    BareDriver d;
    // Fills the whole range: 200 devices take 4 to 203, and the next 51 take 204 to 254. Local
    // address 200 is the entry with i = 196, hence device 1196 below. One more request finds
    // nothing free and gets 0.
    for (uint32_t i = 0; i < 200; ++i) ASSERT_EQ(d.compressAddress(1000 + i, 3), 4 + i);
    for (uint32_t i = 0; i < 51; ++i) ASSERT_EQ(d.compressAddress(i + 1, 9), 204 + i);
    uint32_t v = 200;
    EXPECT_EQ(d.expandAddress(v), 3);
    EXPECT_EQ(v, 1196u);
    EXPECT_EQ(d.compressAddress(5555, 4), 0u);
    EXPECT_TRUE(log.anyContains("Internal error, out of addresses!"));
    // Frees 4 to 203 in one go; hub 9 keeps its own entries from 204 up.
    d.releaseConnectionAddresses(3);
    EXPECT_EQ(d.compressAddress(5555, 4), 4u);
    EXPECT_EQ(d.compressAddress(1, 9), 204u);  // kept although lower slots are free
}

struct RenumberCase {
    uint8_t type;
    HubVersion version;
    uint8_t expected;
};

class Renumbering : public ::testing::TestWithParam<RenumberCase> {};

TEST_P(Renumbering, TypeByteFollowsTheHubVersion) {
    const RenumberCase& c = GetParam();
    BareDriver d;
    InProcessHub hub(&d);
    hub.addDevice(1, usbtest::makeDevice(7), c.version);
    // The hub has to keep what it is sent, as the test looks at the type byte that went out.
    hub.keepSentMessages(true);
    d.setHubLink(hub.link());
    EXPECT_TRUE(d.handleDriverRxMsg(message(c.type), 1));
    auto sent = hub.sentMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type(), c.expected);
}

// The rows sit on both sides of each limit: 36 becomes 77 from version 3.8.0 on, 50 becomes 26 up
// to 1.8.1, and 51 becomes 22 up to 1.8.7. Rows such as 0.5.0 and 2.0.0 show that the major number
// is compared before the minor one. Types 13 and 30 stay as they are.
INSTANTIATE_TEST_SUITE_P(OlderHubs, Renumbering,
                         ::testing::Values(RenumberCase{36, {3, 7, 9}, 36}, RenumberCase{36, {3, 8, 0}, 77},
                                           RenumberCase{36, {5, 0, 0}, 77}, RenumberCase{50, {1, 8, 1}, 26},
                                           RenumberCase{50, {0, 5, 0}, 26}, RenumberCase{50, {1, 8, 2}, 50},
                                           RenumberCase{50, {1, 9, 0}, 50}, RenumberCase{50, {2, 0, 0}, 50},
                                           RenumberCase{51, {1, 8, 7}, 22}, RenumberCase{51, {1, 8, 8}, 51},
                                           RenumberCase{13, {1, 0, 0}, 13}, RenumberCase{30, {5, 2, 3}, 30}));

TEST(HandlerTable, TypesWithoutAHandlerAreLoggedAndFreed) {
    LogCapture log;
    BareDriver d;
    InProcessHub hub(&d);
    hub.addDevice(1, usbtest::makeDevice(7));
    d.setHubLink(hub.link());
    // 77 is in the list although the driver sends it to newer hubs: it exists only as an outgoing
    // number and has no handler of its own.
    for (uint8_t type : {0, 255, 77, 14}) {
        EXPECT_FALSE(d.handleDriverRxMsg(message(type), 1));
        EXPECT_TRUE(log.anyContains("ClientDriver no handler function for msg " + std::to_string(type)));
    }
    EXPECT_TRUE(hub.sentMessages().empty());
    // Discarded types are consumed without going to the hub.
    EXPECT_TRUE(d.handleDriverRxMsg(message(6), 1));
    EXPECT_TRUE(d.handleDriverRxMsg(message(53), 1));
    EXPECT_EQ(hub.sent(6) + hub.sent(53), 0u);
}

TEST(HandlerTable, ForwardingToAConnectionThatIsGoneFreesTheMessage) {
    BareDriver d;
    InProcessHub hub(&d);
    hub.addDevice(1, usbtest::makeDevice(7));
    hub.setOpen(1, false);
    d.setHubLink(hub.link());
    EXPECT_FALSE(d.handleDriverRxMsg(message(18), 1));
    EXPECT_FALSE(d.handleDriverRxMsg(message(36), 1));
    // Connection 2 was never added, so an unknown connection is refused just like the closed one
    // above.
    EXPECT_FALSE(d.handleDriverRxMsg(message(18), 2));
}

TEST(HandlerTable, LoginAcknowledgementRecordsTheDriverVersion) {
    BareDriver d;
    EXPECT_EQ(d.getDriverVersion(), 255);
    uint8_t* m = newHubMessage(HubMessageType::HubLoginAck, 2);
    // The payload starts at byte 33, so this is its second byte. The version stays at 255 until
    // such a message arrives.
    m[34] = 9;
    EXPECT_TRUE(d.handleDriverRxMsg(m, 0));
    EXPECT_EQ(d.getDriverVersion(), 9);
}

TEST(SendQueue, EntriesComeOutInOrderAndTheStopEntryIsNull) {
    BareDriver d;
    d.driverTxPut(message(19, 1), 4);
    d.driverTxPut(message(37, 2), 5);
    d.driverTxPut(nullptr, 0);
    // The declarators are evaluated from left to right, so a, b and c are the entries in queue
    // order. Three are waiting, so no take blocks.
    DriverTxEntry a = d.driverTxBlockingTake(), b = d.driverTxBlockingTake(), c = d.driverTxBlockingTake();
    EXPECT_EQ(hubMessageType(a.message), 19);
    EXPECT_EQ(a.connectionId, 4);
    EXPECT_EQ(hubMessageType(b.message), 37);
    EXPECT_EQ(c.message, nullptr);
    freeHubMessage(a.message);
    freeHubMessage(b.message);
}

// takeTurn returns true when the caller may handle the message at once; the message then stays the
// caller's, and releaseTurn must follow. On false the queue has taken the message. This keeps the
// order, because a producer cannot overtake an entry that is waiting or being handled.
TEST(SendQueue, AProducerHandlesItsEntryOnlyWhenNothingIsAheadAndNobodyHoldsTheTurn) {
    DriverTxQueue q;
    uint8_t* m1 = message(19, 1);
    ASSERT_TRUE(q.takeTurn(m1, 1));  // empty and free: the producer's own
    EXPECT_FALSE(q.takeTurn(message(19, 2), 1));  // the turn is held: queued
    EXPECT_EQ(q.size(), 1u);
    q.releaseTurn();
    freeHubMessage(m1);
    DriverTxEntry a = q.blockingTake();  // the consumer holds the turn now
    EXPECT_EQ(hubMessageArgument(a.message), 2u);
    EXPECT_FALSE(q.takeTurn(message(19, 3), 1));
    DriverTxEntry b = q.blockingTake();  // releases the turn of the entry before
    EXPECT_EQ(hubMessageArgument(b.message), 3u);
    // The queue is empty here, but entry 3 is still being handled; letting the producer go ahead
    // could put message 4 before it.
    EXPECT_FALSE(q.takeTurn(message(19, 4), 1));  // behind nothing, but the consumer holds it
    DriverTxEntry c = q.blockingTake();
    EXPECT_EQ(hubMessageArgument(c.message), 4u);
    q.markEnded();  // the consumer has gone: entries are only queued
    // The queue is empty again, yet the producer gets no turn: markEnded rules that out for good.
    EXPECT_FALSE(q.takeTurn(message(19, 5), 1));
    EXPECT_EQ(q.size(), 1u);
    for (uint8_t* m : {a.message, b.message, c.message}) freeHubMessage(m);
}

TEST(ConnectionLoss, OnlyAClosedRecordQueuesConnectionClosedAndMarksTheHub) {
    BareDriver d;
    d.connectionStateChanged(3, 1);
    EXPECT_FALSE(d.isConnectionClosed(3));
    d.connectionStateChanged(3, ClientDriverCore::ConnectionStateClosed);
    EXPECT_TRUE(d.isConnectionClosed(3));
    // The entry must already be queued, since with an empty queue this call would block the test.
    DriverTxEntry e = d.driverTxBlockingTake();
    ASSERT_NE(e.message, nullptr);
    EXPECT_EQ(hubMessageType(e.message), toByte(HubMessageType::ConnectionClosed));
    EXPECT_EQ(hubMessageArgument(e.message), 3u);
    freeHubMessage(e.message);
    // The id handed out again starts a new life.
    d.connectionStateChanged(3, -2);
    EXPECT_FALSE(d.isConnectionClosed(3));
}

TEST(Shutdown, StopClientDriverStopsThenAsksForStopConnections) {
    usbtest::EventSink sink;
    BareDriver d(&sink);
    postThreadEvent(ThreadEventId::StopClientDriver);
    // Posting only queues the event; the driver's handler runs inside pump(), so the counts are
    // checked after it.
    sink.pump();
    EXPECT_EQ(d.stops, 1);
    EXPECT_EQ(sink.count(ThreadEventId::StopConnections), 1);
    // Handlers are unbound: a second request does nothing.
    postThreadEvent(ThreadEventId::StopClientDriver);
    sink.pump();
    EXPECT_EQ(d.stops, 1);
}

}  // namespace
