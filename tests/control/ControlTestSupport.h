// Helpers for the control-channel tests: a thread that plays the main
// thread, a stand-in for the client core, and running shell commands.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/event.h>

#include "control/ControlCoreAccess.h"
#include "tests/support/TestSupport.h"
#include "core/events/ThreadEvents.h"

namespace qvtest {

// The thread-event target, pumped by a thread of its own that acts as the
// main thread.  Every thread event that reaches it (other than the ones a
// bound handler consumes) is recorded: id and a copy of the event.
//
// Handlers are bound and unbound only while the pump is stopped: construct
// the server before start(), call stop() on the server after stopPumping().
class MainThreadPump {
public:
    MainThreadPump() {
        setThreadEventTarget(&handler_);
        handler_.Bind(wxEVT_THREAD, &MainThreadPump::record, this);
    }
    ~MainThreadPump() {
        stopPumping();
        handler_.Unbind(wxEVT_THREAD, &MainThreadPump::record, this);
        setThreadEventTarget(nullptr);
        for (wxEvent* e : events_) delete e;
    }

    void start() {
        running_ = true;
        thread_ = std::thread([this] {
            while (running_) {
                if (handler_.hasPending()) {
                    handler_.ProcessPendingEvents();  // one event per call
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    }
    void stopPumping() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }

    // The recorded events with that id (copies owned by the pump).
    std::vector<const wxEvent*> eventsWithId(int id) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<const wxEvent*> out;
        for (const wxEvent* e : events_) {
            if (e->GetId() == id) out.push_back(e);
        }
        return out;
    }
    size_t eventCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_.size();
    }
    bool waitForEvent(int id) {
        return waitFor([&] { return !eventsWithId(id).empty(); });
    }

    wxEvtHandler& handler() { return handler_; }

private:
    void record(wxThreadEvent& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event.Clone());
        event.Skip();
    }

    class Handler : public wxEvtHandler {
    public:
        bool hasPending() {
            wxCriticalSectionLocker lock(m_pendingEventsLock);
            return m_pendingEvents && !m_pendingEvents->IsEmpty();
        }
    };

    Handler handler_;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<wxEvent*> events_;
};

// The client core as the command set sees it: fixed texts, one hub whose
// host name is "QNAP.local" (connection 7), and a record of password uses.
class FakeCore : public ControlCoreAccess {
public:
    int getConnectionIdByHostname(const wxString& name) override {
        return name.length() == wxString("QNAP.local").length() && name.IsSameAs("QNAP.local", false) ? 7 : -1;
    }
    // Every host but "gone.local" reaches a hub.
    bool hasHubAt(const wxString& host, int port) override {
        hubLookups.push_back(wxString::Format("%s:%d", host, port));
        return host != "gone.local";
    }
    std::vector<wxString> hubLookups;
    wxString listServersAndDevices() override { return "hub lines\n"; }
    wxString describeServer(const wxString& name) override { return "server:" + name; }
    wxString describeDevice(uint32_t address, uint16_t id) override {
        return wxString::Format("device %u of %u", address, id);
    }
    wxString buildClientStateXml() override { return "<state/>\n"; }
    void useDeviceWithPassword(uint32_t address, uint16_t id, const wxString& password) override {
        passwordUses.push_back(wxString::Format("%u/%u/", address, id) + password);
    }
    std::vector<wxString> passwordUses;
};

// Runs a line through /bin/sh and returns what it printed.
inline std::string shellOutput(const std::string& line) {
    std::string out;
    FILE* p = popen(line.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

// Single-quotes a text for the shell.
inline std::string shellQuote(const std::string& text) {
    std::string q = "'";
    for (char c : text) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

}  // namespace qvtest
