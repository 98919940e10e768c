// Binds and unbinds through the fake kernel: the attach line, the port
// chosen for each layout and speed, refusals, and every way a device is
// detached again (unbind, loss of its hub, stop).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include "tests/support/LogCapture.h"
#include "tests/usb/UsbTestRig.h"
#include "core/events/ConnectionEvent.h"

namespace {

using usbtest::makeDevice;
using usbtest::Rig;

// Splits at any run of white space, so the separators themselves are lost; a test that cares about
// them has to compare the whole line as well.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream s(line);
    std::string f;
    while (s >> f) out.push_back(f);
    return out;
}

struct AttachCase {
    const char* release;
    // The speed as the simulated device reports it. The cases below pair 0, 1, 2 and 3 with the
    // kernel speeds 1, 2, 3 and 5.
    uint8_t speedCode;
    int busyPorts;          // ports 0..busyPorts-1 taken beforehand
    const char* port;       // expected port in the attach line
    const char* speed;      // expected kernel speed
};

class AttachLine : public ::testing::TestWithParam<AttachCase> {};

TEST_P(AttachLine, NamesAFreePortOfTheRightSpeedTheLocalAddressAndTheSpeed) {
    const AttachCase& c = GetParam();
    fakekernel::Options o;
    o.release = c.release;
    o.controllers = 2;
    Rig rig(o);
    for (int p = 0; p < c.busyPorts; ++p) rig.kernel.setPortBusy(p, true);
    ASSERT_TRUE(rig.start());
    auto peer = rig.bind(1, makeDevice(40, c.speedCode), 1);
    ASSERT_TRUE(peer);
    auto lines = rig.kernel.attachLines();
    ASSERT_EQ(lines.size(), 1u);
    auto f = fields(lines[0]);
    ASSERT_EQ(f.size(), 4u) << lines[0];
    EXPECT_EQ(f[0], c.port);
    EXPECT_EQ(f[2], "4");  // the first local address
    EXPECT_EQ(f[3], c.speed);
    // Rebuilding the line from its fields catches double blanks and a trailing line feed, which
    // fields() would have swallowed.
    EXPECT_EQ(lines[0], f[0] + " " + f[1] + " " + f[2] + " " + f[3]);  // single blanks, no line end
    EXPECT_EQ(rig.driver.getDevicesInUseCount(), 1);
    EXPECT_EQ(rig.driver.portOf(40, 1), std::stoi(c.port));
}

// From 4.13 on, the cases expect blocks of 16 ports per controller, high speed in the first 8 and
// SuperSpeed in the last 8. With ports 0 to 7 busy, a slower device skips 8 to 15 and gets 16;
// with 0 to 15 busy, a SuperSpeed one skips 16 to 23 and gets 24.
INSTANTIATE_TEST_SUITE_P(
    Layouts, AttachLine,
    ::testing::Values(AttachCase{"4.12.14", 2, 0, "0", "3"}, AttachCase{"4.12.14", 0, 3, "3", "1"},
                      AttachCase{"4.13.0", 2, 0, "0", "3"}, AttachCase{"4.13.0", 3, 0, "8", "5"},
                      AttachCase{"5.4.0", 1, 8, "16", "2"},   // first controller's hs ports full
                      AttachCase{"5.4.0", 3, 16, "24", "5"}));

TEST(Bind, NoFreePortLogsTheTextAndAsksTheHubToStop) {
    // Declared before the rig and so destroyed after it, which keeps it the log target while the
    // rig is torn down.
    qvtest::LogCapture log;
    fakekernel::Options o;
    o.release = "5.4.0";
    o.controllers = 2;
    Rig rig(o);
    // Ports 8 to 15 of each block of 16 stay free, so the refusal also shows that a SuperSpeed
    // port is not used as a fallback.
    for (int p = 0; p < rig.kernel.portCount(); ++p)
        if (p % 16 < 8) rig.kernel.setPortBusy(p, true);  // every hs port
    ASSERT_TRUE(rig.start());
    rig.hub.addDevice(2, makeDevice(9));
    rig.hub.toDriver(2, makeDevice(9)->bindAck());
    ASSERT_TRUE(qvtest::waitFor([&] { return !rig.events.stopRequests().empty(); }));
    auto stops = rig.events.stopRequests();
    EXPECT_EQ(stops[0].address, 9u);
    EXPECT_EQ(stops[0].connectionId, 2);
    EXPECT_TRUE(log.anyContains("There are no more free vhci_hcd ports, this device cant be attached!"));
    EXPECT_TRUE(rig.kernel.attachLines().empty());
    EXPECT_EQ(rig.driver.getDevicesInUseCount(), 0);
}

TEST(Bind, SuperSpeedOnAnOldKernelIsRefusedWithABoxAndAStopRequest) {
    fakekernel::Options o;
    o.release = "4.12.14";
    Rig rig(o);
    ASSERT_TRUE(rig.start());
    rig.hub.toDriver(1, makeDevice(5, 3)->bindAck());
    ASSERT_TRUE(qvtest::waitFor([&] { return !rig.events.messageBoxes().empty(); }));
    auto box = rig.events.messageBoxes()[0];
    EXPECT_EQ(box.style, 0x104);
    EXPECT_EQ(box.text, "\"Simulated Loopback\" is a USB 3.0 device, please plug it into a USB 2.0 hub or port "
                        "before using.\nOR use Linux kernel 4.13 or later");
    // Nothing waits for the stop request here, so the driver has to have queued it by the time the
    // box can be seen.
    ASSERT_EQ(rig.events.stopRequests().size(), 1u);
    EXPECT_EQ(rig.events.stopRequests()[0].address, 5u);
    EXPECT_TRUE(rig.kernel.attachLines().empty());
}

TEST(Bind, ASecondAcknowledgementForAnAttachedDeviceIsIgnored) {
    Rig rig;
    ASSERT_TRUE(rig.start());
    auto device = makeDevice(3);
    ASSERT_TRUE(rig.bind(1, device, 1));
    rig.hub.toDriver(1, device->bindAck());
    rig.hub.toDriver(1, makeDevice(4)->bindAck());  // a marker behind it
    // Acknowledgements of one hub are expected to be handled in order, so once device 4 counts as
    // in use the repeated one for device 3 has been dealt with. The two attach lines are then one
    // for each device.
    ASSERT_TRUE(qvtest::waitFor([&] { return rig.driver.getDevicesInUseCount() == 2; }));
    EXPECT_EQ(rig.kernel.attachLines().size(), 2u);
    EXPECT_TRUE(rig.events.stopRequests().empty());
}

TEST(Bind, AnAcknowledgementStillQueuedWhenItsHubClosesIsNotAttached) {
    Rig rig;
    ASSERT_TRUE(rig.start());
    // The close is reported before the acknowledgement is handed over, so the driver meets the
    // message when its hub is already gone.
    rig.driver.connectionStateChanged(6, ClientDriverCore::ConnectionStateClosed);
    rig.hub.toDriver(6, makeDevice(3)->bindAck());
    // The same device address is used on hub 7, so what keeps the first one out must be its
    // connection and not its address.
    ASSERT_TRUE(rig.bind(7, makeDevice(3), 1));  // a marker behind it, on another hub
    EXPECT_EQ(rig.kernel.attachLines().size(), 1u);
    EXPECT_EQ(rig.driver.portOf(3, 6), -1);
}

TEST(Bind, ATruncatedAcknowledgementIsRefusedWithoutReadingPastIt) {
    Rig rig;
    ASSERT_TRUE(rig.start());
    hubsim::SimMessage ack = makeDevice(3)->bindAck();
    ack.bytes.resize(40);
    ack.setPayloadLengthField(7);
    rig.hub.toDriver(1, ack);
    // The stop request is the sign that the short message has been handled; only after it does an
    // empty list of attach lines prove anything.
    ASSERT_TRUE(qvtest::waitFor([&] { return !rig.events.stopRequests().empty(); }));
    EXPECT_TRUE(rig.kernel.attachLines().empty());
}

TEST(Unbind, TheHubsUnbindAcknowledgementDetachesTheDevice) {
    Rig rig;
    ASSERT_TRUE(rig.start());
    auto device = makeDevice(12);
    auto peer = rig.bind(1, device, 1);
    ASSERT_TRUE(peer);
    // Read while the device is attached, because portOf gives -1 once it is gone.
    const int port = rig.driver.portOf(12, 1);
    rig.hub.toDriver(1, device->unbindAck());
    ASSERT_TRUE(qvtest::waitFor([&] { return rig.driver.getDevicesInUseCount() == 0; }));
    ASSERT_EQ(rig.kernel.detachLines(), std::vector<std::string>{std::to_string(port)});
    EXPECT_TRUE(peer->waitEnded());
    EXPECT_EQ(rig.driver.portOf(12, 1), -1);
}

TEST(HubLoss, EveryDeviceOfTheClosedHubIsDetachedAndOthersStay) {
    Rig rig;
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.bind(1, makeDevice(1), 1));
    ASSERT_TRUE(rig.bind(1, makeDevice(2), 2));
    // This device has the same address as the first one on hub 1, so the detach must match the
    // connection as well as the address.
    auto other = rig.bind(2, makeDevice(1), 3);
    ASSERT_TRUE(other);
    ConnectionEvent record;
    record.connectionId = 1;
    record.state = ClientDriverCore::ConnectionStateClosed;
    // The close takes the event route here: it is queued, and pump() then runs its handler on this
    // thread. Other tests call connectionStateChanged directly.
    postThreadEvent(ThreadEventId::ConnectionChanged, record);
    rig.events.pump();
    ASSERT_TRUE(qvtest::waitFor([&] { return rig.kernel.detachLines().size() == 2; }));
    ASSERT_TRUE(rig.kernel.waitForAttachments(1));
    EXPECT_EQ(rig.driver.getDevicesInUseCount(), 1);
    EXPECT_EQ(rig.kernel.attachments()[0].peer, other);
    // The closed hub's local addresses are free again.
    EXPECT_TRUE(qvtest::waitFor([&] {
        // Address 4 is the first one given out, here to device 1 of the closed hub. The test takes
        // 0 as the sign that it no longer maps to a device.
        uint32_t v = 4;
        return rig.driver.expandAddress(v) == 0;
    }));
}

TEST(HubLoss, ARecordOfAConnectedHubChangesNothing) {
    Rig rig;
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.bind(1, makeDevice(1), 1));
    ConnectionEvent record;
    record.connectionId = 1;
    record.state = 3;
    postThreadEvent(ThreadEventId::ConnectionChanged, record);
    rig.events.pump();
    EXPECT_EQ(rig.events.count(ThreadEventId::ConnectionChanged), 1);  // passed on
    rig.hub.toDriver(1, makeDevice(2)->bindAck());                     // a marker behind it
    // Two attachments mean that device 1 stayed and that hub 1 still takes new devices.
    ASSERT_TRUE(rig.kernel.waitForAttachments(2));
    EXPECT_TRUE(rig.kernel.detachLines().empty());
}

// The kernel's side of a device's connection ends without a detach from
// the bridge (another program wrote the detach line, or the kernel gave the
// device up): the bridge says so, forgets the port and asks the hub to stop
// using the device, and no other device is disturbed.
TEST(KernelSide, AConnectionTheKernelEndsIsLoggedAndTheDeviceStoppedAtItsHub) {
    qvtest::LogCapture log;
    Rig rig;
    ASSERT_TRUE(rig.start());
    auto device = makeDevice(12);
    auto peer = rig.bind(1, device, 1);
    auto other = rig.bind(2, makeDevice(13), 2);
    ASSERT_TRUE(peer && other);
    const int port = rig.driver.portOf(12, 1);
    // Written straight to the kernel's file, past the driver, so the driver learns of it only when
    // its connection ends. This is also the single detach line counted at the end.
    ASSERT_TRUE(rig.kernel.writeSysFile(rig.kernel.vhciDirectory() + "/detach", std::to_string(port)));

    ASSERT_TRUE(log.waitForLineContaining("device 12 of connection 1"));
    ASSERT_TRUE(qvtest::waitFor([&] { return !rig.events.stopRequests().empty(); }));
    const auto stops = rig.events.stopRequests();
    // Exactly one request: the end of one connection must not be reported twice.
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].address, 12u);
    EXPECT_EQ(stops[0].connectionId, 1);
    EXPECT_EQ(rig.driver.portOf(12, 1), -1);
    // The hub's answer to the stop writes no second detach for a port the
    // kernel has freed (and may give to another device).
    rig.hub.toDriver(1, device->unbindAck());
    ASSERT_TRUE(qvtest::waitFor([&] { return rig.driver.getDevicesInUseCount() == 1; }));
    EXPECT_EQ(rig.kernel.detachLines().size(), 1u);
    EXPECT_FALSE(log.anyContains("Failed to detach device from vhci_hcd"));
    // The other device is still served.
    EXPECT_FALSE(other->ended());
    usbippeer::Completion c;
    // The standard request for the 18-byte USB device descriptor. Its full answer shows that
    // device 13's connection still carries transfers both ways.
    const uint32_t seq = other->submit(usbippeer::Urb::controlIn({0x80, 6, 0, 1, 0, 0, 18, 0}, 18));
    ASSERT_TRUE(other->wait(seq, &c));
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.actualLength, 18u);
}

// When the bridge itself detaches a device (unbind, hub loss, stop) the end
// of the kernel's connection is expected: nothing is logged or asked.
TEST(KernelSide, TheBridgesOwnDetachesAreNotReportedAsTheKernelsClose) {
    enum class Way { Unbind, HubLoss, Stop };
    // Each way gets a new rig and log, so nothing left from one can hide or cause a failure in the
    // next.
    for (Way way : {Way::Unbind, Way::HubLoss, Way::Stop}) {
        SCOPED_TRACE(static_cast<int>(way));
        qvtest::LogCapture log;
        Rig rig;
        ASSERT_TRUE(rig.start());
        auto device = makeDevice(12);
        auto peer = rig.bind(1, device, 1);
        ASSERT_TRUE(peer);
        if (way == Way::Unbind) rig.hub.toDriver(1, device->unbindAck());
        if (way == Way::HubLoss) rig.driver.connectionStateChanged(1, ClientDriverCore::ConnectionStateClosed);
        if (way == Way::Stop) rig.driver.stop();
        ASSERT_TRUE(peer->waitEnded());
        ASSERT_TRUE(qvtest::waitFor([&] { return rig.driver.getDevicesInUseCount() == 0; }));
        // With no receive thread left, no late report can follow, so the two checks for absence
        // are final. For Way::Stop this is the second call, so stop() must bear being repeated.
        rig.driver.stop();  // every receive thread has ended
        EXPECT_TRUE(rig.events.stopRequests().empty());
        EXPECT_FALSE(log.anyContains("device 12 of connection 1"));
    }
}

TEST(Stop, DetachesEveryDeviceBeforeTheThreadsEnd) {
    Rig rig;
    ASSERT_TRUE(rig.start());
    std::vector<std::shared_ptr<usbippeer::UsbipPeer>> peers;
    // The loop variable serves as both the device address and the running number of attachments
    // that bind is given.
    for (uint32_t a = 1; a <= 3; ++a) peers.push_back(rig.bind(1, makeDevice(a), a));
    for (auto& p : peers) ASSERT_TRUE(p);
    rig.driver.stop();
    // Checked without waiting: stop() must have written all the detach lines by the time it
    // returns.
    EXPECT_EQ(rig.kernel.detachLines().size(), 3u);
    EXPECT_EQ(rig.driver.getDevicesInUseCount(), 0);
    for (auto& p : peers) EXPECT_TRUE(p->waitEnded());
}

TEST(Stop, DoesNotWaitForAConnectionTheKernelKeptOpen) {
    Rig rig;
    ASSERT_TRUE(rig.start());
    auto peer = rig.bind(1, makeDevice(1), 1);
    ASSERT_TRUE(peer);
    // The detach fails and the kernel keeps its end of the connection open.
    qvtest::LogCapture log;
    // Set only after the bind, so that the device is properly attached and just the detach goes
    // wrong.
    rig.kernel.setDetachFails(true);
    rig.driver.stop();  // returns: the connection is shut down from this side
    EXPECT_TRUE(log.anyContains("Failed to detach device from vhci_hcd"));
    EXPECT_TRUE(peer->waitEnded());
}

TEST(Listener, RefusesConnectionsFromOtherProcesses) {
    Rig rig;
    rig.driver.setListenerName("usbip_refuse_" + std::to_string(::getpid()));
    ASSERT_TRUE(rig.start());
    // Built before the fork, since getpid() in the child would give another number and so another
    // name.
    const std::string name = "usbip_refuse_" + std::to_string(::getpid());
    pid_t child = ::fork();
    // The child leaves through _exit on each path, so it never runs the parent's remaining tests
    // or exit handlers. Its alarm ends it if the listener neither refuses nor closes.
    if (child == 0) {
        ::alarm(10);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, name.data(), name.size());
        // A leading zero byte puts the name in Linux's abstract socket namespace, and here it
        // replaces the first letter: "usbip_..." becomes a zero byte and "sbip_...". In that
        // namespace every byte within the length counts, so the length passed to connect must stop
        // at the end of the name.
        a.sun_path[0] = '\0';
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), socklen_t(offsetof(sockaddr_un, sun_path) + name.size())))
            ::_exit(2);
        // Exit codes tell the outcomes apart: 0 when the listener closed the connection, 1 when
        // data came or recv failed, 2 when connect itself failed.
        char c;
        ::_exit(::recv(fd, &c, 1, 0) == 0 ? 0 : 1);  // closed by the listener
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by its alarm died of a signal, so it fails here rather than at the exit code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Start, FailsWhenTheListenerNameIsTaken) {
    qvtest::LogCapture log;
    Rig a, b;
    // The process id keeps the name apart from other test programs running at the same time, so
    // the clash can only come from the other rig.
    b.driver.setListenerName("usbip_taken_" + std::to_string(::getpid()));
    a.driver.setListenerName("usbip_taken_" + std::to_string(::getpid()));
    ASSERT_TRUE(a.start());
    EXPECT_FALSE(b.start());
    EXPECT_TRUE(log.anyContains("bind unix domain socket server, error"));
}

TEST(Start, ReadsTheKernelVersion) {
    fakekernel::Options o;
    // A distribution's release string: the patch level and the suffix after it must not disturb
    // the 6 and the 1.
    o.release = "6.1.0-18-amd64";
    Rig rig(o);
    ASSERT_TRUE(rig.start());
    EXPECT_EQ(rig.driver.getKernelMajor(), 6);
    EXPECT_EQ(rig.driver.getKernelMinor(), 1);
}

}  // namespace
