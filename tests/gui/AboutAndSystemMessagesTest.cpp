// The About dialog and the System Messages window on the test display.
#include <wx/clipbrd.h>
#include <wx/hyperlink.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "gui/AboutController.h"
#include "gui/CustomLogViewerController.h"
#include "tests/gui/DialogScript.h"
#include "core/events/LogItemEvent.h"
#include "core/events/MessageBoxEvent.h"
#include "gui/UserInterface.h"

namespace qvtest {
namespace {

// Runs the About dialog and the log window on a live main window and checks what they show, post
// and leave behind. Constructing an AboutController runs its modal dialog to the end, so the steps
// for it are queued with whenShown beforehand. Log lines reach the viewer as LogItemAdded thread
// events: a test posts one, pumps the queue, and text() then reads the control. Hiding, clearing
// and copying are driven through the window's own buttons and events.
class AboutTest : public GuiFixture {};

TEST_F(AboutTest, NamesTheProductAndItsVersionAndClosesWithoutStatistics) {
    window();
    whenShown(prompts, [](wxDialog& d) {
        EXPECT_EQ(control<wxStaticText>(d, "applicationLabel")->GetLabel(), "Quorvanta USB Share Client 5.2.3");
        EXPECT_EQ(control<wxStaticText>(d, "descriptionLabel")->GetLabel(), "Quorvanta USB Share Client");
        EXPECT_EQ(control<wxHyperlinkCtrl>(d, "websiteLabel")->GetURL(), AboutController::WebsiteAddress);
        EXPECT_TRUE(control<wxButton>(d, "statisticsButton")->IsShown());
        EXPECT_EQ(d.GetSize(), wxSize(450, 450));
        click(d, "wxID_OK");
    });
    EventRecorder events({ThreadEventId::ShowStatistics});
    AboutController about(window().mainFrame(), &app);
    EXPECT_FALSE(about.statisticsRequested());
    // Delivers whatever the closed dialog may have queued; without this the count of zero would
    // prove nothing.
    pump();
    EXPECT_EQ(events.count(ThreadEventId::ShowStatistics), 0u);
}

TEST_F(AboutTest, StatisticsButtonClosesFirstThenAsksForTheStatisticsWindow) {
    // Built before the recorder: the toolkit tries the latest bound handler first, so the recorder
    // sees the event and skips it on to the main window.
    window();
    EventRecorder events({ThreadEventId::ShowStatistics});
    whenShown(prompts, [](wxDialog& d) { click(d, "statisticsButton"); });
    postThreadEvent(ThreadEventId::ShowAbout);
    pump();
    ASSERT_EQ(events.count(ThreadEventId::ShowStatistics), 1u);
    ASSERT_NE(window().statisticsWindow(), nullptr);
    // A second request while it is open opens nothing more.
    wxWindow* first = window().statisticsWindow();
    postThreadEvent(ThreadEventId::ShowStatistics);
    pump();
    // The same pointer shows that the open window was kept and not replaced.
    EXPECT_EQ(window().statisticsWindow(), first);
    first->Close();
    pump();
    EXPECT_EQ(window().statisticsWindow(), nullptr);
}

TEST_F(AboutTest, ServiceFrontEndHidesTheStatisticsButton) {
    window();
    // Set before the controller is constructed, because the dialog has already been shown and
    // closed when the constructor returns.
    app.startFlags().serviceFrontEnd = true;
    whenShown(prompts, [](wxDialog& d) {
        EXPECT_FALSE(control<wxButton>(d, "statisticsButton")->IsShown());
        click(d, "wxID_OK");
    });
    AboutController about(window().mainFrame(), &app);
}

class SystemMessagesTest : public GuiFixture {
protected:
    // Builds the main window on first use. The pointer is dereferenced unchecked, so the window
    // must own a viewer.
    CustomLogViewerController& viewer() { return *window().systemMessages(); }
    wxString text() {
        // Lines can still be waiting outside the control, so they are flushed before its value is
        // read.
        viewer().flushPendingLines();
        return control<wxTextCtrl>(viewer().window(), "logTextCtrl")->GetValue();
    }
    // Returns once the event has been pumped. Unlike the fixture's post, it does not build the
    // main window, so a test that wants the line shown calls window() first. The fixed default
    // time keeps the text independent of the clock.
    void log(wxLogLevel level, const wxString& message, time_t when = 1700000000) {
        wxLogRecordInfo info;
        info.timestamp = when;
        postThreadEvent(ThreadEventId::LogItemAdded, LogItemEvent(level, message, info));
        pump();
    }
};

TEST_F(SystemMessagesTest, LineHoldsLocalTimeTagAndMessage) {
    wxLogRecordInfo info;
    info.timestamp = 1700000000;
    // Formatted in the local zone of the machine instead of written as a literal, so the test
    // holds in any zone; in UTC it reads 2023-11-14 22:13:20.
    const wxString when = wxDateTime(static_cast<time_t>(1700000000)).Format("%Y-%m-%d %H:%M:%S");
    // Tags are padded to six characters before the colon so that messages line up. Message, Info
    // and Debug share one tag, and the message follows the colon without a space.
    const struct {
        wxLogLevel level;
        const char* tag;
    } cases[] = {{wxLOG_FatalError, "FATAL :"}, {wxLOG_Error, "ERROR :"}, {wxLOG_Warning, "WARN  :"},
                 {wxLOG_Message, "INFO  :"},    {wxLOG_Info, "INFO  :"},  {wxLOG_Debug, "INFO  :"}};
    for (const auto& c : cases)
        EXPECT_EQ(CustomLogViewerController::formatLine(LogItemEvent(c.level, "hello", info)),
                  when + " " + c.tag + "hello\n");
}

TEST_F(SystemMessagesTest, InformationStaysHiddenAWarningShowsTheWindowWithTheLineLast) {
    window();
    EXPECT_FALSE(viewer().window().IsShown());
    // The information line has to come first: once the warning has shown the window, staying
    // hidden could no longer be observed.
    log(wxLOG_Info, "first");
    EXPECT_FALSE(viewer().window().IsShown());
    EXPECT_TRUE(text().EndsWith("INFO  :first\n"));
    log(wxLOG_Warning, "careful");
    EXPECT_TRUE(viewer().window().IsShown());
    // Compares just the end, which leaves room for lines logged earlier.
    EXPECT_TRUE(text().EndsWith("WARN  :careful\n"));
    EXPECT_EQ(viewer().window().GetSize(), wxSize(550, 250));
}

TEST_F(SystemMessagesTest, MenuItemShowsItAndCloseOnlyHides) {
    window();
    postThreadEvent(ThreadEventId::ShowSystemMessages);
    pump();
    EXPECT_TRUE(viewer().window().IsShown());
    click(viewer().window(), "closeButton");
    EXPECT_FALSE(viewer().window().IsShown());
    // Shown again before the next way of closing is tried, since a window that is still hidden
    // would pass the check below for nothing.
    postThreadEvent(ThreadEventId::ShowSystemMessages);
    pump();
    viewer().window().Close();
    EXPECT_FALSE(viewer().window().IsShown());
    // Escape closes it as it closes the other dialogs.
    postThreadEvent(ThreadEventId::ShowSystemMessages);
    pump();
    pressKey(viewer().window(), WXK_ESCAPE);
    EXPECT_FALSE(viewer().window().IsShown());
    // The viewer outlives all three ways of closing, so later log lines still have somewhere to
    // go.
    EXPECT_NE(window().systemMessages(), nullptr);
}

TEST_F(SystemMessagesTest, ClearAsksTheSinkAndEmptiesOnlyWhenItAnswers) {
    window();
    log(wxLOG_Info, "kept until cleared");
    click(viewer().window(), "clearButton");
    pump();
    EXPECT_EQ(posted(ThreadEventId::ClearLog).size(), 1u);
    // The click has merely posted a request; the text stays until LogCleared comes back.
    EXPECT_FALSE(text().empty());
    // The test answers in place of the sink.
    postThreadEvent(ThreadEventId::LogCleared);
    pump();
    EXPECT_TRUE(text().empty());
}

TEST_F(SystemMessagesTest, CopyPutsTheWholeLogOnTheClipboard) {
    window();
    log(wxLOG_Info, "one");
    log(wxLOG_Info, "two");
    click(viewer().window(), "copyButton");
    // Taken after the click, because copying needs to open the clipboard itself. The locker closes
    // it again at the end of the scope.
    wxClipboardLocker locker;
    ASSERT_FALSE(!locker);
    wxTextDataObject data;
    ASSERT_TRUE(wxTheClipboard->GetData(data));
    EXPECT_EQ(data.GetText(), text());
    EXPECT_TRUE(data.GetText().Contains("INFO  :two\n"));
}

TEST_F(SystemMessagesTest, ABusyLogKeepsTheNewestLinesOnly) {
    window();
    const size_t total = CustomLogViewerController::MaxLines * 3;
    wxLogRecordInfo info;
    info.timestamp = 1700000000;
    for (size_t i = 0; i < total; ++i)
        postThreadEvent(ThreadEventId::LogItemAdded, LogItemEvent(wxLOG_Info, wxString::Format("line %zu", i), info));
    // Pumped once after the loop, so the viewer gets the lines as one burst.
    pump();
    const wxString all = text();
    EXPECT_EQ(viewer().lineCount(), CustomLogViewerController::MaxLines);
    EXPECT_EQ(static_cast<size_t>(all.Freq('\n')), CustomLogViewerController::MaxLines);
    EXPECT_TRUE(all.EndsWith(wxString::Format("INFO  :line %zu\n", total - 1)));
    EXPECT_FALSE(all.Contains(wxString::Format(":line %zu\n", total - CustomLogViewerController::MaxLines - 1)));
}

TEST_F(SystemMessagesTest, RedirectedLogSaysWhereItWent) {
    // This test never calls window(), so the layouts are loaded here.
    loadUserInterface();
    wxFrame frame(nullptr, wxID_ANY, "parent", wxPoint(100, 200), wxSize(400, 250));
    CustomLogViewerController redirected(&frame, "/tmp/client.log");
    redirected.flushPendingLines();
    EXPECT_EQ(control<wxTextCtrl>(redirected.window(), "logTextCtrl")->GetValue(),
              "This log has been redirected to /tmp/client.log");
    // From here on the viewer no longer listens, so the line posted next must leave its text
    // unchanged.
    redirected.unbindEvents();
    log(wxLOG_Info, "not for this window");
    EXPECT_EQ(control<wxTextCtrl>(redirected.window(), "logTextCtrl")->GetValue(),
              "This log has been redirected to /tmp/client.log");
}

}  // namespace
}  // namespace qvtest
