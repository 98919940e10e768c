// The connection manager: ids in order, messages to a connection by id, the
// commands to the lookup services, and the shutdown that closes every
// connection, against the hub simulator on 127.0.0.1.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tools/hubsim/HubSim.h"
#include "tests/support/LogCapture.h"
#include "core/events/LookupStateControlEvent.h"
#include "tests/hub/ManagerRig.h"
#include "hub/MessageHeader.h"
#include "hub/ReverseLookupService.h"
#include "hub/TCPTransport.h"

using qvtest::ManagerRig;

namespace {

std::string text(const wxString& s) { return std::string(s.utf8_str()); }

// Matches the full name, letter for letter, and gives null when no service has it. The services
// belong to the manager, whose list is empty once its shutdown is done, so a pointer from here is
// for use before that point.
LookupService* service(ManagerRig& rig, const char* name) {
    for (LookupService* s : rig.manager->getLookupServices())
        if (s->getName() == name) return s;
    return nullptr;
}

}  // namespace

TEST(ConnectionManager, CreatesTheFiveLookupsInOrder) {
    ManagerRig rig;
    rig.create();
    std::vector<std::string> names;
    std::vector<std::string> descriptions;
    for (LookupService* s : rig.manager->getLookupServices()) {
        names.push_back(text(s->getName()));
        descriptions.push_back(text(s->getDescription()));
        // The prefix covers both "Bonjour" and "Bonjour SSL". For the other three names the
        // condition is false whatever their state, so this line says nothing about whether they
        // run.
        EXPECT_FALSE(s->isRunning() && s->getName().StartsWith("Bonjour")) << "auto-find is off";
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Bonjour", "Bonjour SSL", "Manual", "Reverse", "SSLReverse"}));
    EXPECT_EQ(descriptions, (std::vector<std::string>{"Bonjour", "Bonjour SSL", "Manually specify servers",
                                                      "Reverse Lookup", "SSL Reverse Lookup"}));
}

TEST(ConnectionManager, CommandsReachOnlyTheServiceTheyName) {
    ManagerRig rig;
    const int plainPort = qvtest::freeTcpPort();
    const int tlsPort = qvtest::freeTcpPort();
    // Both ports are set before create(), so the services find them in the configuration whenever
    // they come to read them. Free ports keep the test apart from anything else that listens on
    // this machine.
    rig.app.set("/General/ReverseLookupPort", wxString::Format("%d", plainPort));
    rig.app.set("/General/SSLReverseLookupPort", wxString::Format("%d", tlsPort));
    rig.create();
    LookupService* plain = service(rig, "Reverse");
    LookupService* tls = service(rig, "SSLReverse");
    ASSERT_TRUE(plain && tls);
    // Command 0 starts a service. The pair of checks after the pump matters: one service must have
    // started and the other, whose name ends in the same word, must not.
    postThreadEvent(ThreadEventId::LookupStateControl, LookupStateControlEvent("SSLReverse", 0));
    rig.pump();
    EXPECT_TRUE(tls->isRunning());
    EXPECT_FALSE(plain->isRunning());
    // Three events that must change nothing are queued together, and one pump handles them all.
    // The last two would start "Reverse" if an unknown command or a name in another case were
    // accepted, which the check on plain would show.
    postThreadEvent(ThreadEventId::LookupStateControl, LookupStateControlEvent("SSLReverse", 0));  // again
    postThreadEvent(ThreadEventId::LookupStateControl, LookupStateControlEvent("Reverse", 7));     // no command
    postThreadEvent(ThreadEventId::LookupStateControl, LookupStateControlEvent("reverse", 0));     // case counts
    rig.pump();
    EXPECT_TRUE(tls->isRunning());
    EXPECT_FALSE(plain->isRunning());
    // Command 1 stops what command 0 started.
    postThreadEvent(ThreadEventId::LookupStateControl, LookupStateControlEvent("", 1));
    rig.pump();
    EXPECT_FALSE(tls->isRunning());
}

TEST(ConnectionManager, IdsInOrderAndMessagesByIdReachTheirHub) {
    ManagerRig rig;
    rig.create();
    hubsim::HubSim hubs[3];
    LookupService* manual = service(rig, "Manual");
    for (auto& hub : hubs) {
        ASSERT_NE(hub.listen(), 0);
        // The -1 takes the place of a socket, so the connection has to dial the hub itself. The
        // hub must be listening before this line, as its port is only known then.
        manual->addTransport(new TCPTransport(-1, &rig.app, "127.0.0.1", hub.port(), false),
                             wxString::Format("hub-%d", hub.port()));
    }
    ASSERT_TRUE(rig.waitForCount(3));
    // Ids start at 1 and follow the order in which the transports were added, so hubs[i] belongs
    // to connection i + 1. The rest of the test relies on this.
    EXPECT_EQ(rig.manager->getConnectionIds(), (std::vector<uint16_t>{1, 2, 3}));
    for (auto& hub : hubs) ASSERT_TRUE(hub.acceptClient()) << hub.lastError();

    // Connection 2 is the second hub's.
    uint8_t* m = newHubMessage(HubMessageType::BulkIntTransfer, 4);
    // The request id is written little-endian into the header and serves as a mark: reading 0x1234
    // back on hubs[1] shows that this very message arrived, at the right hub.
    hubwire::storeLE64(m + MessageHeader::RequestIdOffset, 0x1234);
    // A true result means the message has been handed over. The test must not touch or free m
    // after this line.
    ASSERT_TRUE(rig.manager->queueToConnection(2, m));
    auto got = hubs[1].waitForMessage(static_cast<uint8_t>(HubMessageType::BulkIntTransfer));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->requestId(), 0x1234u);
    // An id nobody has: the caller keeps the message.
    uint8_t* orphan = newHubMessage(HubMessageType::BulkIntTransfer, 4);
    EXPECT_FALSE(rig.manager->queueToConnection(9, orphan));
    // The test frees this one only because queueToConnection returned false. After a true result
    // the same call would free a message that has another owner.
    freeHubMessage(orphan);
    EXPECT_EQ(rig.manager->getConnectionIpAsString(9), "");
    EXPECT_EQ(rig.manager->getSslPeerInfoString(9), "");

    // A record that is not the closing one, or a closing one for an id not
    // in the table, changes nothing.
    ConnectionEvent record;
    record.connectionId = 2;
    record.state = ConnectionStateValue::Connected;
    postThreadEvent(ThreadEventId::ConnectionChanged, record);
    record.connectionId = 77;
    record.state = ConnectionStateValue::Closed;
    postThreadEvent(ThreadEventId::ConnectionChanged, record);
    rig.pump();
    // Both records above were handled in the one pump, so a count of 3 rules out that either of
    // them removed a connection.
    EXPECT_EQ(rig.manager->getConnectionCount(), 3);

    // The next hub after a closed one gets a new id.
    postThreadEventInt(ThreadEventId::ShutdownConnection, 1);
    // The count falls to 2 only after the closing record of connection 1 has been handled. Waiting
    // for that makes sure the next hub is added when id 1 is really out of the table.
    ASSERT_TRUE(rig.waitForCount(2));
    hubsim::HubSim fourth;
    ASSERT_NE(fourth.listen(), 0);
    manual->addTransport(new TCPTransport(-1, &rig.app, "127.0.0.1", fourth.port(), false), "fourth");
    ASSERT_TRUE(rig.waitForCount(3));
    // Id 1 is free again at this point, yet the new hub gets 4: ids count on and a closed one is
    // not handed out again here.
    EXPECT_EQ(rig.manager->getConnectionIds(), (std::vector<uint16_t>{2, 3, 4}));
}

TEST(ConnectionManager, ExitClosesTwentyHubsAndEndsTheChain) {
    ManagerRig rig;
    std::vector<std::unique_ptr<hubsim::HubSim>> hubs;
    wxString list;
    // All hubs listen before create() runs, because the manager dials the addresses in
    // /Settings/ManualHubs on its own and the test adds no transport here. The list is made of
    // host:port entries with commas between them.
    for (int i = 0; i < 20; ++i) {
        hubs.push_back(std::make_unique<hubsim::HubSim>());
        ASSERT_NE(hubs.back()->listen(), 0);
        if (!list.empty()) list += ",";
        list += wxString::Format("127.0.0.1:%d", hubs.back()->port());
    }
    rig.app.set("/Settings/ManualHubs", list);
    rig.create();
    ASSERT_TRUE(rig.waitForCount(20));
    // The hubs are served one after the other, although all twenty connections are already open.
    // Each one waits in its hub's listen queue or for its server hello until the loop gets there.
    for (auto& hub : hubs) {
        ASSERT_TRUE(hub->acceptClient()) << hub->lastError();
        ASSERT_TRUE(hub->waitForMessage(hubsim::TypeClientHello).has_value());
        ASSERT_TRUE(hub->sendServerHello({}));
    }
    // This counts records and not connections, and it wants exactly 20. A connection that reported
    // its finished hello twice could push the count past 20 and make the wait fail.
    ASSERT_TRUE(rig.pumpUntil([&] {
        int helloDone = 0;
        for (const auto& r : rig.records())
            if (r.state == (ConnectionStateValue::Connected | ConnectionStateValue::HelloReceived)) ++helloDone;
        return helloDone == 20;
    }));

    // The bound covers the whole chain for all twenty connections together. Afterwards each side
    // is checked by itself: the hubs must see their streams end, and ids 1 to 20 must each have
    // left a closing record.
    ASSERT_TRUE(rig.shutdown(std::chrono::seconds(15)));
    for (auto& hub : hubs) EXPECT_TRUE(hub->waitForStreamEnd(std::chrono::seconds(1)));
    for (uint16_t id = 1; id <= 20; ++id) EXPECT_TRUE(rig.sawState(id, ConnectionStateValue::Closed)) << id;
}

TEST(ConnectionManager, DuringTheShutdownFoundHubsAreRefusedAndRepeatsChangeNothing) {
    ManagerRig rig;
    rig.create();
    hubsim::HubSim hub;
    ASSERT_NE(hub.listen(), 0);
    // Fetched before the shutdown starts, because the list of services is empty at the end of it.
    LookupService* manual = service(rig, "Manual");
    // The exit chain has to be under way before StopConnections is posted. The second
    // StopConnections is the repeat, handled in the same pump as the first.
    beginExitChain();
    postThreadEvent(ThreadEventId::StopConnections);
    postThreadEvent(ThreadEventId::StopConnections);
    rig.pump();
    // The hub is listening, so a connect would succeed if one were tried. A count of 0 therefore
    // comes from the manager's refusal and not from a dead port.
    manual->addTransport(new TCPTransport(-1, &rig.app, "127.0.0.1", hub.port(), false), "late");
    rig.pump();
    EXPECT_EQ(rig.manager->getConnectionCount(), 0);
    // The ShutdownApplication event marks the end of the manager's part in the chain, so
    // isStopped() and the empty service list are checked only after it was posted.
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.shutdownApplicationPosted(); }));
    EXPECT_TRUE(rig.manager->isStopped());
    EXPECT_TRUE(rig.manager->getLookupServices().empty());
    // A connect that had been made in spite of the refusal would be waiting in the listen queue,
    // and this would accept it within the 200 ms.
    EXPECT_FALSE(hub.acceptClient(std::chrono::milliseconds(200)));
}

TEST(ConnectionManager, ConnectionsStoppedFromOutsideIsIgnored) {
    // Declared before the rig, so it is destroyed after it and captures from the manager's
    // creation to its end.
    qvtest::LogCapture log;
    ManagerRig rig;
    rig.create();
    // No exit chain was begun, so this event comes at a time when the manager expects none. It
    // must leave the manager running with its five services and post no ShutdownApplication.
    postThreadEvent(ThreadEventId::ConnectionsStopped);
    rig.pump();
    EXPECT_FALSE(rig.manager->isStopped());
    EXPECT_EQ(rig.manager->getLookupServices().size(), 5u);
    EXPECT_FALSE(rig.shutdownApplicationPosted());
    EXPECT_TRUE(log.contains("ConnectionsStopped outside the connection manager's shutdown ignored"));
}
