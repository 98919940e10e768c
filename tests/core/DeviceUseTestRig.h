// The client core's device logic on its own: a DeviceUseService (and its
// ClientCommands) over an in-memory configuration, a host whose answers the
// test sets, and a recorder of every thread event the logic posts.
#pragma once

#include <memory>
#include <vector>

#include "core/device/ClientCommands.h"
#include "core/events/ConnectionEvent.h"
#include "core/events/DeviceEvent.h"
#include "core/device/DeviceUseHost.h"
#include "core/device/DeviceUseService.h"
#include "core/events/EventBindings.h"
#include "tests/support/EventPump.h"
#include "tests/core/EventTestSupport.h"
#include "tests/support/FakeApplication.h"
#include "tests/support/TestSupport.h"

namespace qvtest {

// The overrides read the public fields at the moment they are called, so a test may change an
// answer between two posts. Configuration deletes go to the same FakeApplication that the rig
// hands to the service, which lets a test check them there.
class FakeDeviceHost : public DeviceUseHost {
public:
    explicit FakeDeviceHost(FakeApplication& app) : app_(app) {}
    // Counts each call, even when the driver is already up. With driverStarts false the present
    // value of driver is returned: a driver that was up stays up, and one that was down stays
    // down.
    bool ensureClientDriver() override {
        ++loadAttempts;
        if (driverStarts) driver = true;
        return driver;
    }
    bool hasClientDriver() override { return driver; }
    bool adminOrDaemonMode() override { return adminMode; }
    int connectionCount() override { return connections; }
    // The value 0x8 is wxNO.
    int askQuestion(const wxString&, long) override { return answerYes ? 0x2 /* wxYES */ : 0x8; }
    // A null passwordAnswer plays a dismissed dialog: the result is false and *answer keeps its
    // old value. An empty string is still an answer. The pointer is borrowed, so the test's string
    // must outlive the calls.
    bool askPassword(const wxString&, wxString* answer) override {
        if (!passwordAnswer) return false;
        *answer = *passwordAnswer;
        return true;
    }
    bool deleteConfigEntry(const wxString& key) override { return app_.remove(key); }
    // Reports success whether or not the group existed, unlike deleteConfigEntry, which passes on
    // the result of remove().
    bool deleteConfigGroup(const wxString& group) override {
        app_.removeGroup(group);
        return true;
    }
    wxString passwordKeyFile() override { return keyFile; }

    bool driver = false;
    bool driverStarts = true;
    int loadAttempts = 0;
    bool adminMode = false;
    int connections = 1;
    bool answerYes = true;
    const wxString* passwordAnswer = nullptr;
    wxString keyFile;

private:
    FakeApplication& app_;
};

class DeviceUseRig : public PumpedEventHandler {
public:
    // Ids the logic posts for other parts; they are recorded (the logic's
    // own ids are handled by it and recorded too).
    static constexpr int kRecorded[] = {1, 2, 3, 6, 16, 17, 20, 25, 27, 28, 50, 51, 52, 53, 58, 74, 80, 81, 89};

    DeviceUseRig() : target_(this), host(app) {
        host.keyFile = wxString::FromUTF8((dir.path() + "/passwords.key").c_str());
        devices = std::make_unique<DeviceUseService>(app, host, this);
        devices->bindHandlers();
        devices->hooks().setTimeLimit(std::chrono::seconds(20));
        commands = std::make_unique<ClientCommands>(app, host, *devices, this, paths());
        commands->bindHandlers();
        for (int id : kRecorded) bindings_.add(static_cast<ThreadEventId>(id), &DeviceUseRig::record);
    }
    ~DeviceUseRig() override {
        bindings_.clear();
        commands.reset();
        devices.reset();
    }

    ClientCommands::Paths paths() {
        ClientCommands::Paths p;
        p.systemLog = wxString::FromUTF8((dir.path() + "/syslog").c_str());
        p.debugExtract = wxString::FromUTF8((dir.path() + "/extract.log").c_str());
        return p;
    }

    static ConnectionEvent hub(uint16_t id, const wxString& serial = "SER", const wxString& name = "Hub") {
        ConnectionEvent c;
        c.connectionId = id;
        c.serverSerial = serial;
        c.serverName = name;
        c.hostname = "hubhost";
        c.host = "127.0.0.1";
        c.port = 17625;
        c.interfaceName = "eth0";
        c.state = 3;
        return c;
    }
    // Bit 2 of state decides the binding: state 1 leaves boundConnectionUUID at its default, state
    // 3 copies connectionUUID into it. The UUID is the same for each device made here, whatever
    // its connection id.
    static DeviceEvent device(uint16_t id, uint32_t address, uint8_t state = 1, const wxString& serial = "SER") {
        DeviceEvent d;
        d.connectionId = id;
        d.address = address;
        d.idVendor = 5;
        d.idProduct = 7;
        d.product = wxString::Format("Device %u", address);
        d.state = state;
        d.serverSerial = serial;
        d.connectionUUID.fill(9);
        if (state & 2) d.boundConnectionUUID = d.connectionUUID;  // used by this client
        return d;
    }

    // Pumps straight after posting, so a test can check the outcome on its next line.
    void post(ThreadEventId id) {
        postThreadEvent(id);
        pump();
    }
    template <class T>
    void post(ThreadEventId id, const T& payload) {
        postThreadEvent(id, payload);
        pump();
    }
    void addHub(const ConnectionEvent& c) { post(ThreadEventId::ConnectionChanged, c); }
    void report(const DeviceEvent& d) { post(ThreadEventId::DeviceChanged, d); }

    // Keeps the order of recording. The result shares ownership, so its events outlive clear(). An
    // id that is not in kRecorded gives an empty list even if it was posted.
    std::vector<std::shared_ptr<wxEvent>> eventsWithId(ThreadEventId id) {
        std::vector<std::shared_ptr<wxEvent>> out;
        for (const auto& e : events)
            if (e->GetId() == toInt(id)) out.push_back(e);
        return out;
    }
    size_t count(ThreadEventId id) { return eventsWithId(id).size(); }
    template <class T>
    T last(ThreadEventId id) {
        // The payload pointer refers to an event that the list keeps alive, so the value is copied
        // out before returning. With no such event, or no payload of type T, a default T comes
        // back; check count() where the two must be told apart.
        auto list = eventsWithId(id);
        const T* p = list.empty() ? nullptr : takePayload<T>(*list.back());
        return p ? *p : T();
    }
    void clear() { events.clear(); }

    TempDir dir;
    FakeApplication app;
    ScopedThreadEventTarget target_;
    FakeDeviceHost host;
    std::unique_ptr<DeviceUseService> devices;
    std::unique_ptr<ClientCommands> commands;
    std::vector<std::shared_ptr<wxEvent>> events;

private:
    void record(wxThreadEvent& event) {
        // Without Skip the search would stop here and the logic would not see the event. The clone
        // is needed because the event itself does not outlive its dispatch.
        event.Skip();
        events.emplace_back(event.Clone());
    }

    EventBindings<DeviceUseRig> bindings_{this, this};
};

}  // namespace qvtest
