// Using a device end to end: the client core's device logic over the real
// connection manager, connection and protocol handler, a hub simulator
// sharing devices, and the real LinuxClientDriver over the fake kernel.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <thread>

#include "tests/core/DeviceUseTestRig.h"
#include "tests/hub/HubSessionRig.h"
#include "core/payloads/AddressConnIdStringPayload.h"
#include "core/events/BindAckEvent.h"
#include "core/events/EventBindings.h"
#include "tools/fakekernel/FakeKernel.h"
#include "usb/HubLink.h"
#include "usb/LinuxClientDriver.h"
#include "tests/support/LogCapture.h"
#include "core/events/MessageBoxEvent.h"
#include "core/sys/Platform.h"
#include "core/payloads/QualifiedAddressPayload.h"
#include "core/payloads/RequestDevicePasswordPayload.h"
#include "tools/usbippeer/UsbipPeer.h"

namespace {

using usbippeer::Completion;
using usbippeer::Urb;
using Id = ThreadEventId;

// Drives a whole client against a simulated hub and a fake kernel, and checks what the user, the
// hub and the kernel each see when a device is used, refused, freed, protected by a password or
// used by rule. A test puts a device on the simulated hub, posts the same thread events the
// program's user interface would post, and pumps the rig until the result shows. Requests go from
// the device service through the connection manager to the hub; acknowledgements come back and
// lead the driver to attach the device in the fake kernel. The fixture owns all these parts, and
// the rig's event loop is what moves them on, so a result has to be waited for by pumping. The
// current connection id is shared state: it has to be renewed when the hub comes back on a new
// connection.
const std::array<uint8_t, 8> kGetDeviceDescriptor{0x80, 6, 0, 1, 0, 0, 18, 0};

class DeviceUseEndToEnd : public ::testing::Test {
protected:
    // The order matters: the fake platform is installed before the driver is made, and the driver
    // and event handlers are in place before the hub connects, so the first events of the
    // connection already find their receivers.
    void SetUp() override {
        kernel = std::make_unique<fakekernel::FakeKernel>(dir.path());
        setPlatform(&kernel->platform());
        driver = std::make_unique<LinuxClientDriver>(&s.rig.app, 0, &s.rig);
        // The process id keeps parallel test processes apart, and the counter keeps the tests
        // within one process apart, so no two drivers share a listener name.
        driver->setListenerName("usbip_use_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
        HubLink link;
        auto* rig = &s.rig;
        // The link looks the manager up through the rig at each call instead of keeping a pointer
        // to it. With no manager the call returns false, so the link can be set before the
        // connection exists.
        link.queueToConnection = [rig](uint16_t connectionId, uint8_t* message) {
            return rig->manager && rig->manager->sendToConnection(connectionId, message);
        };
        link.hubVersion = [rig](uint16_t connectionId, HubVersion* version) {
            return rig->manager && rig->manager->getConnectionVersion(connectionId, &version->major, &version->minor,
                                                                      &version->revision);
        };
        driver->setHubLink(std::move(link));
        ASSERT_TRUE(driver->start());
        s.rig.driverRef = driver.get();
        host.driver = true;
        host.keyFile = wxString::FromUTF8((dir.path() + "/pw.key").c_str());
        devices = std::make_unique<DeviceUseService>(s.rig.app, host, &s.rig);
        devices->bindHandlers();
        commands = std::make_unique<ClientCommands>(s.rig.app, host, *devices, &s.rig);
        commands->bindHandlers();
        s.rig.app.set("/General/AutoRefreshLookupPeriod", "1");
        for (Id id : {Id::RequestDevicePassword, Id::UseDeviceWithPassword})
            bindings_.add(id, &DeviceUseEndToEnd::record);
        ASSERT_TRUE(s.connect()) << "the hub was not connected";
    }

    // Takes things down in order of dependence: the manager ends while the driver still exists,
    // the rig's pointer is cleared before the driver goes, the commands go before the device
    // service they refer to, and the platform is unset before the kernel that owns it.
    void TearDown() override {
        bindings_.clear();
        s.sharing.stop();
        if (s.rig.manager) {
            // An expectation rather than an assertion, because an assertion would return here and
            // leave the driver and the platform in place for the next test.
            EXPECT_TRUE(s.rig.shutdown());
        }
        driver->stop();
        s.rig.driverRef = nullptr;
        commands.reset();
        devices.reset();
        driver.reset();
        setPlatform(nullptr);
        kernel.reset();
    }

    // Only counts: Skip lets the event go on to other handlers, so recording does not take the
    // request away from them. An id not seen yet reads as 0 from the map.
    void record(wxThreadEvent& event) {
        event.Skip();
        ++requests[event.GetId()];
    }

    hubsim::SimSharing::Device device(uint32_t address) {
        hubsim::SimSharing::Device d;
        d.record.address = address;
        d.record.product = "Stick " + std::to_string(address);
        return d;
    }

    // The event count is taken before the device is added, so the wait needs a new event and is
    // not satisfied by one from an earlier device. A failed assertion in here ends only this
    // helper, not the calling test.
    void addDevice(const hubsim::SimSharing::Device& d) {
        const size_t before = s.eventsWithId(toInt(Id::DeviceChanged)).size();
        s.sharing.addDevice(d);
        ASSERT_TRUE(s.waitForEvents(Id::DeviceChanged, before + 1));
    }

    // Asks about the current connection: after the hub has come back under a new id, the same
    // address gives a different key.
    bool attached(uint32_t address) {
        return driver->isDeviceInUse(deviceKey(s.connectionId, address));
    }

    // One pump delivers the event to its handlers, but answers from the hub arrive later and still
    // have to be waited for.
    void post(ThreadEventId id, const QualifiedAddressPayload& p) {
        postThreadEvent(id, p);
        s.rig.pump();
    }

    std::string file(const std::string& name) { return dir.path() + "/" + name; }

    static inline int counter = 0;
    qvtest::LogCapture log;
    qvtest::TempDir dir;
    // Members are built in the order they are declared, and host and bindings_ take references
    // into this rig, so it has to stay above them.
    qvtest::HubSessionRig s;
    std::unique_ptr<fakekernel::FakeKernel> kernel;
    std::unique_ptr<LinuxClientDriver> driver;
    qvtest::FakeDeviceHost host{s.rig.app};
    std::unique_ptr<DeviceUseService> devices;
    std::unique_ptr<ClientCommands> commands;
    std::map<int, int> requests;
    EventBindings<DeviceUseEndToEnd> bindings_{this, &s.rig};
};

TEST_F(DeviceUseEndToEnd, UseAttachesAnswersThroughTheHubAndStopDetachesWithHooks) {
    addDevice(device(7));
    EXPECT_EQ(devices->listServersAndDevices(),
              "hubsim (hubsim-host:" + std::to_string(s.hub.port()) + ") \n   --> Stick 7 (hubsim-host.7) \n");
    const uint16_t id = s.connectionId;
    // The first hook is chosen by vendor and product, the other two by the server's serial. The
    // files written below show the placeholders filled in, for example 1209, 0001, 7 and SIM-0001.
    postThreadEvent(Id::CustomEvent,
                    AddressConnIdStringPayload(7, id, "onClientBeforeBind.$VENDOR_ID$.$PRODUCT_ID$=echo before "
                                                      "$VENDOR_ID$ $PRODUCT_ID$ $ADDRESS$ $SERVER_SERIAL$ > " +
                                                          file("before")));
    postThreadEvent(Id::CustomEvent, AddressConnIdStringPayload(7, id, "onClientAfterBind.$SERVER_SERIAL$=echo after "
                                                                       "$ADDRESS$ > " + file("after")));
    postThreadEvent(Id::CustomEvent, AddressConnIdStringPayload(7, id, "onClientAfterUnbind.$SERVER_SERIAL$=echo "
                                                                       "gone > " + file("gone")));
    s.rig.pump();

    post(Id::UseDevice, QualifiedAddressPayload(7, id));
    ASSERT_TRUE(s.rig.pumpUntil([&] { return kernel->attachments().size() == 1 && attached(7); }))
        << "the device was not attached\n" << log.all();
    // Read without waiting on purpose: the hook has to be finished by the time the device is
    // attached. The hook that runs afterwards gets a wait instead.
    EXPECT_EQ(qvtest::readFile(file("before")), "before 1209 0001 7 SIM-0001\n");
    ASSERT_TRUE(s.rig.pumpUntil([&] { return qvtest::readFile(file("after")) == "after 7\n"; }));
    ASSERT_TRUE(s.rig.pumpUntil([&] { return devices->listServersAndDevices().Contains("(In-use by you)"); }));
    EXPECT_NE(devices->describeDevice(7, id).Find("IN USE BY: YOU\n"), wxNOT_FOUND);

    auto peer = kernel->attachments()[0].peer;
    Completion c;
    // The setup packet ends with its length, low byte first: 18, 0 asks for 18 bytes, which
    // matches both the buffer offered here and the length expected back.
    const uint32_t seq = peer->submit(Urb::controlIn(kGetDeviceDescriptor, 18));
    ASSERT_TRUE(peer->wait(seq, &c));
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.actualLength, 18u);

    post(Id::StopUsingDevice, QualifiedAddressPayload(7, id));
    ASSERT_TRUE(s.rig.pumpUntil([&] { return kernel->detachLines().size() == 1 && !attached(7); }))
        << "the device was not detached";
    ASSERT_TRUE(s.rig.pumpUntil([&] { return qvtest::readFile(file("gone")) == "gone\n"; }));
    EXPECT_TRUE(peer->waitEnded());
    EXPECT_TRUE(s.rig.pumpUntil([&] { return !devices->listServersAndDevices().Contains("In-use"); }));
}

TEST_F(DeviceUseEndToEnd, TheHubsDeviceListFollowsEachRecord) {
    const wxString hubLine = wxString::Format("hubsim (hubsim-host:%d) \n", s.hub.port());
    addDevice(device(61));
    addDevice(device(62));
    // The device added second is listed first, and the rename below changes the name but not this
    // order.
    EXPECT_EQ(devices->listServersAndDevices(),
              hubLine + "   --> Stick 62 (hubsim-host.62) \n   --> Stick 61 (hubsim-host.61) \n");
    // A rename travels to the hub, whose new record carries the nickname.
    postThreadEvent(Id::RenameDevice, AddressConnIdStringPayload(61, s.connectionId, wxString::FromUTF8("Мой")));
    ASSERT_TRUE(s.rig.pumpUntil([&] { return devices->listServersAndDevices().Contains(wxString::FromUTF8("Мой")); }));
    EXPECT_EQ(devices->listServersAndDevices(),
              hubLine + wxString::FromUTF8("   --> Stick 62 (hubsim-host.62) \n   --> Мой (hubsim-host.61) \n"));
    s.sharing.removeDevice(62);
    ASSERT_TRUE(s.rig.pumpUntil([&] { return !devices->listServersAndDevices().Contains("Stick 62"); }));
    EXPECT_EQ(devices->describeDevice(62, s.connectionId), "");
    EXPECT_NE(devices->buildClientStateXml().Find("address=\"61\""), wxNOT_FOUND);
}

TEST_F(DeviceUseEndToEnd, EachFailingBindStatusGivesItsAnswer) {
    // An empty box text means that the message box is not checked, not that none may appear. The
    // number of password requests is checked in every case, including 0.
    const struct {
        int32_t hubStatus;
        const char* box;
        int passwordRequests;
    } cases[] = {{-1, "There was a error using this device.\n", 0},
                 {5, "You are not authorized to access this device.", 0},
                 {-7, "", 1},
                 {-8, "", 1}};
    // Raised before use, so the cases run on addresses 11 to 14 and none inherits state from the
    // one before.
    uint32_t address = 10;
    for (const auto& c : cases) {
        hubsim::SimSharing::Device d = device(++address);
        d.bindStatus = c.hubStatus;
        addDevice(d);
        requests.clear();
        // Events pile up over the cases, so each wait is for one more than the count taken before
        // the request.
        const size_t boxes = s.eventsWithId(toInt(Id::DisplayCoalescableMessageBox)).size();
        const size_t acks = s.eventsWithId(toInt(Id::BindAck)).size();
        post(Id::UseDevice, QualifiedAddressPayload(address, s.connectionId));
        ASSERT_TRUE(s.waitForEvents(Id::BindAck, acks + 1)) << c.hubStatus;
        s.rig.pump();
        if (*c.box) {
            ASSERT_TRUE(s.waitForEvents(Id::DisplayCoalescableMessageBox, boxes + 1)) << c.hubStatus;
            EXPECT_EQ(s.lastPayload<MessageBoxEvent>(Id::DisplayCoalescableMessageBox).text, c.box);
        }
        EXPECT_EQ(requests[toInt(Id::RequestDevicePassword)], c.passwordRequests) << c.hubStatus;
        EXPECT_FALSE(attached(address));
    }
    EXPECT_TRUE(kernel->attachments().empty());
}

// Status -6 leaves the request pending. No second use is posted: the hub's new record alone has to
// make the client try again.
TEST_F(DeviceUseEndToEnd, DeferredBindIsTakenUpWhenTheHubFreesTheDevice) {
    hubsim::SimSharing::Device d = device(21);
    d.bindStatus = -6;
    addDevice(d);
    post(Id::UseDevice, QualifiedAddressPayload(21, s.connectionId));
    ASSERT_TRUE(s.waitForEvents(Id::PendingBindDevice, 1));
    s.rig.pump();
    // The status changes before the record goes out, otherwise the renewed attempt could be
    // answered with -6 again.
    s.sharing.setBindStatus(21, 1);
    s.sharing.sendRecord(21);
    ASSERT_TRUE(s.rig.pumpUntil([&] { return attached(21); })) << log.all();
}

TEST_F(DeviceUseEndToEnd, PasswordIsAskedSavedUsedAndARefusedOneIsNotRepeated) {
    hubsim::SimSharing::Device d = device(31);
    d.password = "open sesame";
    addDevice(d);
    const uint16_t id = s.connectionId;
    post(Id::UseDevice, QualifiedAddressPayload(31, id));
    ASSERT_TRUE(s.rig.pumpUntil([&] { return requests[toInt(Id::RequestDevicePassword)] == 1; }));
    // The desktop's answer with saving ticked.
    postThreadEvent(Id::SaveDevicePassword, AddressConnIdStringPayload(31, id, "open sesame"));
    postThreadEvent(Id::UseDeviceWithPassword, AddressConnIdStringPayload(31, id, "open sesame"));
    ASSERT_TRUE(s.rig.pumpUntil([&] { return attached(31); })) << log.all();
    const wxString store = s.rig.app.get("/General/PresavedPasswords");
    // The entry is named by server serial and device address, not by connection id, so it still
    // fits after a reconnect.
    EXPECT_TRUE(store.StartsWith("SIM-0001.31,qvp1:")) << store;

    post(Id::StopUsingDevice, QualifiedAddressPayload(31, id));
    // Waits for both sides: the client may have detached while the hub still counts the device as
    // in use, and the next request would then meet a busy device.
    ASSERT_TRUE(s.rig.pumpUntil([&] { return !attached(31) && !s.sharing.inUse(31); }));
    // Next time the saved password is sent by itself.
    post(Id::UseDevice, QualifiedAddressPayload(31, id));
    ASSERT_TRUE(s.rig.pumpUntil([&] { return attached(31); })) << log.all();
    EXPECT_EQ(requests[toInt(Id::RequestDevicePassword)], 1);
    EXPECT_TRUE(log.anyContains("Sending presaved password for device 31 on connection"));

    post(Id::StopUsingDevice, QualifiedAddressPayload(31, id));
    ASSERT_TRUE(s.rig.pumpUntil([&] { return !attached(31) && !s.sharing.inUse(31); }));
    // The hub's password changed: the saved one is refused once, then the user is asked.
    s.sharing.setPassword(31, "changed");
    const size_t sent = s.sharing.count(hubsim::TypeUseDeviceWithPassword);
    post(Id::UseDevice, QualifiedAddressPayload(31, id));
    ASSERT_TRUE(s.rig.pumpUntil([&] { return requests[toInt(Id::RequestDevicePassword)] == 2; }));
    // The condition is never true, so this simply pumps for half a second, giving a wrongly
    // repeated password time to reach the hub before the count is checked.
    s.rig.pumpUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(s.sharing.count(hubsim::TypeUseDeviceWithPassword), sent + 1);
    for (const std::string& line : log.texts()) EXPECT_EQ(line.find("open sesame"), std::string::npos) << line;
}

// One auto-use rule; device 41 (product 1, vendor 0x1209 = 4617) and
// device 42 (product 2) are on the hub, and the rule names which it uses.
struct RuleCase {
    // The setting that switches the rule on when it holds "1".
    const char* key;
    // Whether the rule covers device 42 as well as device 41.
    bool usesOther;
};

class AutoUseEndToEnd : public DeviceUseEndToEnd, public ::testing::WithParamInterface<RuleCase> {
protected:
    // The hub goes away and comes back on the manual list's next refresh
    // (the main thread runs it, so it is pumped while the simulator waits).
    void loseAndRegainTheHub() {
        // Kept because the rig's records still hold the lost connection's connected state; the
        // search below has to skip that id to find the new one.
        const uint16_t lostId = s.connectionId;
        s.hub.closeAbruptly();
        ASSERT_TRUE(s.rig.pumpUntil([&] { return s.rig.sawState(lostId, ConnectionStateValue::Closed); }));
        s.sharing.releaseAll();
        // Holds -1 while waiting, 0 after a failed accept and 1 after a good one. It is atomic
        // because the acceptor thread writes it while this thread polls it.
        std::atomic<int> accepted{-1};
        std::thread acceptor([&] { accepted = s.hub.acceptClient(std::chrono::seconds(20)) ? 1 : 0; });
        // Five seconds longer than the acceptor's own limit, so the acceptor gives up first and
        // the join does not hang.
        s.rig.pumpUntil([&] { return accepted.load() >= 0; }, std::chrono::seconds(25));
        // Joined before the assertion, which may return: destroying a thread that is still
        // joinable would end the process.
        acceptor.join();
        ASSERT_EQ(accepted.load(), 1) << s.hub.lastError() << log.all();
        ASSERT_TRUE(s.rig.pumpUntil([&] {
            for (const auto& r : s.rig.records())
                if (r.connectionId != lostId &&
                    r.state == (ConnectionStateValue::Connected | ConnectionStateValue::HelloReceived)) {
                    s.connectionId = r.connectionId;
                    return true;
                }
            return false;
        }));
        s.sharing.sendRecord(41);
        s.sharing.sendRecord(42);
    }
};

TEST_P(AutoUseEndToEnd, RuleUsesItsDevicesAfterTheDelayAgainAfterAHubLossAndNotOnceTurnedOff) {
    const RuleCase rule = GetParam();
    s.rig.app.set("/General/AutoUseDelaySec", "1");
    s.rig.app.set(rule.key, "1");
    hubsim::SimSharing::Device other = device(42);
    other.record.idProduct = 2;
    addDevice(device(41));
    addDevice(other);
    // Looked at straight after adding, inside the one-second delay set above.
    EXPECT_FALSE(attached(41)) << "used before its delay";
    // Device 42 is waited for only when the rule covers it: "/AutoShare/All" needs both attached,
    // "/AutoShare/SIM-0001.41" only device 41.
    ASSERT_TRUE(s.rig.pumpUntil([&] { return attached(41) && (!rule.usesOther || attached(42)); }))
        << log.all();
    // A little more pumping, so that a use of device 42 by a rule that does not cover it would
    // show up.
    s.rig.pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(attached(42), rule.usesOther);

    loseAndRegainTheHub();
    ASSERT_TRUE(s.rig.pumpUntil([&] { return attached(41) && (!rule.usesOther || attached(42)); }))
        << log.all();

    // Stopping a device switches its rules off: freed again, it stays free.
    post(Id::StopUsingDevice, QualifiedAddressPayload(41, s.connectionId));
    ASSERT_TRUE(s.rig.pumpUntil([&] { return !attached(41) && !s.sharing.inUse(41); }));
    // Holds for the wide rules too: stopping device 41 alone switches off even "/AutoShare/All".
    EXPECT_EQ(s.rig.app.get(rule.key), "0");
    const size_t uses = s.sharing.count(hubsim::TypeUseDevice);
    s.sharing.sendRecord(41);
    // Longer than the one-second delay, so a rule still switched on would have acted by now. The
    // unchanged count shows that not even a request was sent.
    s.rig.pumpUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_FALSE(attached(41));
    EXPECT_EQ(s.sharing.count(hubsim::TypeUseDevice), uses);
}

INSTANTIATE_TEST_SUITE_P(EveryRuleKind, AutoUseEndToEnd,
                         ::testing::Values(RuleCase{"/AutoShare/All", true}, RuleCase{"/AutoShare/SIM-0001", true},
                                           RuleCase{"/AutoShare/SIM-0001.1.4617.41", false},
                                           RuleCase{"/AutoShare/SIM-0001.1.4617", false},
                                           RuleCase{"/AutoShare/SIM-0001.41", false}),
                         [](const ::testing::TestParamInfo<RuleCase>& info) {
                             // The key's words and digits, as a test name.
                             std::string name;
                             // sizeof counts the closing null, so taking 1 off skips exactly the
                             // 11 characters of the prefix. "SIM-0001.41" becomes "SIM_0001_41",
                             // since test names may hold only letters, digits and underscores.
                             for (const char* p = info.param.key + sizeof "/AutoShare/" - 1; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST_F(DeviceUseEndToEnd, BindAcknowledgementsCutShortOrWithLengthsPastTheMessageLeaveTheClientWorking) {
    addDevice(device(51));
    addDevice(device(52));
    const uint16_t id = s.connectionId;
    // Status 1 and the speed, then only part of the device descriptor.
    hubsim::SimDevice::Options o;
    o.address = 51;
    std::vector<uint8_t> payload = hubsim::SimDevice(o).bindAck(1).payload();
    // Five bytes come before the 18-byte device descriptor, so a cut at 12 leaves 7 bytes of it.
    payload.resize(12);
    ASSERT_TRUE(s.hub.sendMessage(hubsim::TypeBindAck, payload, 51));
    ASSERT_TRUE(s.rig.pumpUntil([&] { return log.anyContains("Bind acknowledgement for device 51 is too short"); }))
        << log.all();
    // A configuration whose total length runs far past the descriptors.
    o.address = 52;
    std::vector<uint8_t> lying = hubsim::SimDevice(o).bindAck(1).payload();
    // The configuration descriptor starts at offset 5 + 18 = 23, and its total length is in its
    // bytes 2 and 3, low byte first. Both set to 0xff claim 65535 bytes.
    lying[5 + 18 + 2] = 0xff;
    lying[5 + 18 + 3] = 0xff;
    ASSERT_TRUE(s.hub.sendMessage(hubsim::TypeBindAck, lying, 52));
    ASSERT_TRUE(s.rig.pumpUntil([&] { return attached(52); })) << log.all();
    auto peer = kernel->attachments().back().peer;
    Completion c;
    // Every request still gets its answer, as the kernel expects.
    const uint32_t seq = peer->submit(Urb::bulkIn(6, 64));
    // Only the arrival of an answer and the peer's list of violations are checked; the
    // completion's status is left open.
    ASSERT_TRUE(peer->wait(seq, &c));
    EXPECT_TRUE(peer->violations().empty()) << peer->violations()[0];

    // The connection and the client go on: an ordinary use still works.
    addDevice(device(53));
    post(Id::UseDevice, QualifiedAddressPayload(53, id));
    ASSERT_TRUE(s.rig.pumpUntil([&] { return attached(53); })) << log.all();
    // The last use went out under the id taken at the start, so this is still the first connection
    // and not a replacement.
    EXPECT_EQ(s.rig.manager->getConnectionCount(), 1);
}

}  // namespace
