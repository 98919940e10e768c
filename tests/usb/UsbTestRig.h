// The USB bridge under test with its peers: a fake kernel in a temporary
// root (installed as the platform), an in-process hub that answers the
// driver's messages with simulated devices, and a sink for the thread events
// the driver posts.  The driver runs its real threads and sockets; only the
// hub connection is replaced by direct calls.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include <wx/event.h>

#include "tests/support/EventPump.h"
#include "tests/support/FakeApplication.h"
#include "tools/fakekernel/FakeKernel.h"
#include "usb/LinuxClientDriver.h"
#include "core/events/MessageBoxEvent.h"
#include "core/sys/Platform.h"
#include "core/payloads/QualifiedAddressPayload.h"
#include "tools/hubsim/SimDevice.h"
#include "tests/support/TestSupport.h"
#include "core/events/ThreadEvents.h"
#include "hub/MessageHeader.h"

namespace usbtest {

// Copies a simulator message into a driver message block.
inline uint8_t* toDriverMessage(const hubsim::SimMessage& m) {
    uint8_t* block = newHubMessage(m.type(), static_cast<uint32_t>(m.bytes.size() - MessageHeader::Size));
    std::copy(m.bytes.begin(), m.bytes.end(), block);
    return block;
}

inline hubsim::SimMessage fromDriverMessage(const uint8_t* block) {
    hubsim::SimMessage m;
    m.bytes.assign(block, block + hubMessageSize(block));
    return m;
}

// The thread-event target: keeps the payloads of the events the driver posts.
// pump() (inherited) runs every queued event on this thread, including those
// the handlers queue.  It asks the handler's own queue whether an event is
// there: a count kept beside the queue runs ahead of it while another thread
// is inside QueueEvent, and the toolkit's ProcessPendingEvents on an empty
// queue returns with the queue's lock still held, so that thread's
// QueueEvent (and the driver's stop, which joins it) would wait for ever.
class EventSink : public qvtest::PumpedEventHandler {
public:
    EventSink() {
        Bind(wxEVT_THREAD, &EventSink::onEvent, this);
        setThreadEventTarget(this);
    }
    ~EventSink() override { setThreadEventTarget(nullptr); }

    std::vector<QualifiedAddressPayload> stopRequests() {
        pump();
        return stops_;
    }
    std::vector<MessageBoxEvent> messageBoxes() {
        pump();
        return boxes_;
    }
    int count(ThreadEventId id) {
        pump();
        return counts_[toInt(id)];
    }

private:
    void onEvent(wxThreadEvent& e) {
        e.Skip();
        ++counts_[e.GetId()];
        if (e.GetId() == toInt(ThreadEventId::PerformStopUsingDevice))
            if (auto* p = takePayload<QualifiedAddressPayload>(e)) stops_.push_back(*p);
        if (e.GetId() == toInt(ThreadEventId::DisplaySingleMessageBox))
            if (auto* p = takePayload<MessageBoxEvent>(e)) boxes_.push_back(*p);
    }
    std::vector<QualifiedAddressPayload> stops_;
    std::vector<MessageBoxEvent> boxes_;
    std::map<int, int> counts_;
};

// Hub connections in the same process: each connection id has devices by
// address; a message the driver sends is answered by its device at once.
class InProcessHub {
public:
    explicit InProcessHub(ClientDriver* driver) : driver_(driver) {}

    void addDevice(uint16_t connectionId, std::shared_ptr<hubsim::SimDevice> device,
                   HubVersion version = HubVersion{5, 2, 3}) {
        std::lock_guard<std::mutex> l(mutex_);
        connections_[connectionId].devices[device->address()] = std::move(device);
        connections_[connectionId].version = version;
        connections_[connectionId].open = true;
    }
    void setOpen(uint16_t connectionId, bool open) {
        std::lock_guard<std::mutex> l(mutex_);
        connections_[connectionId].open = open;
    }
    // A hub message to the driver, as the protocol handler hands it on.
    void toDriver(uint16_t connectionId, const hubsim::SimMessage& m) {
        driver_->driverTxPut(toDriverMessage(m), connectionId);
    }
    void toDriver(uint16_t connectionId, const std::vector<hubsim::SimMessage>& ms) {
        for (const auto& m : ms) toDriver(connectionId, m);
    }
    size_t sent(uint8_t type) {
        std::lock_guard<std::mutex> l(mutex_);
        return sentByType_[type];
    }
    std::vector<hubsim::SimMessage> sentMessages() {
        std::lock_guard<std::mutex> l(mutex_);
        return sent_;
    }

    HubLink link() {
        HubLink link;
        link.queueToConnection = [this](uint16_t connectionId, uint8_t* message) {
            hubsim::SimMessage m = fromDriverMessage(message);
            std::shared_ptr<hubsim::SimDevice> device;
            {
                std::lock_guard<std::mutex> l(mutex_);
                auto c = connections_.find(connectionId);
                if (c == connections_.end() || !c->second.open) return false;
                ++sentByType_[m.type()];
                if (keepSent_) sent_.push_back(m);
                auto d = c->second.devices.find(m.argument());
                if (d != c->second.devices.end()) device = d->second;
            }
            freeHubMessage(message);  // the connection owns it now
            if (device && answering_.load()) toDriver(connectionId, device->handle(m));
            return true;
        };
        link.hubVersion = [this](uint16_t connectionId, HubVersion* version) {
            std::lock_guard<std::mutex> l(mutex_);
            auto c = connections_.find(connectionId);
            if (c == connections_.end() || !c->second.open) return false;
            *version = c->second.version;
            return true;
        };
        return link;
    }
    void keepSentMessages(bool on) { keepSent_ = on; }
    // Off: requests reach the hub but its devices do not answer them.
    void setAnswering(bool on) { answering_ = on; }

private:
    struct Connection {
        std::map<uint32_t, std::shared_ptr<hubsim::SimDevice>> devices;
        HubVersion version;
        bool open = false;
    };
    ClientDriver* driver_;
    std::mutex mutex_;
    std::map<uint16_t, Connection> connections_;
    std::map<uint8_t, size_t> sentByType_;
    std::vector<hubsim::SimMessage> sent_;
    std::atomic<bool> keepSent_{false};
    std::atomic<bool> answering_{true};
};

// A started driver over a fake kernel.
class Rig {
public:
    explicit Rig(const fakekernel::Options& options = {})
        : kernel(dir.path(), options), driver(&application, 0, &events), hub(&driver) {
        setPlatform(&kernel.platform());
        driver.setListenerName("usbip_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter()));
        driver.setHubLink(hub.link());
    }
    ~Rig() {
        driver.stop();
        setPlatform(nullptr);
    }
    bool start() { return driver.start(); }

    // Binds a device on a hub and waits for its attachment; its peer.
    std::shared_ptr<usbippeer::UsbipPeer> bind(uint16_t connectionId, std::shared_ptr<hubsim::SimDevice> device,
                                               size_t attachedAfter) {
        hub.addDevice(connectionId, device);
        hub.toDriver(connectionId, device->bindAck());
        if (!kernel.waitForAttachments(attachedAfter)) return nullptr;
        const uint64_t key = deviceKey(connectionId, device->address());
        if (!qvtest::waitFor([&] { return driver.isDeviceInUse(key); })) return nullptr;
        for (const auto& a : kernel.attachments())
            if (a.devid == driver.compressAddress(device->address(), connectionId)) return a.peer;
        return nullptr;
    }

    qvtest::TempDir dir;
    qvtest::FakeApplication application;
    EventSink events;
    fakekernel::FakeKernel kernel;
    LinuxClientDriver driver;
    InProcessHub hub;

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
};

inline std::shared_ptr<hubsim::SimDevice> makeDevice(uint32_t address, uint8_t speedCode = 2) {
    hubsim::SimDevice::Options o;
    o.address = address;
    o.speedCode = speedCode;
    return std::make_shared<hubsim::SimDevice>(o);
}

}  // namespace usbtest
