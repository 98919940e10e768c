// The manual hub list: parsing of its entries, the payload of the add and
// remove requests, and manual hubs connected, kept single and removed
// through the connection manager against the hub simulator.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "core/text/Helpers.h"
#include "core/payloads/HostPortPayload.h"
#include "core/events/LookupStateControlEvent.h"
#include "tools/hubsim/HubSim.h"
#include "tests/support/LogCapture.h"
#include "tests/hub/ManagerRig.h"
#include "hub/ManualLookupService.h"
#include "core/payloads/PayloadRegistry.h"
#include "hub/TCPTransport.h"

using qvtest::ManagerRig;

namespace {

// Checks manual hubs from the text of one entry up to live connections. Table and payload tests
// call the parser and serializer directly. The fixture tests put entries in the
// "/Settings/ManualHubs" setting or post add and remove requests, then pump the rig until the
// manager has acted. They judge the result by the connection count, the setting read back, the
// log, and what the listening side received. Nothing posted takes effect until the rig pumps, so
// each check follows a wait or a pump.
std::string text(const wxString& s) { return std::string(s.utf8_str()); }

// One row of the parser table. Host and port are compared only when ok is true, so refused rows
// carry placeholders there.
struct EntryCase {
    const char* element;
    bool ok;
    const char* host;
    int port;
    bool logged;  // a refused element is worth a log line
};

class ManualEntry : public ::testing::TestWithParam<EntryCase> {};

// A listener on [::1] that takes one client and reads its first frame.
class Ipv6Listener {
public:
    Ipv6Listener() {
        fd_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        socklen_t len = sizeof a;
        // Binding to port 0 lets the system pick a free port, which getsockname reads back. If any
        // step fails the port stays 0, which the test takes as a reason to skip.
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 4) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin6_port);
    }
    ~Ipv6Listener() {
        if (client_ >= 0) close(client_);
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }
    // True when a client connected and sent at least a frame header.
    bool acceptAndReadFrame() {
        pollfd p{fd_, POLLIN, 0};
        // Waits at most ten seconds, so a client that never comes fails the test instead of
        // hanging it in accept4.
        if (poll(&p, 1, 10000) != 1) return false;
        client_ = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client_ < 0) return false;
        uint8_t header[8];
        size_t got = 0;
        // TCP may deliver the eight header bytes in pieces, for example 3 and then 5, so reading
        // goes on until all are there. An early close or error gives false.
        while (got < sizeof header) {
            pollfd c{client_, POLLIN, 0};
            if (poll(&c, 1, 10000) != 1) return false;
            const ssize_t r = recv(client_, header + got, sizeof header - got, 0);
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }

private:
    int fd_ = -1;
    int client_ = -1;
    int port_ = 0;
};

}  // namespace

TEST_P(ManualEntry, IsParsed) {
    const EntryCase& c = GetParam();
    wxString host;
    int port = -1;
    wxString problem;
    EXPECT_EQ(ManualLookupService::parseManualHubEntry(wxString::FromUTF8(c.element), &host, &port, &problem), c.ok);
    if (c.ok) {
        EXPECT_EQ(text(host), c.host);
        EXPECT_EQ(port, c.port);
    }
    // The problem text must be set exactly when the row expects a log line. The empty element and
    // the finder-service address are refused silently.
    EXPECT_EQ(!problem.empty(), c.logged) << text(problem);
}

// The rows cover the edges of the port range: 65535 passes while 0 and 65536 fail, and the
// twenty-digit number would overflow even 64 bits. Without brackets the last colon separates the
// port, so "fe80::1:7000" is host "fe80::1" with port 7000. A missing port becomes 17625, but a
// colon with nothing after it is an error.
INSTANTIATE_TEST_SUITE_P(
    Table, ManualEntry,
    ::testing::Values(EntryCase{"hub1:7575", true, "hub1", 7575, false},
                      EntryCase{"hub1", true, "hub1", 17625, false},
                      EntryCase{"127.0.0.1:1", true, "127.0.0.1", 1, false},
                      EntryCase{"hub1: 65535", true, "hub1", 65535, false},
                      EntryCase{"[fe80::1]:17625", true, "fe80::1", 17625, false},
                      EntryCase{"[fe80::1]", true, "fe80::1", 17625, false},
                      EntryCase{"fe80::1:7000", true, "fe80::1", 7000, false},
                      EntryCase{"", false, "", 0, false},
                      EntryCase{"abcdefghij-klmnopqrstu", false, "", 0, false},  // finder-service address
                      EntryCase{"hub1:0", false, "", 0, true},
                      EntryCase{"hub1:65536", false, "", 0, true},
                      EntryCase{"hub1:99999999999999999999", false, "", 0, true},
                      EntryCase{"hub1:12ab", false, "", 0, true},
                      EntryCase{"hub1:", false, "", 0, true},
                      EntryCase{":7575", false, "", 0, true},
                      EntryCase{"[fe80::1:7575", false, "", 0, true},
                      EntryCase{"[fe80::1]7575", false, "", 0, true}));

TEST(ManualLookup, SslPortList) {
    EXPECT_TRUE(ManualLookupService::isSslPort(17626, "17626"));
    EXPECT_FALSE(ManualLookupService::isSslPort(17625, "17626"));
    EXPECT_TRUE(ManualLookupService::isSslPort(9000, "17626,9000"));
    // An element must be a number as a whole: "9000x" does not count as 9000.
    EXPECT_FALSE(ManualLookupService::isSslPort(9000, "17626,9000x"));
    EXPECT_FALSE(ManualLookupService::isSslPort(9000, ""));
}

TEST(HostPortPayloadText, WritesAndReadsItsElement) {
    HostPortPayload p("hub<1>", 17625);
    // The angle brackets in the host must be escaped, or the element could not be read back below.
    EXPECT_EQ(text(p.serialize(21)), "<HostPortPayload eventId=\"21\" host=\"hub&lt;1&gt;\" port=\"17625\"/>\n");
    HostPortPayload q;
    ASSERT_TRUE(q.deserialize(p.serialize(21)));
    EXPECT_EQ(text(q.host), "hub<1>");
    EXPECT_EQ(q.port, 17625);
    // Any element name; digits followed by letters give their number.
    ASSERT_TRUE(q.deserialize("<Other host=\"h2\" port=\"80abc\"/>"));
    EXPECT_EQ(text(q.host), "h2");
    EXPECT_EQ(q.port, 80);
    EXPECT_FALSE(q.deserialize("<!-- only a comment -->"));
    EXPECT_FALSE(q.deserialize("<broken"));
    // Known to the registry by its element name.
    HostPortPayload::registerPayloadClass();
    // The lookup yields a base payload, so the cast proves that the registered class was really
    // made.
    auto made = createPayloadByName("HostPortPayload");
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dynamic_cast<HostPortPayload*>(made.get()), nullptr);
}

class ManualHubTest : public ::testing::Test {
protected:
    wxString list() { return rig.app.configGetString("/Settings/ManualHubs", ""); }
    void add(const wxString& host, int port) {
        postThreadEvent(ThreadEventId::AddManualHub, HostPortPayload(host, port));
    }
    void remove(const wxString& host, int port) {
        postThreadEvent(ThreadEventId::RemoveManualHub, HostPortPayload(host, port));
    }
    ManagerRig rig;
};

// The forms of a manual hub that reach the simulator on 127.0.0.1.
class ManualHubForms : public ManualHubTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ManualHubForms, ListedHubIsConnected) {
    hubsim::HubSim hub;
    ASSERT_NE(hub.listen(), 0);
    // The parameter is a format string: with port 40000, "localhost:%d" becomes "localhost:40000".
    const std::string entry = wxString::Format(GetParam(), hub.port()).utf8_str().data();
    rig.app.set("/Settings/ManualHubs", wxString::FromUTF8(entry));
    rig.create();
    // The first scan comes one second after start-up.
    ASSERT_TRUE(rig.waitForCount(1));
    EXPECT_TRUE(hub.acceptClient()) << hub.lastError();
    EXPECT_TRUE(hub.waitForMessage(hubsim::TypeClientHello).has_value());
    const uint16_t id = rig.manager->getConnectionIds().at(0);
    EXPECT_EQ(id, 1);
    // Both forms must end at the numeric address, so "localhost" has to be resolved first; the
    // test pumps until the address shows.
    EXPECT_TRUE(rig.pumpUntil([&] { return rig.manager->getConnectionIpAsString(id) == "127.0.0.1"; }));
    EXPECT_EQ(rig.manager->getSslPeerInfoString(id), "");
}

INSTANTIATE_TEST_SUITE_P(Forms, ManualHubForms, ::testing::Values("127.0.0.1:%d", "localhost:%d"));

TEST_F(ManualHubTest, Ipv6HubsReachTheSocketLayerWithoutBrackets) {
    Ipv6Listener bracketed;
    Ipv6Listener bare;
    if (bracketed.port() == 0 || bare.port() == 0) GTEST_SKIP() << "no IPv6 loopback here";
    // Covers both spellings, with and without brackets. The second listener's client can wait in
    // its accept queue while the first is being read.
    rig.app.set("/Settings/ManualHubs", wxString::Format("[::1]:%d,::1:%d", bracketed.port(), bare.port()));
    rig.create();
    ASSERT_TRUE(rig.waitForCount(2));
    EXPECT_TRUE(bracketed.acceptAndReadFrame());
    EXPECT_TRUE(bare.acceptAndReadFrame());
}

TEST_F(ManualHubTest, BareHostGetsTheDefaultPort) {
    hubsim::HubSim hub;
    // This test needs the real default port, so it is skipped when another program holds it.
    if (hub.listen(ManualLookupService::DefaultPort) == 0) GTEST_SKIP() << "port 17625 is taken here";
    rig.create();
    wxString host;
    int port = 0;
    splitHostPort("127.0.0.1", host, port, ManualLookupService::DefaultPort);
    add(host, port);
    ASSERT_TRUE(rig.waitForCount(1));
    // The setting gets the port written out, although the host was given without one.
    EXPECT_EQ(text(list()), "127.0.0.1:17625");
    EXPECT_TRUE(hub.acceptClient()) << hub.lastError();
}

TEST_F(ManualHubTest, SameHubTwiceKeepsOneConnectionAndRemovingItClosesIt) {
    hubsim::HubSim hub;
    ASSERT_NE(hub.listen(), 0);
    rig.create();
    add("localhost", hub.port());
    add("localhost", hub.port());
    ASSERT_TRUE(rig.waitForCount(1));
    ASSERT_TRUE(hub.acceptClient()) << hub.lastError();
    const wxString entry = wxString::Format("localhost:%d", hub.port());
    // A refresh offers the listed hub again; the same host text in another
    // case, or the same name, is refused too.  Each pump runs one step.
    postThreadEvent(ThreadEventId::RefreshLookups);
    // The manual lookup is picked by its position, so this index depends on the order in which the
    // manager lists its services.
    LookupService* manual = rig.manager->getLookupServices().at(2);
    manual->addTransport(new TCPTransport(-1, &rig.app, "LOCALHOST", hub.port(), false), "another name");
    // Here host text and port both differ from the live connection, the port being 1, or 2 if the
    // hub itself has 1. Only the name matches, so only the name can cause the refusal.
    manual->addTransport(new TCPTransport(-1, &rig.app, "127.0.0.1", hub.port() == 1 ? 2 : 1, false), entry);
    for (int i = 0; i < 4; ++i) rig.pump();
    // Comparing ids rather than the count would also reveal a first connection replaced by one
    // with another id.
    EXPECT_EQ(rig.manager->getConnectionIds(), (std::vector<uint16_t>{1}));
    EXPECT_EQ(list(), entry);

    remove("localhost", hub.port());
    // The zero timeout makes this a mere look at the stream. Blocking here would stop the pumping
    // that lets the manager handle the removal.
    EXPECT_TRUE(rig.pumpUntil([&] { return hub.waitForStreamEnd(std::chrono::milliseconds(0)); }))
        << "the connection was not closed";
    EXPECT_TRUE(rig.waitForCount(0));
    EXPECT_TRUE(rig.sawState(1, ConnectionStateValue::Closed));
    EXPECT_EQ(text(list()), "");
}

TEST_F(ManualHubTest, RemovingOneEntryKeepsTheOthers) {
    rig.app.set("/Settings/ManualHubs", "a:1,b:2,[fe80::1]:3");
    rig.app.set("/General/SSLPort", "1,2,3");  // never connects in plain TCP
    rig.create();
    // Upper case on purpose: the host "a" must be found regardless of case.
    remove("A", 1);
    // The result is ignored because the next check fails with the actual text if the wait ran out.
    rig.pumpUntil([&] { return list() == "b:2,[fe80::1]:3"; });
    EXPECT_EQ(text(list()), "b:2,[fe80::1]:3");
    // The brackets are part of the host passed here, and the entry must still be found.
    remove("[fe80::1]", 3);
    rig.pumpUntil([&] { return list() == "b:2"; });
    EXPECT_EQ(text(list()), "b:2");
    remove("c", 9);  // not listed: nothing changes
    rig.pump();
    EXPECT_EQ(text(list()), "b:2");
}

TEST_F(ManualHubTest, PortOutsideTheRangeIsRefusedWithALogLine) {
    qvtest::LogCapture log;
    rig.app.set("/Settings/ManualHubs", "127.0.0.1:70000");
    rig.create();
    add("127.0.0.1", 0);
    // The sum is 65616, which cut to 16 bits would be 80, so the range must be checked on the full
    // int.
    add("127.0.0.1", 65536 + 80);  // must not become port 80
    ASSERT_TRUE(rig.pumpUntil([&] { return log.startingWith("Manual hub entry '127.0.0.1:70000' skipped").size() == 1; }));
    // One line for each refused request, port 0 and port 65616.
    EXPECT_EQ(log.startingWith("Manual hub '127.0.0.1' not added: port").size(), 2u) << log.all();
    EXPECT_EQ(rig.manager->getConnectionCount(), 0);
    // The bad entry is skipped but stays in the setting, and neither refused request was written
    // to it.
    EXPECT_EQ(text(list()), "127.0.0.1:70000");
}

// Refreshes of a connected manual list: the hubs stay connected on their
// first session, and a refresh that has not finished (its offers not yet
// all taken or refused) is not joined by another.
TEST_F(ManualHubTest, RefreshesKeepConnectedHubsAndNeverOverlap) {
    hubsim::HubSim first, second;
    ASSERT_NE(first.listen(), 0);
    ASSERT_NE(second.listen(), 0);
    rig.app.set("/Settings/ManualHubs", wxString::Format("127.0.0.1:%d,localhost:%d", first.port(), second.port()));
    // Counted by a handler that the rig keeps: shared, so it outlives the test's body.
    auto counted = std::make_shared<int>(0);
    const int& refreshCommands = *counted;
    rig.Bind(
        wxEVT_THREAD,
        [counted](wxThreadEvent& event) {
            event.Skip();
            const auto* command = takePayload<LookupStateControlEvent>(event);
            if (command && command->command == LookupStateControlEvent::Refresh) ++*counted;
        },
        toInt(ThreadEventId::LookupStateControl));
    rig.create();
    ASSERT_TRUE(rig.waitForCount(2));
    ASSERT_TRUE(first.acceptClient()) << first.lastError();
    ASSERT_TRUE(second.acceptClient()) << second.lastError();
    ASSERT_TRUE(first.waitForMessage(hubsim::TypeClientHello).has_value());
    ASSERT_TRUE(second.waitForMessage(hubsim::TypeClientHello).has_value());
    const std::vector<uint16_t> ids = rig.manager->getConnectionIds();

    // Three periods' refreshes queued before the first has run: one refresh.
    for (int i = 0; i < 3; ++i) postThreadEvent(ThreadEventId::RefreshLookups);
    rig.pump();
    EXPECT_EQ(refreshCommands, 1);
    // Once it is done the next one runs, several times over.
    for (int round = 0; round < 3; ++round) {
        postThreadEvent(ThreadEventId::RefreshLookups);
        rig.pump();
    }
    EXPECT_EQ(refreshCommands, 4);

    EXPECT_EQ(rig.manager->getConnectionIds(), ids);
    EXPECT_FALSE(first.waitForStreamEnd(std::chrono::milliseconds(0)));
    EXPECT_FALSE(second.waitForStreamEnd(std::chrono::milliseconds(0)));
    // No second session was opened to either hub.
    EXPECT_FALSE(first.acceptClient(std::chrono::milliseconds(0)));
    EXPECT_FALSE(second.acceptClient(std::chrono::milliseconds(0)));
    for (uint16_t id : ids) EXPECT_FALSE(rig.sawState(id, ConnectionStateValue::Closed));
}
