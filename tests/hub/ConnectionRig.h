// Stands in for the application object and the connection manager in the
// connection tests: it is the thread-event target, keeps every hub record
// and latency report, deletes a connection on its closing record (as the
// manager does) and runs queued events on the test's thread when pumped.
#pragma once

#include "tests/support/EventPump.h"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include <wx/event.h>

#include "core/seams/ClientDriver.h"
#include "hub/Connection.h"
#include "core/events/ConnectionEvent.h"
#include "core/payloads/ConnectionLatencyStatisticPayload.h"
#include "core/events/EventBindings.h"
#include "tests/support/FakeApplication.h"
#include "hub/MessageHeader.h"
#include "hub/TCPTransport.h"
#include "tests/support/TestSupport.h"
#include "core/events/ThreadEvents.h"

namespace qvtest {

// A client driver that records what the hub layer hands it.
class RecordingDriver : public ClientDriver {
public:
    // Holds a copy of the whole message, header included, because the message itself is freed as
    // soon as it has been recorded.
    struct Received {
        uint8_t type;
        uint64_t requestId;
        uint16_t connectionId;
        std::vector<uint8_t> bytes;
    };
    bool start() override { return true; }
    void stop() override {}
    int getDevicesInUseCount() override { return 0; }
    void setDebugLevel(wxThreadEvent&) override {}
    void handleDriverCommand(wxThreadEvent&) override {}
    void notifyStopUsingDevice(uint32_t, uint16_t) override {}
    // Takes over the message: the header fields and all bytes are copied first, then it is freed.
    // The order matters, since nothing of the message may be read after the free. The lock lets
    // this run on another thread than the one that calls received().
    void driverTxPut(uint8_t* message, uint16_t connectionId) override {
        std::lock_guard<std::mutex> l(m_);
        received_.push_back({hubMessageType(message), hubMessageRequestId(message), connectionId,
                             std::vector<uint8_t>(message, message + hubMessageSize(message))});
        freeHubMessage(message);
    }
    // Returns a copy made under the lock, so a test can go through the list while further messages
    // arrive.
    std::vector<Received> received() {
        std::lock_guard<std::mutex> l(m_);
        return received_;
    }

private:
    std::mutex m_;
    std::vector<Received> received_;
};

class ConnectionRig : public qvtest::PumpedEventHandler {
public:
    // The rig must be the event target before a connection exists, or that connection's first
    // records would go elsewhere. The short ping interval makes pings appear soon, and the long
    // time-out keeps it out of the way of tests that do not set their own.
    ConnectionRig() {
        previous_ = threadEventTarget();
        setThreadEventTarget(this);
        bindings_.add(ThreadEventId::ConnectionChanged, &ConnectionRig::onRecord);
        bindings_.add(ThreadEventId::ConnectionLatencyStatistic, &ConnectionRig::onLatency);
        app.set("/Transport/PingInterval", "1");
        app.set("/Transport/PingTimeout", "30");
    }
    ~ConnectionRig() override {
        // Close what is still open, then let the closing records delete it.
        if (!connections_.empty()) {
            postThreadEventInt(ThreadEventId::ShutdownConnection, -1);
            // Pumping is what gets the connections deleted, since onRecord does it when their
            // closing records are handled. Waiting without pumping would never empty the map.
            pumpUntil([this] { return connections_.empty(); }, std::chrono::seconds(20));
        }
        // Whatever did not close within the bound is deleted here, while the rig is still the
        // event target.
        for (auto& c : connections_) delete c.second;
        setThreadEventTarget(previous_);
    }

    // Runs on the thread that posts, which may be a connection's own, hence the atomic members.
    // The id is read before the event is passed on, because wxWidgets owns it from then and may
    // handle and delete it at once.
    void QueueEvent(wxEvent* event) override {
        queuedIds_.fetch_add(1);
        if (event->GetId() == toInt(ThreadEventId::CreateProtocolHandler)) handOverPosted_ = true;
        wxEvtHandler::QueueEvent(event);
    }

    // A connection (plain or TLS) to 127.0.0.1:port, to be connected.
    Connection* connectTo(int port, uint16_t id, bool secure = false, const wxString& name = "lookup-name") {
        return add(new Connection(new TCPTransport(-1, &app, "127.0.0.1", port, secure), &app, name, id, &driverRef));
    }
    // A connection around a socket that is connected already.
    Connection* adoptSocket(int fd, int port, uint16_t id) {
        // Passes an open descriptor where connectTo passes -1, so there is nothing left to dial.
        return add(new Connection(new TCPTransport(fd, &app, "127.0.0.1", port, false), &app, "called-in", id,
                                  &driverRef));
    }


    std::vector<ConnectionEvent> records(uint16_t id) {
        std::vector<ConnectionEvent> out;
        for (const auto& r : records_)
            if (r.connectionId == id) out.push_back(r);
        return out;
    }
    // The states come in the order in which the records were handled, so a test can compare a
    // connection's whole life, such as Connecting, then Closed for a connect that failed.
    std::vector<int> states(uint16_t id) {
        std::vector<int> out;
        for (const auto& r : records(id)) out.push_back(r.state);
        return out;
    }
    bool hasState(uint16_t id, int state) {
        for (int s : states(id))
            if (s == state) return true;
        return false;
    }
    // Looks at all records so far and not just the newest, so a state the connection has already
    // left again is found at once.
    bool waitForState(uint16_t id, int state, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        return pumpUntil([&] { return hasState(id, state); }, bound);
    }
    bool isOpen(uint16_t id) const { return connections_.count(id) != 0; }
    // Null once the closing record was handled, and a pointer taken earlier is dangling from then
    // on. The count() check also keeps operator[] from inserting a null entry, which would make
    // isOpen() true for an id that never existed.
    Connection* connection(uint16_t id) { return connections_.count(id) ? connections_[id] : nullptr; }
    const std::vector<ConnectionLatencyStatisticPayload>& latencies() const { return latencies_; }
    bool handOverPosted() const { return handOverPosted_.load(); }

    // Runs a ShutdownConnection event for `id` at once, ahead of whatever
    // is queued.
    void shutdownNow(int id) {
        wxThreadEvent event(wxEVT_THREAD, toInt(ThreadEventId::ShutdownConnection));
        event.SetInt(id);
        ProcessEvent(event);
    }

    FakeApplication app;
    RecordingDriver driver;
    // Connections are given the addresses of app and of this slot. That holds because the
    // destructor's body deletes the connections before any member is destroyed.
    ClientDriverSlot driverRef{&driver};

private:
    // The map keeps one pointer per id and owns it, so an id must not be used twice while its
    // connection is open.
    Connection* add(Connection* c) {
        connections_[c->getConnectionId()] = c;
        return c;
    }
    void onRecord(wxThreadEvent& event) {
        // Skip() lets other handlers bound to the same event run as well.
        event.Skip();
        const ConnectionEvent* record = takePayload<ConnectionEvent>(event);
        if (!record) return;
        // The record is copied before the connection may be deleted, so it can still be asked for
        // after the connection is gone. A test that sees the Closed record therefore also finds
        // isOpen() false, as both happen in this one call.
        records_.push_back(*record);
        if (record->state == ConnectionStateValue::Closed) {
            auto it = connections_.find(record->connectionId);
            if (it != connections_.end()) {
                delete it->second;
                connections_.erase(it);
            }
        }
    }
    void onLatency(wxThreadEvent& event) {
        event.Skip();
        if (const auto* p = takePayload<ConnectionLatencyStatisticPayload>(event)) latencies_.push_back(*p);
    }

    wxEvtHandler* previous_ = nullptr;
    std::map<uint16_t, Connection*> connections_;
    std::vector<ConnectionEvent> records_;
    std::vector<ConnectionLatencyStatisticPayload> latencies_;
    std::atomic<int> queuedIds_{0};
    std::atomic<bool> handOverPosted_{false};
    // Declared last, so it is destroyed first, while the map and the lists that the handlers use
    // still exist.
    EventBindings<ConnectionRig> bindings_{this, this};
};

}  // namespace qvtest
