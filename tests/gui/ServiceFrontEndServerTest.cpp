// The service front end against the real control-channel server and its
// command set: configuration reads and writes reach the service's
// configuration, and a forwarded window action arrives there as the same
// thread event.
#include <memory>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "tests/control/ControlTestSupport.h"
#include "tests/support/FakeApplication.h"
#include "control/IPCClient.h"
#include "control/PosixIPCServer.h"
#include "core/payloads/QualifiedAddressPayload.h"
#include "gui/ServiceGUIApplication.h"
#include "core/events/ThreadEvents.h"

namespace qvtest {
namespace {

// Runs the control-channel server and a service front end in one process, joined by a socket in a
// temporary directory, and checks that what the front end writes or forwards arrives on the
// service side. SetUp starts the server, then the pump, and waits for an answer on the socket
// before it builds the front end. TearDown stops the pump and the server before it destroys the
// front end. Building and destroying the front end both disturb the toolkit's global application
// pointer, so it is saved and put back each time.
class ServiceFrontEndServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        paths = IPCPaths::forPipePath(dir.file("qv"), dir.file("qv_ipc"));
        server = std::make_unique<PosixIPCServer>(&service, true, paths, &core);
        ASSERT_TRUE(server->start());
        pump.start();
        // The socket listener starts on its own thread.
        ASSERT_TRUE(waitFor([&] {
            wxString answer, error;
            // A failed connection and a wrong answer both count as not ready, and waitFor tries
            // again.
            return ipcRequestSocket(paths, "IS SERVICE", answer, error) && answer == "TRUE";
        }));
        wxAppConsole* previous = wxAppConsole::GetInstance();
        frontEnd = std::make_unique<ServiceGUIApplication>(paths);
        wxAppConsole::SetInstance(previous);
        // Both hooks do nothing, so the front end can neither end the test process nor stop it
        // with a box.
        frontEnd->endProcess = [](int) {};
        frontEnd->showBox = [](const wxString&, long) {};
    }
    void TearDown() override {
        pump.stopPumping();
        if (server) server->stop();
        wxAppConsole* previous = wxAppConsole::GetInstance();
        frontEnd.reset();
        wxAppConsole::SetInstance(previous);
        // This mode is not held by a fixture member, so destroying the fixture would not reset it
        // for the next test.
        setIpcClientMode(false);
    }

    // Members are destroyed in reverse order: the server goes before the service and core whose
    // addresses it was given, and the directory goes last.
    TempDir dir;
    IPCPaths paths;
    FakeApplication service;
    FakeCore core;
    MainThreadPump pump;
    std::unique_ptr<PosixIPCServer> server;
    std::unique_ptr<ServiceGUIApplication> frontEnd;
};

TEST_F(ServiceFrontEndServerTest, ConfigurationReachesTheService) {
    // The commas belong to the value and must survive the trip. It is checked in the service's own
    // store and again through the front end.
    ASSERT_TRUE(frontEnd->config().configWriteString("/General/Note", "a,b,c"));
    wxString note;
    EXPECT_TRUE(service.configReadString("/General/Note", &note));
    EXPECT_EQ("a,b,c", note);
    // The default differs from the stored value, here and in the reads below, so a match cannot
    // come from the default.
    EXPECT_EQ("a,b,c", frontEnd->config().configGetString("/General/Note", "x"));

    ASSERT_TRUE(frontEnd->config().configWriteInt("/General/Width", 640, true));
    long width = 0;
    EXPECT_TRUE(frontEnd->config().configReadLong("/General/Width", &width, 1));
    EXPECT_EQ(640, width);
    EXPECT_EQ(640, frontEnd->config().configGetInt("/General/Width", 1));

    ASSERT_TRUE(frontEnd->config().configWriteBool("/General/AutoFind", true));
    EXPECT_TRUE(frontEnd->config().configGetBool("/General/AutoFind", false));
    ASSERT_TRUE(frontEnd->config().configWriteBool("/General/AutoFind", false));
    EXPECT_FALSE(frontEnd->config().configGetBool("/General/AutoFind", true));

    // A key the service does not have: the read goes through with the
    // service's answer.
    wxString missing = "untouched";
    EXPECT_TRUE(frontEnd->config().configReadString("/General/Nothing", &missing));
}

TEST_F(ServiceFrontEndServerTest, AForwardedActionArrivesAsTheSameEvent) {
    frontEnd->bindEventHandlers();
    QualifiedAddressPayload use;
    use.address = 0x1234;
    use.connectionId = 7;
    PayloadThreadEvent event(toInt(ThreadEventId::UseDevice), std::any(use));
    frontEnd->ProcessEvent(event);
    // The event comes back through the server, not from ProcessEvent directly, so the test has to
    // wait for it.
    ASSERT_TRUE(pump.waitForEvent(toInt(ThreadEventId::UseDevice)));
    const auto* arrived =
        dynamic_cast<const PayloadThreadEvent*>(pump.eventsWithId(toInt(ThreadEventId::UseDevice)).front());
    ASSERT_NE(nullptr, arrived);
    // The pointer form of any_cast gives null for another type, so the next check also proves the
    // payload's class.
    const auto* payload = std::any_cast<QualifiedAddressPayload>(&arrived->payload());
    ASSERT_NE(nullptr, payload);
    EXPECT_EQ(0x1234u, payload->address);
    EXPECT_EQ(7, payload->connectionId);
    frontEnd->unbindEventHandlers();
}

}  // namespace
}  // namespace qvtest
