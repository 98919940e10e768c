// The order the bridge keeps on its short path, over real hub connections:
// the connection manager with its manual hub list, the connections and
// protocol handlers, hub simulators whose devices answer on their reader
// threads (so completions race everything the client does next), and the
// bridge over the fake kernel.  Completions of two hubs interleave, unlinks
// race their replies, a hub is lost and the driver stops while requests are
// in flight; the kernel's peers check every reply as the kernel would.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <deque>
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

// One hub: a simulator and its device, answering on the reader thread.
struct SimHub {
    explicit SimHub(uint32_t address) {
        hubsim::SimDevice::Options o;
        o.address = address;
        device = std::make_shared<hubsim::SimDevice>(o);
        hub.listen();
        hub.setAutoHello(hubsim::ServerHelloSpec{});
        hub.setResponder([this](const hubsim::SimMessage& m) {
            if (!answering.load() || m.argument() != device->address() || !hubsim::isDeviceTraffic(m.type()))
                return false;
            for (const hubsim::SimMessage& r : device->handle(m)) hub.sendMessage(r);
            return true;
        });
    }
    hubsim::HubSim hub;
    std::shared_ptr<hubsim::SimDevice> device;
    std::atomic<bool> answering{true};
    uint16_t connectionId = 0;
};

class Ordering : public ::testing::Test {
protected:
    void start(int hubCount) {
        kernel = std::make_unique<fakekernel::FakeKernel>(dir.path());
        setPlatform(&kernel->platform());
        driver = std::make_unique<LinuxClientDriver>(&rig.app, 0, &rig);
        driver->setListenerName("usbip_order_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
        driver->setHubLink(hubLinkThrough(&managerPtr));
        ASSERT_TRUE(driver->start());
        rig.driverRef = driver.get();

        wxString list;
        for (int i = 0; i < hubCount; ++i) {
            hubs.push_back(std::make_unique<SimHub>(uint32_t(30 + i)));
            if (i) list += ",";
            list += wxString::Format("127.0.0.1:%d", hubs.back()->hub.port());
        }
        rig.app.set("/Settings/ManualHubs", list);
        managerPtr = &rig.create();
        ASSERT_TRUE(rig.waitForCount(hubCount));
        for (auto& h : hubs) ASSERT_TRUE(h->hub.acceptClient()) << h->hub.lastError();
        // Each hub's connection id, by the port its record names.
        ASSERT_TRUE(rig.pumpUntil([&] {
            int up = 0;
            for (auto& h : hubs)
                for (const auto& r : rig.records())
                    if (r.port == h->hub.port() &&
                        r.state == (ConnectionStateValue::Connected | ConnectionStateValue::HelloReceived)) {
                        h->connectionId = r.connectionId;
                        ++up;
                        break;
                    }
            return up == hubCount;
        })) << "not every hub said hello";
        for (size_t i = 0; i < hubs.size(); ++i) {
            ASSERT_TRUE(hubs[i]->hub.sendMessage(hubs[i]->device->bindAck()));
            ASSERT_TRUE(rig.pumpUntil([&] { return kernel->attachments().size() == i + 1; }));
        }
        for (auto& h : hubs) {
            for (const auto& a : kernel->attachments())
                if (a.devid == driver->compressAddress(h->device->address(), h->connectionId)) peers.push_back(a.peer);
        }
        ASSERT_EQ(peers.size(), hubs.size());
    }

    void TearDown() override {
        for (auto& p : peers) {
            EXPECT_TRUE(p->violations().empty()) << p->violations()[0];
        }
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

    // Keeps `depth` bulk INs in flight on a peer until `stop` (or until the
    // peer's connection ends); the completions in the order they arrived.
    static std::vector<Completion> burst(usbippeer::UsbipPeer& peer, int requests, int depth,
                                         const std::atomic<bool>* stop = nullptr) {
        std::vector<Completion> done;
        std::deque<std::pair<uint32_t, uint32_t>> inFlight;  // seqnum, length
        int sent = 0;
        auto submitOne = [&] {
            const uint32_t length = 64 + uint32_t(sent % 7) * 1000;
            const uint32_t seq = peer.submit(Urb::bulkIn(6, length));
            ++sent;
            if (seq) inFlight.emplace_back(seq, length);
        };
        for (int i = 0; i < depth; ++i) submitOne();
        while (!inFlight.empty()) {
            Completion c;
            const auto [seq, length] = inFlight.front();
            inFlight.pop_front();
            // A burst that is stopped from outside may lose its requests
            // with the connection: it gives up on them once the peer ended.
            bool got = false;
            for (int tries = 0; tries < 50 && !got; ++tries) {
                got = peer.wait(seq, &c, std::chrono::milliseconds(200));
                if (!got && stop && peer.ended()) break;
            }
            if (!got) {
                if (!stop) {
                    ADD_FAILURE() << "no completion for " << seq;
                }
                continue;
            }
            if (!stop) {
                EXPECT_EQ(c.status, 0);
                EXPECT_EQ(c.actualLength, length);
            }
            done.push_back(std::move(c));
            const bool more = stop ? !stop->load() && !peer.ended() : sent < requests;
            if (more) submitOne();
        }
        return done;
    }

    static inline int counter = 0;
    qvtest::TempDir dir;
    qvtest::ManagerRig rig;
    ConnectionManager* managerPtr = nullptr;
    std::unique_ptr<fakekernel::FakeKernel> kernel;
    std::unique_ptr<LinuxClientDriver> driver;
    std::vector<std::unique_ptr<SimHub>> hubs;
    std::vector<std::shared_ptr<usbippeer::UsbipPeer>> peers;
};

TEST_F(Ordering, TwoHubsCompletionsInterleaveAndEachDeviceKeepsItsHubsOrder) {
    start(2);
    std::vector<Completion> results[2];
    std::thread a([&] { results[0] = burst(*peers[0], 400, 8); });
    std::thread b([&] { results[1] = burst(*peers[1], 400, 8); });
    a.join();
    b.join();
    for (int d = 0; d < 2; ++d) {
        ASSERT_EQ(results[d].size(), 400u);
        const std::vector<uint8_t>& source = hubs[d]->device->sourceData();
        for (size_t i = 0; i < results[d].size(); ++i) {
            const Completion& c = results[d][i];
            EXPECT_EQ(c.devid, peers[d]->devid());
            ASSERT_LE(c.data.size(), source.size());
            EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), source.begin())) << "device " << d << " #" << i;
            // The hub answers in request order: so must the bridge.
            if (i) {
                EXPECT_GT(c.arrival, results[d][i - 1].arrival) << "device " << d << " #" << i;
            }
        }
    }
}

TEST_F(Ordering, AnUnlinkRacingTheReplyIsEitherTheReplysOrItsCancellation) {
    start(1);
    usbippeer::UsbipPeer& peer = *peers[0];
    int cancelled = 0, completedFirst = 0;
    for (int i = 0; i < 300; ++i) {
        const uint32_t seq = peer.submit(Urb::bulkIn(6, 512));
        ASSERT_NE(seq, 0u);
        const uint32_t unlink = peer.unlink(seq);
        int32_t status = 1;
        ASSERT_TRUE(peer.waitUnlink(unlink, &status)) << "no answer to the unlink of " << seq;
        Completion c;
        ASSERT_TRUE(peer.wait(seq, &c)) << "request " << seq << " was neither completed nor given back";
        if (status == -ECONNRESET) {
            // Cancelled: the kernel never sees a reply for it (a late one
            // would be a violation of the peer's).
            EXPECT_TRUE(c.unlinked);
            ++cancelled;
        } else {
            // "Already completed": its reply came before the unlink's answer.
            EXPECT_EQ(status, 0);
            EXPECT_FALSE(c.unlinked) << "request " << seq << " reported complete, but its reply never came";
            EXPECT_EQ(c.actualLength, 512u);
            ++completedFirst;
        }
        ASSERT_TRUE(peer.violations().empty()) << peer.violations()[0];
    }
    EXPECT_EQ(cancelled + completedFirst, 300);
    // The stream holds together afterwards.
    EXPECT_EQ(burst(peer, 20, 4).size(), 20u);
    EXPECT_TRUE(qvtest::waitFor([&] { return driver->pendingRequestCount() == 0; }));
}

TEST_F(Ordering, ALostHubMidTransferDetachesItsDeviceAndAnswersOrDropsEveryRequest) {
    start(2);
    std::atomic<bool> stop{false};
    std::vector<Completion> lost, kept;
    std::thread a([&] { lost = burst(*peers[0], 0, 16, &stop); });
    std::thread b([&] { kept = burst(*peers[1], 300, 8); });
    ASSERT_TRUE(qvtest::waitFor([&] { return hubs[0]->device->handledCount(hubsim::TypeBulkIntTransfer) > 200; }));
    // A reset in the middle of the transfer, and no listener to come back to.
    hubs[0]->hub.closeAbruptly();
    hubs[0]->hub.stop();
    const uint16_t id = hubs[0]->connectionId;
    EXPECT_TRUE(rig.pumpUntil([&] { return rig.sawState(id, ConnectionStateValue::Closed); }, std::chrono::seconds(20)))
        << "no closing record for the lost hub";
    EXPECT_TRUE(rig.pumpUntil([&] { return kernel->detachLines().size() == 1; }, std::chrono::seconds(20)))
        << "the lost hub's device was not detached";
    EXPECT_TRUE(peers[0]->waitEnded());
    stop = true;
    a.join();
    b.join();
    // The other hub's transfer went on undisturbed.
    EXPECT_EQ(kept.size(), 300u);
    for (const Completion& c : kept) EXPECT_EQ(c.status, 0);
    EXPECT_TRUE(qvtest::waitFor([&] { return driver->pendingRequestCount() == 0; }))
        << driver->pendingRequestCount() << " records left";
    EXPECT_EQ(driver->getDevicesInUseCount(), 1);
}

TEST_F(Ordering, StoppingDuringABurstDetachesEveryDeviceAndEndsEveryConnection) {
    start(2);
    std::atomic<bool> stop{false};
    std::thread a([&] { burst(*peers[0], 0, 16, &stop); });
    std::thread b([&] { burst(*peers[1], 0, 16, &stop); });
    ASSERT_TRUE(qvtest::waitFor([&] {
        return hubs[0]->device->handledCount(hubsim::TypeBulkIntTransfer) > 100 &&
               hubs[1]->device->handledCount(hubsim::TypeBulkIntTransfer) > 100;
    }));
    EXPECT_TRUE(stopDriverWithoutPumping(*driver)) << "the driver's stop did not return";
    EXPECT_EQ(kernel->detachLines().size(), 2u);
    EXPECT_EQ(driver->getDevicesInUseCount(), 0);
    for (auto& p : peers) {
        EXPECT_TRUE(p->waitEnded());
    }
    stop = true;
    a.join();
    b.join();
    ASSERT_TRUE(rig.shutdown());
    for (auto& h : hubs) EXPECT_TRUE(rig.sawState(h->connectionId, ConnectionStateValue::Closed));
    EXPECT_EQ(driver->pendingRequestCount(), 0u);
}

}  // namespace
