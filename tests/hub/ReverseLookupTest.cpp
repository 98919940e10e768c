// Hubs that call in: the simulator in reverse mode connects to the plain and
// the TLS listener and is connected like a found hub; peers that say
// nothing, trickle a handshake or fail it are dropped without holding up the
// other hubs or the exit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tools/hubsim/HubSim.h"
#include "tests/support/LogCapture.h"
#include "tests/hub/ManagerRig.h"
#include "tests/hub/TestPki.h"

using qvtest::ManagerRig;

namespace {

// A TCP client from 127.0.0.2 (another name than the simulator's 127.0.0.1).
class StrayPeer {
public:
    explicit StrayPeer(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.2", &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        connected_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                     connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
    }
    ~StrayPeer() {
        stopTrickle_ = true;
        if (trickler_.joinable()) trickler_.join();
        if (fd_ >= 0) close(fd_);
    }
    bool connected() const { return connected_; }
    void send(const std::string& bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // The start of a long TLS record, then one byte every 200 ms: a
    // handshake that never ends by itself.
    void trickleHandshake() {
        send(std::string("\x16\x03\x03\x3f\xff", 5));
        trickler_ = std::thread([this] {
            while (!stopTrickle_) {
                if (::send(fd_, "x", 1, MSG_NOSIGNAL) != 1) {
                    cut_ = true;
                    return;
                }
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 200) == 1) {
                    char buf[4096];
                    if (recv(fd_, buf, sizeof buf, MSG_DONTWAIT) == 0) {
                        cut_ = true;
                        return;
                    }
                }
            }
        });
    }
    bool cut() const { return cut_.load(); }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::thread trickler_;
    std::atomic<bool> stopTrickle_{false};
    std::atomic<bool> cut_{false};
};

class ReverseLookupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pki_ = new qvtest::TestPki(); }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(pki_->ok()) << pki_->error();
        plainPort = qvtest::freeTcpPort();
        tlsPort = qvtest::freeTcpPort();
        ASSERT_TRUE(plainPort != 0 && tlsPort != 0 && plainPort != tlsPort);
        rig.app.set("/General/ReverseLookup", "1");
        rig.app.set("/General/SSLReverseLookup", "1");
        rig.app.set("/General/ReverseLookupPort", wxString::Format("%d", plainPort));
        rig.app.set("/General/SSLReverseLookupPort", wxString::Format("%d", tlsPort));
        rig.app.set("/General/SSLCAFile", pki_->caFile());
    }
    bool startTlsHub(hubsim::HubSim& hub) { return hub.enableTls({pki_->hubCert(), pki_->hubKey(), "", false}); }
    // The listener binds in its own thread: connect until it answers.
    bool callIn(hubsim::HubSim& hub, int port) {
        return qvtest::waitFor([&] { return hub.connectTo("127.0.0.1", static_cast<uint16_t>(port), std::chrono::seconds(5)); });
    }
    // The hub's connection is made on the main thread: pump until its hello
    // arrives.
    bool helloFrom(hubsim::HubSim& hub) {
        return rig.pumpUntil(
            [&] { return hub.waitForMessage(hubsim::TypeClientHello, std::chrono::milliseconds(0)).has_value(); });
    }
    // The TLS listener has logged that it listens.
    bool tlsListening(qvtest::LogCapture& log) {
        return rig.pumpUntil([&] { return !log.startingWith("SSLReverseLookupService listening on port").empty(); });
    }
    // A connection whose host text (the peer's address) is `address`; an
    // IPv4 peer on a dual-stack socket is named by its IPv4 address.
    bool connectedFrom(const char* address) {
        for (uint16_t id : rig.manager->getConnectionIds()) {
            const wxString peer = rig.manager->getConnectionIpAsString(id);
            if (peer == address || peer == wxString("::ffff:") + address) return true;
        }
        return false;
    }

    static qvtest::TestPki* pki_;
    ManagerRig rig;
    int plainPort = 0;
    int tlsPort = 0;
};
qvtest::TestPki* ReverseLookupTest::pki_ = nullptr;

class ReverseBothStacks : public ReverseLookupTest, public ::testing::WithParamInterface<bool> {};

}  // namespace

TEST_P(ReverseBothStacks, SimulatorCallsInOnBothListeners) {
    qvtest::LogCapture log;
    rig.create(GetParam());
    hubsim::HubSim plainHub;
    hubsim::HubSim tlsHub;
    ASSERT_TRUE(startTlsHub(tlsHub)) << tlsHub.lastError();
    ASSERT_TRUE(callIn(plainHub, plainPort)) << plainHub.lastError();
    ASSERT_TRUE(helloFrom(plainHub));
    ASSERT_TRUE(rig.waitForCount(1));
    // Both come from 127.0.0.1, the name a hub that calls in gets: the TLS
    // hub is a second hub only once the first is gone.
    postThreadEventInt(ThreadEventId::ShutdownConnection, -1);
    ASSERT_TRUE(rig.pumpUntil([&] { return plainHub.waitForStreamEnd(std::chrono::milliseconds(0)); }));
    ASSERT_TRUE(rig.waitForCount(0));

    ASSERT_TRUE(callIn(tlsHub, tlsPort)) << tlsHub.lastError();
    ASSERT_TRUE(helloFrom(tlsHub));
    ASSERT_TRUE(tlsHub.sendServerHello({}));
    ASSERT_TRUE(rig.waitForCount(1));
    const uint16_t id = rig.manager->getConnectionIds().at(0);
    EXPECT_TRUE(rig.pumpUntil([&] { return rig.sawState(id, 3); }));
    EXPECT_NE(rig.manager->getSslPeerInfoString(id), "");
    bool secureRecord = false;
    for (const auto& r : rig.records())
        if (r.connectionId == id && r.secure && r.host == "127.0.0.1") secureRecord = true;
    EXPECT_TRUE(secureRecord);
    EXPECT_EQ(log.startingWith("ReverseLookupService listening on port").size(), 1u) << log.all();
    EXPECT_EQ(log.startingWith("SSLReverseLookupService listening on port").size(), 1u) << log.all();
    EXPECT_EQ(log.contains(std::string(wxString::Format("ReverseLookupService listening on port %d (IPv6 dual-stack)", plainPort).utf8_str())),
              GetParam())
        << log.all();
}

INSTANTIATE_TEST_SUITE_P(Stacks, ReverseBothStacks, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "DualStack" : "FirstEntry"; });

TEST_F(ReverseLookupTest, SecondCallFromTheSameHubIsRefusedAndClosed) {
    rig.create();
    hubsim::HubSim first;
    hubsim::HubSim second;
    ASSERT_TRUE(callIn(first, plainPort));
    ASSERT_TRUE(helloFrom(first));
    ASSERT_TRUE(second.connectTo("127.0.0.1", static_cast<uint16_t>(plainPort)));
    EXPECT_TRUE(rig.pumpUntil([&] { return second.waitForStreamEnd(std::chrono::milliseconds(0)); }))
        << "the refused socket stays open";
    EXPECT_EQ(rig.manager->getConnectionCount(), 1);
}

// The hub's hello replaces the serial the connection shows, but the
// duplicate check compares the name the connection was made with: a hub
// that calls in again while its first connection is up, hello done, is
// still refused and closed.
TEST_F(ReverseLookupTest, SecondCallAfterTheHelloIsStillRefusedAndClosed) {
    rig.create();
    hubsim::HubSim first;
    hubsim::HubSim second;
    ASSERT_TRUE(callIn(first, plainPort));
    ASSERT_TRUE(helloFrom(first));
    ASSERT_TRUE(first.sendServerHello({}));
    ASSERT_TRUE(rig.waitForCount(1));
    const uint16_t id = rig.manager->getConnectionIds().at(0);
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.sawState(id, 3); }));
    ASSERT_TRUE(second.connectTo("127.0.0.1", static_cast<uint16_t>(plainPort)));
    EXPECT_TRUE(rig.pumpUntil([&] { return second.waitForStreamEnd(std::chrono::milliseconds(0)); }))
        << "the second call-in stays open";
    EXPECT_EQ(rig.manager->getConnectionCount(), 1);
    EXPECT_EQ(rig.manager->getConnectionIds(), std::vector<uint16_t>{id});
}

TEST_F(ReverseLookupTest, SilentPlainPeerIsDroppedAndDoesNotHoldUpOthers) {
    rig.app.set("/Transport/PingTimeout", "2");
    rig.create();
    hubsim::HubSim hub;
    ASSERT_TRUE(callIn(hub, plainPort));  // the listener is up
    ASSERT_TRUE(helloFrom(hub));
    StrayPeer silent(plainPort);
    ASSERT_TRUE(silent.connected());
    ASSERT_TRUE(rig.waitForCount(2));
    // The silent peer is dropped by the ping time-out; the hub stays.
    EXPECT_TRUE(rig.waitForCount(1, std::chrono::seconds(20)));
    EXPECT_TRUE(connectedFrom("127.0.0.1"));
}

TEST_F(ReverseLookupTest, FailedTlsHandshakeIsDroppedAndOthersConnect) {
    qvtest::LogCapture log;
    rig.create();
    hubsim::HubSim hub;
    ASSERT_TRUE(startTlsHub(hub)) << hub.lastError();
    ASSERT_TRUE(tlsListening(log));
    StrayPeer garbage(tlsPort);
    ASSERT_TRUE(garbage.connected());
    garbage.send("GARBAGE, NOT TLS\r\n\r\n");
    ASSERT_TRUE(callIn(hub, tlsPort)) << hub.lastError();
    ASSERT_TRUE(helloFrom(hub));
    EXPECT_TRUE(rig.pumpUntil([&] { return rig.manager->getConnectionCount() == 1 && connectedFrom("127.0.0.1"); },
                              std::chrono::seconds(20)));
    EXPECT_FALSE(log.startingWith("Reverse SSL Error").empty()) << log.all();
}

TEST_F(ReverseLookupTest, TricklingTlsPeerHoldsUpNeitherOtherHubsNorTheExit) {
    qvtest::LogCapture log;
    rig.create();
    hubsim::HubSim hub;
    ASSERT_TRUE(startTlsHub(hub)) << hub.lastError();
    ASSERT_TRUE(tlsListening(log));
    StrayPeer slow(tlsPort);
    ASSERT_TRUE(slow.connected());
    slow.trickleHandshake();
    ASSERT_TRUE(callIn(hub, tlsPort)) << hub.lastError();
    ASSERT_TRUE(helloFrom(hub));
    ASSERT_TRUE(rig.waitForCount(1));
    EXPECT_FALSE(slow.cut()) << "the slow peer should still be in its handshake";
    // The exit stops the listener, which ends the slow handshake at once.
    EXPECT_TRUE(rig.shutdown(std::chrono::seconds(10)));
    EXPECT_TRUE(qvtest::waitFor([&] { return slow.cut(); }));
    EXPECT_TRUE(hub.waitForStreamEnd());
}

TEST_F(ReverseLookupTest, PortsThatCannotBeListenedOnAreLogged) {
    qvtest::LogCapture log;
    rig.app.set("/General/ReverseLookupPort", "0");
    rig.app.set("/General/SSLReverseLookupPort", "70000");
    rig.create();
    ASSERT_TRUE(rig.pumpUntil([&] {
        return log.contains("Failed to initialize the ReverseLookupService due to an error") &&
               log.contains("Failed to initialize the SSLReverseLookupService due to an error");
    })) << log.all();
    EXPECT_EQ(log.startingWith("Error '").size(), 1u) << log.all();  // the failed look-up of port 0
    EXPECT_TRUE(log.contains("SSLReverseLookupService: port 70000 is outside 1 to 65535")) << log.all();
}
