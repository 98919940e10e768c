// The whole chain in one process: a hub simulator with a simulated device
// behind it on loopback, the real connection manager (manual hub list)
// with its connections and protocol handlers, and the USB bridge linked to
// the manager as the program links them, over the fake kernel.  Requests
// from the kernel's USB/IP peer travel the real hub connection both ways.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/hub/ManagerRig.h"
#include "core/events/ConnectionStateValue.h"
#include "tools/fakekernel/FakeKernel.h"
#include "usb/HubLink.h"
#include "tools/hubsim/HubSim.h"
#include "usb/LinuxClientDriver.h"
#include "core/sys/Platform.h"
#include "tools/hubsim/SimDevice.h"
#include "tools/usbippeer/UsbipPeer.h"
#include "tests/usb/ManagerHubLink.h"

namespace {

using usbippeer::Completion;
using usbippeer::Urb;

constexpr uint32_t kDeviceAddress = 7;
const std::array<uint8_t, 8> kGetDeviceDescriptor{0x80, 6, 0, 1, 0, 0, 18, 0};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(hub.listen(), 0) << hub.lastError();
        hub.setAutoHello(hubsim::ServerHelloSpec{});
        hubsim::SimDevice::Options o;
        o.address = kDeviceAddress;
        device = std::make_shared<hubsim::SimDevice>(o);

        kernel = std::make_unique<fakekernel::FakeKernel>(dir.path());
        setPlatform(&kernel->platform());
        // The driver's thread events go to the rig, which the test pumps.
        driver = std::make_unique<LinuxClientDriver>(&rig.app, 0, &rig);
        driver->setListenerName("usbip_e2e_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
        driver->setHubLink(hubLinkThrough(&managerPtr));
        ASSERT_TRUE(driver->start());
        rig.driverRef = driver.get();

        rig.app.set("/Settings/ManualHubs", wxString::Format("127.0.0.1:%d", hub.port()));
        managerPtr = &rig.create();
        ASSERT_TRUE(rig.waitForCount(1)) << "the manual hub was not taken";
        ASSERT_TRUE(hub.acceptClient()) << hub.lastError();
        ASSERT_TRUE(rig.pumpUntil([&] {
            for (const auto& r : rig.records())
                if (r.state == (ConnectionStateValue::Connected | ConnectionStateValue::HelloReceived)) {
                    connectionId = r.connectionId;
                    return true;
                }
            return false;
        })) << "the hub's hello was not taken";
        serving = std::thread([this] { serveDevice(); });
    }

    void TearDown() override {
        stopServing = true;
        if (serving.joinable()) serving.join();
        if (rig.manager) {
            EXPECT_TRUE(rig.shutdown());
        }
        managerPtr = nullptr;
        if (driver) driver->stop();
        rig.driverRef = nullptr;
        driver.reset();
        setPlatform(nullptr);
        kernel.reset();
    }

    // The hub's side of the device: every device request the client sent
    // is answered by the simulated device, as the relay benchmark does.
    void serveDevice() {
        while (!stopServing.load()) {
            auto frame = hub.waitForFrame(std::chrono::milliseconds(50));
            if (!frame) continue;
            const hubsim::SimMessage& m = frame->message;
            if (m.argument() != kDeviceAddress || !hubsim::isDeviceTraffic(m.type())) continue;
            for (const hubsim::SimMessage& reply : device->handle(m)) hub.sendMessage(reply);
        }
    }

    // Sends the device's bind acknowledgement over the hub connection and
    // waits for the kernel to see it attached; the kernel's peer.
    std::shared_ptr<usbippeer::UsbipPeer> attach() {
        if (!hub.sendMessage(device->bindAck())) return nullptr;
        const uint64_t key = deviceKey(connectionId, kDeviceAddress);
        if (!rig.pumpUntil([&] { return kernel->attachments().size() == 1 && driver->isDeviceInUse(key); }))
            return nullptr;
        return kernel->attachments()[0].peer;
    }

    Completion run(usbippeer::UsbipPeer& peer, const Urb& urb) {
        Completion c;
        const uint32_t seq = peer.submit(urb);
        EXPECT_NE(seq, 0u);
        EXPECT_TRUE(peer.wait(seq, &c)) << "no completion for request " << seq;
        return c;
    }

    static inline int counter = 0;
    hubsim::HubSim hub;
    std::shared_ptr<hubsim::SimDevice> device;
    qvtest::TempDir dir;
    qvtest::ManagerRig rig;
    ConnectionManager* managerPtr = nullptr;
    std::unique_ptr<fakekernel::FakeKernel> kernel;
    std::unique_ptr<LinuxClientDriver> driver;
    uint16_t connectionId = 0;
    std::thread serving;
    std::atomic<bool> stopServing{false};
};

TEST_F(EndToEnd, BindAttachesAndRequestsAreAnsweredThroughTheHubConnection) {
    // A refusal from the hub (status -1) ahead of the good acknowledgement
    // never reaches the driver: only the good one is attached.
    hubsim::SimDevice::Options refusedOptions;
    refusedOptions.address = kDeviceAddress + 1;
    ASSERT_TRUE(hub.sendMessage(hubsim::SimDevice(refusedOptions).bindAck(-1)));
    auto peer = attach();
    ASSERT_TRUE(peer) << "the bind acknowledgement did not attach the device";
    ASSERT_EQ(kernel->attachLines().size(), 1u);
    EXPECT_EQ(peer->devid(), driver->compressAddress(kDeviceAddress, connectionId));

    Completion d = run(*peer, Urb::controlIn(kGetDeviceDescriptor, 18));
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.actualLength, 18u);
    EXPECT_EQ(d.data, device->deviceDescriptor());
    EXPECT_GE(device->handledCount(hubsim::TypeCtrlTransfer), 1u);

    std::vector<uint8_t> data(64 * 1024);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + (i >> 9));
    Completion out = run(*peer, Urb::bulkOut(1, data));
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.actualLength, data.size());
    Completion in = run(*peer, Urb::bulkIn(2, uint32_t(data.size())));
    EXPECT_EQ(in.status, 0);
    ASSERT_EQ(in.actualLength, data.size());
    EXPECT_TRUE(in.data == data);
    EXPECT_TRUE(peer->violations().empty()) << peer->violations()[0];
}

TEST_F(EndToEnd, LosingTheHubClosesTheConnectionAndDetachesItsDevice) {
    auto peer = attach();
    ASSERT_TRUE(peer);
    stopServing = true;
    serving.join();
    // A reset without any goodbye, and no listener left to come back to.
    hub.closeAbruptly();
    hub.stop();
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.sawState(connectionId, ConnectionStateValue::Closed); },
                              std::chrono::seconds(20)))
        << "no closing record for connection " << connectionId;
    ASSERT_TRUE(rig.pumpUntil([&] { return kernel->detachLines().size() == 1; }, std::chrono::seconds(20)))
        << "the device of the lost hub was not detached";
    EXPECT_TRUE(rig.pumpUntil([&] { return driver->getDevicesInUseCount() == 0; }));
    EXPECT_TRUE(rig.waitForCount(0));
    EXPECT_TRUE(peer->waitEnded());
}

TEST_F(EndToEnd, StoppingTheDriverDetachesThenTheManagerEndsEveryConnection) {
    auto peer = attach();
    ASSERT_TRUE(peer);
    // The main thread is inside the driver's stop: nothing is pumped meanwhile.
    EXPECT_TRUE(stopDriverWithoutPumping(*driver)) << "the driver's stop did not return";
    EXPECT_EQ(kernel->detachLines().size(), 1u);
    EXPECT_EQ(driver->getDevicesInUseCount(), 0);
    EXPECT_TRUE(peer->waitEnded());

    stopServing = true;
    serving.join();
    ASSERT_TRUE(rig.shutdown());
    EXPECT_TRUE(rig.sawState(connectionId, ConnectionStateValue::Closed));
    EXPECT_TRUE(hub.waitForStreamEnd());
}

// Faults beside a used device.  The ping time-out is short here, so a hub
// that stops answering is given up within a few seconds.
class EndToEndFaults : public EndToEnd {
protected:
    void SetUp() override {
        rig.app.set("/Transport/PingTimeout", "2");
        EndToEnd::SetUp();
    }
};

TEST_F(EndToEndFaults, AHubThatStopsReadingIsGivenUpWhileMegabytesWaitToBeSent) {
    auto peer = attach();
    ASSERT_TRUE(peer);
    stopServing = true;
    serving.join();
    hub.pauseReading(true);
    // Megabytes for the hub that no longer reads: the send side blocks.
    std::vector<uint32_t> requests;
    for (int i = 0; i < 8; ++i) requests.push_back(peer->submit(Urb::bulkOut(1, std::vector<uint8_t>(1u << 20, uint8_t(i)))));
    const auto paused = std::chrono::steady_clock::now();
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.sawState(connectionId, ConnectionStateValue::Closed); },
                              std::chrono::seconds(20)))
        << "the connection to the hub that stopped reading was never closed";
    EXPECT_LT(std::chrono::steady_clock::now() - paused, std::chrono::seconds(5));
    // Its device is detached and the kernel's side of it ends; every
    // request was answered or went with the device, as the kernel expects.
    EXPECT_TRUE(rig.pumpUntil([&] { return kernel->detachLines().size() == 1; }, std::chrono::seconds(20)));
    EXPECT_TRUE(peer->waitEnded());
    EXPECT_TRUE(peer->violations().empty()) << peer->violations()[0];
    EXPECT_TRUE(rig.waitForCount(0));
}

TEST_F(EndToEndFaults, TheKernelsSideGoneLeavesTheHubConnectionServed) {
    auto peer = attach();
    ASSERT_TRUE(peer);
    stopServing = true;
    serving.join();
    // Requests in flight at the hub when the kernel's side goes away.
    std::vector<hubsim::SimMessage> held;
    for (int i = 0; i < 4; ++i) peer->submit(Urb::bulkIn(2, 512));
    ASSERT_TRUE(rig.pumpUntil([&] {
        while (auto f = hub.waitForFrame(std::chrono::milliseconds(0)))
            if (f->message.type() == hubsim::TypeBulkIntTransfer) held.push_back(f->message);
        return held.size() == 4;
    })) << "the requests did not reach the hub";
    peer->close();
    // The hub's late completions find no one to take them; they are dropped.
    for (const hubsim::SimMessage& request : held)
        for (const hubsim::SimMessage& reply : device->handle(request)) hub.sendMessage(reply);
    // The hub connection is not disturbed: it keeps being pinged and stays up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int pings = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        rig.pump();
        if (auto f = hub.waitForFrame(std::chrono::milliseconds(100)))
            if (f->message.type() == hubsim::TypeServerPing) ++pings;
    }
    EXPECT_GE(pings, 2);
    EXPECT_FALSE(rig.sawState(connectionId, ConnectionStateValue::Closed));
    EXPECT_EQ(rig.manager->getConnectionCount(), 1);
}

}  // namespace
