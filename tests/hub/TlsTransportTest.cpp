// TLS transports against a real, independent TLS server (openssl s_server)
// and against the hub simulator's TLS side.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <random>
#include <thread>

#include "hub/KeyPasswordPrompt.h"
#include "tests/support/LogCapture.h"
#include "tests/hub/LoopbackListener.h"
#include "hub/MessageHeader.h"
#include "tests/hub/OpenSslServer.h"
#include "tests/hub/TestPki.h"
#include "tests/hub/TransportLink.h"

using qvtest::LogCapture;
using qvtest::OpenSslServer;
using qvtest::TestPki;

namespace {

// Answers key-password questions from a list (then ""), counting them.
class ScriptedPrompt : public KeyPasswordPrompt {
public:
    explicit ScriptedPrompt(std::vector<std::string> answers) : answers_(std::move(answers)) {
        TCPTransport::setKeyPasswordPrompt(this);
    }
    ~ScriptedPrompt() override { TCPTransport::setKeyPasswordPrompt(nullptr); }
    wxString askKeyPassword(const wxString& promptKey) override {
        lastKey = promptKey;
        const size_t i = asked++;
        return i < answers_.size() ? wxString::FromUTF8(answers_[i]) : wxString();
    }
    std::atomic<int> asked{0};
    wxString lastKey;

private:
    std::vector<std::string> answers_;
};

class TlsTransport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pki.ok()) << pki.error();
        TCPTransport::clearKeyPasswordCache();
        app.set("/General/SSLCAFile", pki.caFile());
    }

    std::unique_ptr<TCPTransport> makeTransport(int port, const std::string& host = "127.0.0.1") {
        auto t = std::make_unique<TCPTransport>(-1, &app, wxString::FromUTF8(host), port, true);
        t->setConnection(&owner);
        return t;
    }
    static std::string text(const wxString& s) { return std::string(s.utf8_str()); }
    std::string hubAt(int port, const std::string& host = "127.0.0.1") {
        return host + ":" + std::to_string(port);
    }

    TestPki pki;
    qvtest::FakeApplication app;
    qvtest::FakeTransportOwner owner;
};

}  // namespace

TEST_F(TlsTransport, HubCertificateFromTheConfiguredCaConnects) {
    OpenSslServer server({"-cert", pki.hubCert(), "-key", pki.hubKey()});
    ASSERT_TRUE(server.ok()) << server.output();
    auto t = makeTransport(server.port());
    EXPECT_TRUE(t->isClosed());
    ASSERT_EQ(text(t->connect()), "");
    const std::string info = text(t->socket().peerCertificateInfo());
    EXPECT_NE(info.find("CN=localhost"), std::string::npos) << info;
    EXPECT_NE(info.find("qvclient test CA"), std::string::npos) << info;
    EXPECT_EQ(info.find('\n'), std::string::npos) << "flattened to one line";
    EXPECT_EQ(t->getPeerAddressText(), "127.0.0.1");
    t->close();
    t->release();
}

TEST_F(TlsTransport, HubCertificateFromAnotherCaIsRefused) {
    OpenSslServer server({"-cert", pki.otherCaHubCert(), "-key", pki.otherCaHubKey()});
    ASSERT_TRUE(server.ok()) << server.output();
    LogCapture log;
    auto t = makeTransport(server.port());
    const std::string error = text(t->connect());
    EXPECT_EQ(error, "Error -0x2700 during SSL handshake when connecting to " + hubAt(server.port()) +
                         ", X509 - Certificate verification failed, e.g. CRL, CA or signature check failed");
    EXPECT_EQ(log.startingWith("Certificate of " + hubAt(server.port()) + " not accepted: ").size(), 1u)
        << log.all();
    t->close();
    t->release();
}

TEST_F(TlsTransport, HubNamedByDnsNameMustPresentThatName) {
    struct Case {
        std::string cert, key;
        bool accepted;
    };
    for (const Case& c : {Case{pki.hubCert(), pki.hubKey(), true},
                          Case{pki.otherNameHubCert(), pki.otherNameHubKey(), false}}) {
        OpenSslServer server({"-cert", c.cert, "-key", c.key});
        ASSERT_TRUE(server.ok()) << server.output();
        auto t = makeTransport(server.port(), "localhost");
        const std::string error = text(t->connect());
        if (c.accepted) {
            EXPECT_EQ(error, "") << c.cert;
        } else {
            EXPECT_EQ(error.rfind("Error -0x2700 during SSL handshake when connecting to localhost:", 0), 0u) << error;
        }
        t->close();
        t->release();
    }
}

TEST_F(TlsTransport, MissingOrBrokenCaFileFailsBeforeAnyTraffic) {
    app.set("/General/SSLCAFile", "");
    auto t = makeTransport(1);
    EXPECT_EQ(text(t->connect()),
              "You must specify the SSLCAFile in the settings when connecting to 127.0.0.1:1. In the client right "
              "click USB Hubs->Advanced Settings->Certificate Authority File");

    app.set("/General/SSLCAFile", pki.file("no-such-ca.pem"));
    auto u = makeTransport(1);
    const std::string error = text(u->connect());
    EXPECT_EQ(error.rfind("Error -0x3e00 loading CA certificate when connecting to 127.0.0.1:1, ", 0), 0u) << error;
    EXPECT_NE(error.find("Double-check the setting USB Hubs->Advanced Settings->Certificate Authority File"),
              std::string::npos);
}

TEST_F(TlsTransport, RequiredClientCertificateIsPresented) {
    OpenSslServer server({"-cert", pki.hubCert(), "-key", pki.hubKey(), "-CAfile", pki.caFile(), "-Verify", "1"});
    ASSERT_TRUE(server.ok()) << server.output();

    // Without a client certificate the hub ends the handshake.
    {
        auto t = makeTransport(server.port());
        const std::string error = text(t->connect());
        EXPECT_EQ(error.rfind("Error -0x", 0), 0u) << error;
        EXPECT_NE(error.find("during SSL handshake when connecting to " + hubAt(server.port())), std::string::npos)
            << error;
        t->close();
        t->release();
    }
    // With one for this hub (its key encrypted; the prompt gives the password).
    {
        ScriptedPrompt prompt({TestPki::clientKeyPassword()});
        app.set("/General/SSLClientCert", "elsewhere:1|/nonexistent.pem," + hubAt(server.port()) + "|" +
                                              pki.clientCertWithEncryptedKey());
        auto t = makeTransport(server.port());
        EXPECT_EQ(text(t->connect()), "");
        EXPECT_EQ(prompt.asked.load(), 1);
        EXPECT_EQ(prompt.lastKey, "GET_SSL_PASSWORD");
        EXPECT_TRUE(qvtest::waitFor([&] { return server.output().find("qvclient-test") != std::string::npos; }))
            << server.output();
        t->close();
        t->release();
    }
}

TEST_F(TlsTransport, RememberedKeyPasswordOpensTheKeyWithoutAsking) {
    hubsim::HubSim hub;
    ASSERT_TRUE(hub.enableTls({pki.hubCert(), pki.hubKey(), pki.caFile(), true})) << hub.lastError();
    ASSERT_NE(hub.listen(), 0);
    app.set("/General/SSLClientCert", pki.clientCertWithEncryptedKey());
    ScriptedPrompt prompt({TestPki::clientKeyPassword()});
    for (int round = 0; round < 2; ++round) {
        auto t = makeTransport(hub.port());
        auto pending = std::async(std::launch::async, [&] { return text(t->connect()); });
        EXPECT_TRUE(hub.acceptClient()) << hub.lastError();
        EXPECT_EQ(pending.get(), "");
        EXPECT_EQ(hub.clientCertificateSubject(), "CN=qvclient-test");
        t->close();
        t->release();
    }
    EXPECT_EQ(prompt.asked.load(), 1) << "the second connection used the remembered password";
}

TEST_F(TlsTransport, WrongKeyPasswordFailsAfterThreeQuestions) {
    const std::string path = pki.clientCertWithEncryptedKey();
    app.set("/General/SSLClientCert", path);
    LogCapture log;
    ScriptedPrompt prompt({"wrong1", "wrong2", "wrong3", TestPki::clientKeyPassword()});
    auto t = makeTransport(qvtest::freeLoopbackPort());
    EXPECT_EQ(text(t->connect()), "Error: Password incorrect for client certificate " + path);
    EXPECT_EQ(prompt.asked.load(), 3);
    EXPECT_EQ(log.count("Password is required for Client Certificate " + path), 1u) << log.all();
    EXPECT_EQ(log.count("Invalid password for Client Certificate " + path), 3u) << log.all();
    EXPECT_EQ(log.count("Using ClientSSLCert at " + path), 1u) << log.all();
}

TEST_F(TlsTransport, EncryptedKeyWithNobodyToAskFailsAtOnce) {
    const std::string path = pki.clientCertWithEncryptedKey();
    app.set("/General/SSLClientCert", path);
    LogCapture log;
    auto t = makeTransport(qvtest::freeLoopbackPort());
    EXPECT_EQ(text(t->connect()), "Error, password required for certificate " + path + ", but none provided");
    EXPECT_EQ(log.count("Password is required for Client Certificate " + path), 4u) << log.all();
}

TEST_F(TlsTransport, UnencryptedClientKeyLoadsWithoutAQuestion) {
    hubsim::HubSim hub;
    ASSERT_TRUE(hub.enableTls({pki.hubCert(), pki.hubKey(), pki.caFile(), true})) << hub.lastError();
    ASSERT_NE(hub.listen(), 0);
    app.set("/General/SSLClientCert", pki.clientCertWithPlainKey());
    ScriptedPrompt prompt({});
    auto t = makeTransport(hub.port());
    auto pending = std::async(std::launch::async, [&] { return text(t->connect()); });
    EXPECT_TRUE(hub.acceptClient()) << hub.lastError();
    EXPECT_EQ(pending.get(), "");
    EXPECT_EQ(hub.clientCertificateSubject(), "CN=qvclient-plain");
    EXPECT_EQ(prompt.asked.load(), 0);
    t->close();
    t->release();
}

TEST_F(TlsTransport, CloseEndsAReadWaitingOnAQuietHub) {
    OpenSslServer server({"-cert", pki.hubCert(), "-key", pki.hubKey()});
    ASSERT_TRUE(server.ok()) << server.output();
    auto t = makeTransport(server.port());
    ASSERT_EQ(text(t->connect()), "");
    std::atomic<bool> done{false};
    uint8_t* result = reinterpret_cast<uint8_t*>(1);
    std::thread reader([&] {
        result = t->readMsg();
        done = true;
    });
    EXPECT_FALSE(qvtest::waitFor([&] { return done.load(); }, std::chrono::milliseconds(300)));
    t->close();
    // Well inside the few seconds a shutdown may take.
    EXPECT_TRUE(qvtest::waitFor([&] { return done.load(); }, std::chrono::seconds(3)));
    reader.join();
    EXPECT_EQ(result, nullptr);
    t->release();
}

TEST_F(TlsTransport, FramesTravelBothWaysInEveryShape) {
    qvtest::TransportLink link;
    link.app.set("/General/SSLCAFile", pki.caFile());
    ASSERT_TRUE(link.hub.enableTls({pki.hubCert(), pki.hubKey(), "", false})) << link.hub.lastError();
    ASSERT_NE(link.hub.listen(), 0);
    ASSERT_EQ(link.connect(true), "");

    // Client to hub, including the largest message, while the hub also sends.
    std::mt19937 rng(5);
    std::vector<std::vector<uint8_t>> sent;
    std::vector<uint8_t> sendBuffer;
    for (uint32_t size : {33u, 384u, 385u, 70000u, 0x900000u}) {
        uint8_t* m = newHubMessage(HubMessageType::BulkIntTransfer, size - 33);
        for (uint32_t i = 33; i < size; i += 3) m[i] = static_cast<uint8_t>(rng());
        sent.push_back(std::vector<uint8_t>(m, m + size));
        ASSERT_TRUE(link.transport->sendMsg(m, sendBuffer));
    }
    for (const auto& s : sent) {
        auto f = link.hub.waitForFrame();
        ASSERT_TRUE(f.has_value());
        EXPECT_TRUE(f->message.bytes == s) << "size " << s.size();
    }

    // Hub to client: whole, split into single bytes (one TLS record each),
    // coalesced.
    auto a = hubsim::SimMessage::make(16, std::vector<uint8_t>(700, 1), 5);
    auto b = hubsim::SimMessage::make(39, std::vector<uint8_t>(8, 2), 6);
    auto expect = [&](const hubsim::SimMessage& m) {
        uint8_t* got = link.transport->readMsg();
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(got, got + hubMessageSize(got)), m.bytes);
        freeHubMessage(got);
    };
    ASSERT_TRUE(link.hub.sendMessage(a));
    expect(a);
    ASSERT_TRUE(link.hub.sendSplit(b));
    expect(b);
    ASSERT_TRUE(link.hub.sendCoalesced({a, b, a}));
    expect(a);
    expect(b);
    expect(a);

    // The hub closes with a close-notify: the stream ends, logged once.
    LogCapture log;
    link.hub.closeGracefully();
    EXPECT_EQ(link.transport->readMsg(), nullptr);
    EXPECT_EQ(log.startingWith("Connection 7 ").size(), 1u) << log.all();
}

TEST_F(TlsTransport, SendAndReceiveRunAtOnceOnOneSession) {
    qvtest::TransportLink link;
    link.app.set("/General/SSLCAFile", pki.caFile());
    ASSERT_TRUE(link.hub.enableTls({pki.hubCert(), pki.hubKey(), "", false}));
    ASSERT_NE(link.hub.listen(), 0);
    ASSERT_EQ(link.connect(true), "");
    // The client pings; the simulator answers each ping while the client's
    // receive thread reads the answers and its send thread keeps writing.
    constexpr int Count = 300;
    std::atomic<int> answers{0};
    std::thread reader([&] {
        for (int i = 0; i < Count; ++i) {
            uint8_t* m = link.transport->readMsg();
            if (!m) return;
            if (hubMessageType(m) == toByte(HubMessageType::ServerPingAck)) ++answers;
            freeHubMessage(m);
        }
    });
    std::vector<uint8_t> sendBuffer;
    for (int i = 0; i < Count; ++i) {
        uint8_t* ping = newHubMessage(HubMessageType::ServerPing, 0);
        ASSERT_TRUE(link.transport->sendMsg(ping, sendBuffer));
    }
    reader.join();
    EXPECT_EQ(answers.load(), Count);
}

TEST_F(TlsTransport, CloseWakesAWriteToAHubThatStopsReading) {
    qvtest::TransportLink link;
    link.app.set("/General/SSLCAFile", pki.caFile());
    ASSERT_TRUE(link.hub.enableTls({pki.hubCert(), pki.hubKey(), "", false}));
    ASSERT_NE(link.hub.listen(), 0);
    ASSERT_EQ(link.connect(true), "");
    link.hub.pauseReading(true);
    std::atomic<bool> done{false};
    std::atomic<int> sentCount{0};
    std::thread writer([&] {
        std::vector<uint8_t> sendBuffer;
        std::mt19937 rng(9);
        for (int i = 0; i < 1000; ++i) {
            uint8_t* m = newHubMessage(HubMessageType::BulkIntTransfer, 1 << 20);
            for (uint32_t j = 33; j < (1u << 20); j += 64) m[j] = static_cast<uint8_t>(rng());
            if (!link.transport->sendMsg(m, sendBuffer)) {
                freeHubMessage(m);
                break;
            }
            ++sentCount;
        }
        done = true;
    });
    int last = -1;
    auto lastChange = std::chrono::steady_clock::now();
    ASSERT_TRUE(qvtest::waitFor(
        [&] {
            const int now = sentCount.load();
            if (now != last) {
                last = now;
                lastChange = std::chrono::steady_clock::now();
            }
            return !done.load() && std::chrono::steady_clock::now() - lastChange > std::chrono::milliseconds(300);
        },
        std::chrono::seconds(30)));
    link.transport->close();
    EXPECT_TRUE(qvtest::waitFor([&] { return done.load(); }));
    writer.join();
}

TEST_F(TlsTransport, SocketHandedInRunsItsHandshakeAtOnce) {
    // A hub that called in: the client accepted the TCP connection and is
    // still the TLS client.
    hubsim::HubSim hub;
    ASSERT_TRUE(hub.enableTls({pki.hubCert(), pki.hubKey(), "", false}));
    qvtest::LoopbackListener listener;
    ASSERT_NE(listener.port(), 0);
    auto calling = std::async(std::launch::async, [&] { return hub.connectTo("127.0.0.1", listener.port()); });
    int fd = listener.accept();
    ASSERT_GE(fd, 0);

    LogCapture log;
    TCPTransport t(fd, &app, "127.0.0.1", 50000, true);
    t.setConnection(&owner);
    EXPECT_TRUE(calling.get()) << hub.lastError();
    EXPECT_TRUE(log.startingWith("Reverse SSL Error").empty()) << log.all();
    EXPECT_FALSE(t.isClosed());
    EXPECT_NE(text(t.socket().peerCertificateInfo()).find("CN=localhost"), std::string::npos);

    ASSERT_TRUE(hub.sendGetTime());
    uint8_t* m = t.readMsg();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(hubMessageType(m), toByte(HubMessageType::GetTime));
    freeHubMessage(m);
    t.close();
    EXPECT_TRUE(hub.waitForStreamEnd());
    t.release();
}

TEST_F(TlsTransport, HandedInSocketWithAFailedHandshakeLogsAndFailsLater) {
    hubsim::HubSim hub;
    ASSERT_TRUE(hub.enableTls({pki.otherCaHubCert(), pki.otherCaHubKey(), "", false}));
    qvtest::LoopbackListener listener;
    ASSERT_NE(listener.port(), 0);
    auto calling = std::async(std::launch::async, [&] { return hub.connectTo("127.0.0.1", listener.port()); });
    int fd = listener.accept();
    ASSERT_GE(fd, 0);

    LogCapture log;
    TCPTransport t(fd, &app, "127.0.0.1", 50001, true);
    t.setConnection(&owner);
    EXPECT_FALSE(calling.get());
    EXPECT_EQ(log.startingWith("Reverse SSL Error -0x2700 during SSL handshake when connecting to 127.0.0.1:50001, ")
                  .size(),
              1u)
        << log.all();
    // The session is unusable: reads and writes fail instead of hanging.
    EXPECT_EQ(t.readMsg(), nullptr);
    std::vector<uint8_t> sendBuffer;
    uint8_t* ping = newHubMessage(HubMessageType::ServerPing, 0);
    EXPECT_FALSE(t.sendMsg(ping, sendBuffer));
    freeHubMessage(ping);
    t.close();
    t.release();
}

// Choosing the client certificate out of "/General/SSLClientCert".
struct CertChoice {
    std::string setting;
    std::string host;
    int port;
    std::string expected;
};

class ClientCertChoice : public ::testing::TestWithParam<CertChoice> {};

TEST_P(ClientCertChoice, PicksTheEntryForTheHub) {
    const CertChoice& c = GetParam();
    qvtest::FakeApplication app;
    TCPTransport t(-1, &app, wxString::FromUTF8(c.host), c.port, true);
    EXPECT_EQ(std::string(t.selectAppropriateSSLClientCert(wxString::FromUTF8(c.setting)).utf8_str()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ClientCertChoice,
    ::testing::Values(CertChoice{"HUB1:17626|/a.pem,/b.pem", "hub1", 17626, "/a.pem"},
                      CertChoice{"HUB1:17626|/a.pem,/b.pem", "hub2", 17626, "/b.pem"},
                      CertChoice{"HUB1:17626|/a.pem,/b.pem", "hub1", 17627, "/b.pem"},
                      CertChoice{"/b.pem,hub1:17626|/A.pem", "HUB1", 17626, "/A.pem"},
                      CertChoice{"XHUB1:17626|/a.pem", "hub1", 17626, ""},
                      CertChoice{"XHUB1:17626|/x.pem,hub1:17626|/a.pem", "hub1", 17626, "/a.pem"},
                      CertChoice{"hub1:17626|/a.pem, /b.pem", "other", 1, " /b.pem"},
                      CertChoice{"a:1|/a.pem,,/b.pem", "other", 1, ""},
                      CertChoice{"a:1|/a.pem,", "other", 1, ""},
                      CertChoice{"/only.pem", "any", 5, "/only.pem"}));

TEST_F(TlsTransport, CertificateListWithNoEntryForThisHubFails) {
    app.set("/General/SSLClientCert", "XHUB1:17626|/a.pem");
    auto t = makeTransport(17626, "hub1");
    EXPECT_EQ(text(t->connect()), "Invalid SSLClientCert path XHUB1:17626|/a.pem");
}
