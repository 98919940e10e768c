// Connecting a plain transport, and transports made around a socket that a
// listener accepted (hubs that call in).
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/support/LogCapture.h"
#include "tests/hub/LoopbackListener.h"
#include "hub/MessageHeader.h"
#include "tests/hub/OpenSslServer.h"
#include "tests/hub/TransportLink.h"

using qvtest::LogCapture;
using qvtest::UnansweringListener;

TEST(TcpConnect, ClosedPortGivesTheConnectErrorText) {
    qvtest::FakeApplication app;
    const int port = qvtest::freeLoopbackPort();
    TCPTransport t(-1, &app, "127.0.0.1", port, false);
    EXPECT_TRUE(t.isClosed());
    EXPECT_EQ(std::string(t.connect().utf8_str()), "Could not connect to 127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(t.getPeerAddressText(), "");
    t.close();
    t.release();
}

TEST(TcpConnect, MacAddressHostIsNotLookedUp) {
    qvtest::FakeApplication app;
    LogCapture log;
    TCPTransport t(-1, &app, "00:1a:2B:xx:44:55", 17627, false);
    EXPECT_EQ(t.connect(), "Error 'MAC error' getaddrinfo failed for 00:1a:2B:xx:44:55:17627");
    EXPECT_TRUE(log.contains("Looking up server by MAC not yet supported on this platform"));
}

TEST(TcpConnect, ConnectsAndReportsThePeerAddress) {
    qvtest::TransportLink link;
    ASSERT_NE(link.hub.listen(), 0);
    ASSERT_EQ(link.connect(false, "localhost"), "");
    EXPECT_FALSE(link.transport->isClosed());
    EXPECT_EQ(link.transport->getPeerAddressText(), "127.0.0.1");
    EXPECT_EQ(link.transport->socket().peerCertificateInfo(), "");
}

TEST(TcpConnect, CloseWakesAConnectThatIsNeverAnswered) {
    qvtest::FakeApplication app;
    UnansweringListener silent;
    TCPTransport t(-1, &app, "127.0.0.1", silent.port(), false);
    auto pending = std::async(std::launch::async, [&] { return t.connect(); });
    // Still waiting for an answer (the 7 s limit is not reached here).
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    t.close();
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(std::string(pending.get().utf8_str()), "Could not connect to 127.0.0.1:" + std::to_string(silent.port()));
    t.release();
}

TEST(TcpConnect, PlainSocketHandedInCarriesMessagesAtOnce) {
    qvtest::FakeApplication app;
    qvtest::FakeTransportOwner owner;
    qvtest::LoopbackListener listener;
    hubsim::HubSim hub;
    ASSERT_TRUE(hub.connectTo("127.0.0.1", listener.port()));
    const int fd = listener.accept();
    ASSERT_GE(fd, 0);
    TCPTransport t(fd, &app, "127.0.0.1", 40000, false);
    t.setConnection(&owner);
    EXPECT_FALSE(t.isClosed());
    EXPECT_EQ(t.getPeerAddressText(), "127.0.0.1");

    std::vector<uint8_t> sendBuffer;
    uint8_t* ping = newHubMessage(HubMessageType::ServerPing, 0);
    ASSERT_TRUE(t.sendMsg(ping, sendBuffer));
    // The simulator answers the ping by itself.
    uint8_t* ack = t.readMsg();
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(hubMessageType(ack), toByte(HubMessageType::ServerPingAck));
    freeHubMessage(ack);
    ASSERT_TRUE(hub.waitForMessage(hubsim::TypeServerPing).has_value());

    t.close();
    EXPECT_TRUE(hub.waitForStreamEnd());
    t.release();
}
