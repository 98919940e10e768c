// The server properties dialog of one hub.
#include <wx/hyperlink.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "core/payloads/AddressConnIdStringPayload.h"
#include "core/events/ConnectionEvent.h"
#include "tests/gui/DialogScript.h"
#include "core/events/MessageBoxEvent.h"
#include "core/payloads/RenameServerPayload.h"
#include "core/events/ServerConfigChangedEvent.h"
#include "gui/ServerPropertiesController.h"

namespace qvtest {
namespace {

// Runs the dialog for one hub record and checks the texts, links and buttons it shows and the
// thread events it posts. The fixture fills in a logged-in hub, a test changes the fields it cares
// about, and open() builds the controller with a script that acts on the dialog while it is up.
// Controls are found by their resource names through the helpers here. Events for the dialog are
// posted inside the script and delivered by pump(), and what the dialog posted can be read after
// open() returns.
wxString value(wxDialog& d, const char* name) { return control<wxTextCtrl>(d, name)->GetValue(); }
bool shown(wxDialog& d, const char* name) { return d.FindWindow(wxXmlResource::GetXRCID(name))->IsShown(); }

class ServerPropertiesTest : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        hub.connectionId = 3;
        hub.state = 3;
        hub.serverName = "Lab hub";
        hub.serverSerial = "SER3";
        hub.host = "10.0.0.2";
        hub.port = 17625;
        hub.interfaceName = "eth0";
        hub.serverMajor = 4;
        hub.serverMinor = 2;
        hub.serverRevision = 1;
        // Twelve seconds ago, so the elapsed time starts at "12 sec".
        hub.connectedTime = wxGetLocalTime() - 12;
    }
    // The steps must be registered before the controller is built, because nothing after the
    // constructor shows the dialog. The steps also have to end the dialog themselves, by a button,
    // a link or a state event. The last pump() delivers what was still queued when it closed.
    void open(std::function<void(wxDialog&)> steps) {
        whenShown(prompts, std::move(steps));
        ServerPropertiesController properties(&app, window().mainFrame(), hub);
        pump();
    }
    ConnectionEvent hub;
};

TEST_F(ServerPropertiesTest, ShowsTheHubRecord) {
    open([](wxDialog& d) {
        EXPECT_EQ(value(d, "nameTextCtrl"), "Lab hub");
        EXPECT_EQ(value(d, "versionTextCtrl"), "4.2.1");
        EXPECT_EQ(value(d, "stateTextCtrl"), "Logged in");
        EXPECT_EQ(value(d, "addressTextCtrl"), "10.0.0.2:17625");
        // The ? stands for exactly one character, so 10 to 19 seconds pass. Starting from 12, a
        // slow run has about seven seconds to spare.
        EXPECT_TRUE(value(d, "connectedForTextCtrl").Matches("1? sec"));
        EXPECT_EQ(value(d, "connectionIdTextCtrl"), "3");
        EXPECT_EQ(value(d, "serverNetworkInterfaceTextCtrl"), "eth0");
        EXPECT_EQ(value(d, "serialNumberTextCtrl"), "SER3");
        EXPECT_TRUE(shown(d, "manageIgnoresLink"));
        // remoteAdmin keeps its default here; the tests that click this button set it first.
        EXPECT_FALSE(shown(d, "configureButton"));
        for (const char* name : {"vantorelTextCtrl", "vantorelLabelLink", "vantorelLink", "vantorelStatusLink"})
            EXPECT_FALSE(shown(d, name)) << name;
        click(d, "closeButton");
    });
}

TEST_F(ServerPropertiesTest, ConnectingHubShowsNoLinksAndNoConnectedValues) {
    hub.state = 4;
    // The state text is made from two fields: state 4 gives "Connecting" and the error flag adds
    // "(error)".
    hub.error = true;
    hub.connectedTime = 0;
    open([](wxDialog& d) {
        EXPECT_EQ(value(d, "stateTextCtrl"), "Connecting (error)");
        EXPECT_FALSE(shown(d, "renameServerLink"));
        EXPECT_FALSE(shown(d, "latencyLink"));
        // The record still holds version 4.2.1 and serial SER3, so these empty fields come from
        // the hub's condition and not from missing data.
        EXPECT_EQ(value(d, "versionTextCtrl"), "");
        EXPECT_EQ(value(d, "connectedForTextCtrl"), "");
        EXPECT_EQ(value(d, "serialNumberTextCtrl"), "");
        click(d, "closeButton");
    });
}

// These text builders are static, so they are tested without a dialog or the fixture.
TEST(ServerPropertiesTexts, AddressAndState) {
    ConnectionEvent hub;
    hub.host = "hub1";
    hub.port = 17625;
    hub.secure = true;
    // The second argument differs from the host name, so both are shown, each with the port.
    // Below, it equals the host and is listed once.
    EXPECT_EQ(ServerPropertiesController::addressText(hub, "192.168.1.5", "TLS 1.3"),
              "hub1:17625 (192.168.1.5:17625) (TLS 1.3)");
    hub.host = "10.0.0.2";
    EXPECT_EQ(ServerPropertiesController::addressText(hub, "10.0.0.2", "TLS 1.3"), "10.0.0.2:17625 (TLS 1.3)");
    hub.vantorelAvailable = true;
    // Equal ids with a non-zero first byte, together with vantorelAvailable, replace the whole
    // address by "via Vantorel".
    hub.vantorelId[0] = hub.transportId[0] = 7;
    EXPECT_EQ(ServerPropertiesController::addressText(hub, "", "TLS 1.3"), "via Vantorel (TLS 1.3)");
    hub.vantorelAvailable = false;
    // With the flag off, the equal ids no longer count. An empty second argument drops its
    // parentheses, but a secure hub keeps the last pair even when the peer text is empty.
    EXPECT_EQ(ServerPropertiesController::addressText(hub, "", ""), "10.0.0.2:17625 ()");
    hub.state = 1;
    EXPECT_EQ(ServerPropertiesController::stateText(hub), "Connected");
    // State 8 reads the same as the state 3 used by the fixture.
    hub.state = 8;
    EXPECT_EQ(ServerPropertiesController::stateText(hub), "Logged in");
}

TEST_F(ServerPropertiesTest, OldHubHidesTheIgnoredDevicesRow) {
    // Versions 3.8 and 3.9 lie on the two sides of the limit: the first collapses the row, the
    // second keeps it.
    for (int minor : {8, 9}) {
        hub.serverMajor = 3;
        hub.serverMinor = static_cast<uint8_t>(minor);
        open([minor](wxDialog& d) {
            // The row is hidden by a maximum size of 0 by 0, so the test reads that size and not
            // IsShown().
            const wxSize size = d.FindWindow(wxXmlResource::GetXRCID("manageIgnoresLink"))->GetMaxSize();
            EXPECT_EQ(size == wxSize(0, 0), minor == 8);
            click(d, "closeButton");
        });
    }
}

TEST_F(ServerPropertiesTest, RenameSendsOnlyAChangedNameAndTheDialogFollowsTheHub) {
    open([this](wxDialog& d) {
        // Three prompts are answered in turn: the unchanged name, a cancel and a new name. Only
        // the last may send a request, which the single payload after the dialog confirms.
        prompts.pushText("Lab hub");
        clickLink(d, "renameServerLink");
        prompts.pushId(wxID_CANCEL);
        clickLink(d, "renameServerLink");
        prompts.pushText("Bench hub");
        clickLink(d, "renameServerLink");
        pump();
        // The typed name is not shown at once; the field waits for the hub's own change event.
        EXPECT_EQ(value(d, "nameTextCtrl"), "Lab hub");
        ServerConfigChangedEvent change;
        change.connectionId = 3;
        change.serverName = "Bench hub";
        postThreadEvent(ThreadEventId::ServerConfigChanged, change);
        // A change for connection 4 must not touch this dialog, so "Other" never reaches the
        // field.
        change.connectionId = 4;
        change.serverName = "Other";
        postThreadEvent(ThreadEventId::ServerConfigChanged, change);
        pump();
        EXPECT_EQ(value(d, "nameTextCtrl"), "Bench hub");
        // Neither state 8 of another hub nor state 1 of this one may close the dialog. Only the
        // last event, state 8 for connection 3, does, so this script needs no click on
        // closeButton.
        ConnectionEvent other = hub;
        other.connectionId = 4;
        other.state = 8;
        postThreadEvent(ThreadEventId::ConnectionChanged, other);
        other = hub;
        other.state = 1;
        postThreadEvent(ThreadEventId::ConnectionChanged, other);
        pump();
        EXPECT_TRUE(d.IsModal());
        other.state = 8;
        postThreadEvent(ThreadEventId::ConnectionChanged, other);
        pump();
        EXPECT_FALSE(d.IsModal());
    });
    const auto renames = payloads<RenameServerPayload>(ThreadEventId::RenameServer);
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_EQ(renames[0].serverSerial, "SER3");
    EXPECT_EQ(renames[0].serverName, "Bench hub");
}

TEST_F(ServerPropertiesTest, ConnectedForCountsOnEverySecond) {
    open([](wxDialog& d) {
        // A fixed text makes the result independent of the clock: one tick must turn 12 into 13.
        control<wxTextCtrl>(d, "connectedForTextCtrl")->ChangeValue("12 sec");
        // The timer is never started. It only lends its id to the event, which is then handled at
        // once by ProcessWindowEvent.
        wxTimer timer(&d, ServerPropertiesController::ConnectedForTimerId);
        wxTimerEvent tick(timer);
        d.ProcessWindowEvent(tick);
        EXPECT_EQ(value(d, "connectedForTextCtrl"), "13 sec");
        click(d, "closeButton");
    });
}

TEST_F(ServerPropertiesTest, LinksAndConfigureAskOtherWindowsAndClose) {
    hub.remoteAdmin = true;
    // No close click follows: the link has to end the dialog itself, or open() would not return.
    open([](wxDialog& d) { clickLink(d, "latencyLink"); });
    EXPECT_EQ(events->count(ThreadEventId::ShowStatistics), 1u);
    open([](wxDialog& d) { clickLink(d, "manageIgnoresLink"); });
    const auto ignores = events->payloadsOf<AddressConnIdStringPayload>(ThreadEventId::ShowManageIgnores);
    ASSERT_EQ(ignores.size(), 1u);
    EXPECT_EQ(ignores[0].connectionId, 3);
    open([](wxDialog& d) { click(d, "configureButton"); });
    ASSERT_EQ(posted(ThreadEventId::RequestServerAdmin).size(), 1u);
}

TEST_F(ServerPropertiesTest, ServiceFrontEndRefusesConfigureAndHidesLatency) {
    hub.remoteAdmin = true;
    // With this flag the configure click gives a message box in place of the admin request, and
    // the dialog stays open until closeButton is clicked.
    app.startFlags().serviceFrontEnd = true;
    open([this](wxDialog& d) {
        EXPECT_FALSE(shown(d, "latencyLink"));
        click(d, "configureButton");
        pump();
        EXPECT_TRUE(d.IsModal());
        click(d, "closeButton");
    });
    const auto boxes = events->payloadsOf<MessageBoxEvent>(ThreadEventId::DisplaySingleMessageBox);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Currently unavailable when running the client as a service");
    EXPECT_EQ(boxes[0].style, kMessageBoxStyleWarning);
    EXPECT_TRUE(posted(ThreadEventId::RequestServerAdmin).empty());
}

}  // namespace
}  // namespace qvtest
