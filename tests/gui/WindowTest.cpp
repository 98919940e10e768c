// The main window itself: geometry restored and saved, close hides it (and
// ends the service front end), the show and hide requests, the style swap;
// and the message list and boxes.
#include <gtest/gtest.h>
#include <wx/display.h>
#include <wx/timer.h>
#include <wx/xrc/xmlres.h>

#include "tests/gui/GuiFixture.h"
#include "core/payloads/AppExitRequestPayload.h"
#include "core/events/MessageBoxEvent.h"

using namespace qvtest;

namespace {

class WindowTest : public GuiFixture {};

TEST_F(WindowTest, FirstStartIsCentredAtTheDefaultSize) {
    wxFrame* frame = window().mainFrame();
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(frame->GetTitle(), "Quorvanta USB Share Client");
    EXPECT_EQ(frame->GetSize(), wxSize(400, 250));
    const wxRect screen = wxDisplay(0u).GetGeometry();
    // The frame is centred on display 0. On a screen of 1280 by 1024 that gives (440, 387).
    EXPECT_EQ(frame->GetPosition(), wxPoint((screen.width - 400) / 2, (screen.height - 250) / 2));
    EXPECT_FALSE(frame->HasFlag(wxSTAY_ON_TOP));
    EXPECT_FALSE(frame->GetIcons().IsEmpty());
}

// A stored 0 in either coordinate counts as no saved position, and 90000 lies outside the
// displays. Both cases fall back to a centred frame, while the stored size is used in every row.
TEST_F(WindowTest, SavedGeometryIsRestoredWhenItIsOnADisplay) {
    struct Case {
        const char *x, *y;
        bool centred;
    } cases[] = {{"300", "200", false}, {"0", "300", true}, {"300", "0", true}, {"90000", "90000", true}};
    for (const Case& c : cases) {
        app.set("/General/MainFrameX", c.x);
        app.set("/General/MainFrameY", c.y);
        app.set("/General/MainFrameWidth", "500");
        app.set("/General/MainFrameHeight", "300");
        // Each row needs a controller of its own, because the geometry is read when the frame is
        // created. stop() writes the position back, but the next row sets all four keys again
        // before it builds another.
        GUIController controller(wxString(), &app, false);
        const wxPoint at = controller.mainFrame()->GetPosition();
        EXPECT_EQ(controller.mainFrame()->GetSize(), wxSize(500, 300));
        if (c.centred)
            EXPECT_NE(at, wxPoint(atoi(c.x), atoi(c.y))) << c.x << "," << c.y;
        else
            EXPECT_EQ(at, wxPoint(300, 200));
        controller.stop();
    }
}

TEST_F(WindowTest, SizeIsSavedButATransientTinySizeNever) {
    wxFrame* frame = window().mainFrame();
    frame->SetSize(520, 340);
    pump();
    EXPECT_EQ(app.configGetString("/General/MainFrameWidth", ""), "520");
    EXPECT_EQ(app.configGetString("/General/MainFrameHeight", ""), "340");
    // The event is made by hand, so the handler sees 4 by 26 while the frame keeps its real size.
    // The saved width must stay at 520.
    wxSizeEvent tiny(wxSize(4, 26), frame->GetId());
    tiny.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(tiny);
    EXPECT_EQ(app.configGetString("/General/MainFrameWidth", ""), "520");
    // The same limit applies on loading: a tiny size already in the configuration is passed over
    // for the default of 400 by 250.
    app.set("/General/MainFrameWidth", "4");
    app.set("/General/MainFrameHeight", "26");
    GUIController again(wxString(), &app, false);
    EXPECT_EQ(again.mainFrame()->GetSize(), wxSize(400, 250));
    again.stop();
}

TEST_F(WindowTest, StopSavesThePosition) {
    window().mainFrame()->Move(123, 234);
    window().stop();
    EXPECT_EQ(app.configGetString("/General/MainFrameX", ""), "123");
    EXPECT_EQ(app.configGetString("/General/MainFrameY", ""), "234");
}

TEST_F(WindowTest, CloseHidesAndShowBringsItBack) {
    wxFrame* frame = window().mainFrame();
    // Close returns false when the close event is vetoed. The frame is hidden and not destroyed,
    // so the pointer stays usable for the show and hide requests that follow.
    EXPECT_FALSE(frame->Close());
    pump();
    EXPECT_FALSE(frame->IsShown());
    postThreadEvent(ThreadEventId::ShowMainWindow);
    pump();
    EXPECT_TRUE(frame->IsShown());
    postThreadEvent(ThreadEventId::HideMainWindow);
    pump();
    EXPECT_FALSE(frame->IsShown());
}

TEST_F(WindowTest, InTheServiceFrontEndCloseEndsTheFrontEnd) {
    // The flag is set before the first call to window(), so it is in place when the frame is
    // built.
    app.startFlags().serviceFrontEnd = true;
    wxFrame* frame = window().mainFrame();
    // The close is vetoed here too, but the frame stays visible and an exit request is posted
    // instead.
    EXPECT_FALSE(frame->Close());
    pump();
    EXPECT_TRUE(frame->IsShown());
    const auto exits = payloads<AppExitRequestPayload>(ThreadEventId::AppExitRequest);
    ASSERT_EQ(1u, exits.size());
    EXPECT_FALSE(exits[0].confirmIfInUse);
}

TEST_F(WindowTest, AlwaysOnTopAndStartMinimizedToggles) {
    app.set("/General/AlwaysOnTop", "1");
    wxFrame* frame = window().mainFrame();
    EXPECT_TRUE(frame->HasFlag(wxSTAY_ON_TOP));
    // ProcessEvent runs the handler before it returns, so the checks need no pump().
    wxCommandEvent top(wxEVT_MENU, XRCID("alwaysOnTopMenuItem"));
    frame->GetEventHandler()->ProcessEvent(top);
    EXPECT_FALSE(frame->HasFlag(wxSTAY_ON_TOP));
    // The fallback is the opposite of the expected value, so a key that was never written fails
    // the check. The same goes for AutoMinimize below.
    EXPECT_FALSE(app.configGetBool("/General/AlwaysOnTop", true));
    wxCommandEvent minimized(wxEVT_MENU, XRCID("autoMinimizeMenuItem"));
    frame->GetEventHandler()->ProcessEvent(minimized);
    EXPECT_TRUE(app.configGetBool("/General/AutoMinimize", false));
}

TEST_F(WindowTest, MessageListCollectsLinesUntilOk) {
    window();
    // The style picks the image: 0x304 gives 0, 0x104 gives 1 and 0x800 gives 2. The first two
    // share the 0x100 bit, so the 0x200 bit takes precedence over it.
    post(ThreadEventId::DisplayCoalescableMessageBox, MessageBoxEvent("first", 0x304));
    post(ThreadEventId::DisplayCoalescableMessageBox, MessageBoxEvent("second", 0x104));
    post(ThreadEventId::DisplayCoalescableMessageBox, MessageBoxEvent("third", 0x800));
    MessageList& list = window().messageList();
    ASSERT_TRUE(list.isShown());
    EXPECT_EQ(list.dialog()->GetTitle(), "Quorvanta USB Share Client");
    ASSERT_EQ(list.list()->GetItemCount(), 3);
    const char* texts[] = {"first", "second", "third"};
    const int images[] = {0, 1, 2};
    for (int i = 0; i < 3; ++i) {
        wxListItem line;
        line.SetId(i);
        // GetItem fills in only the fields named in the mask, so it has to be set before the call.
        line.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_IMAGE);
        ASSERT_TRUE(list.list()->GetItem(line));
        EXPECT_EQ(line.GetText(), texts[i]);
        EXPECT_EQ(line.GetImage(), images[i]);
    }
    wxCommandEvent ok(wxEVT_BUTTON, XRCID("okButton"));
    list.dialog()->GetEventHandler()->ProcessEvent(ok);
    EXPECT_FALSE(list.isShown());
    EXPECT_EQ(list.lineCount(), 0);

    // The list must be usable again after OK, and a count of one shows that the earlier three
    // lines are gone.
    post(ThreadEventId::DisplayCoalescableMessageBox, MessageBoxEvent("again", 0));
    EXPECT_TRUE(list.isShown());
    EXPECT_EQ(list.list()->GetItemCount(), 1);
    // Closing the list is the same as OK.
    EXPECT_FALSE(list.dialog()->Close());
    EXPECT_FALSE(list.isShown());
    EXPECT_EQ(list.lineCount(), 0);
}

TEST_F(WindowTest, MessageListKeepsItsPlaceAndABoundedNumberOfLines) {
    window();
    post(ThreadEventId::DisplayCoalescableMessageBox, MessageBoxEvent("one", 0));
    MessageList& list = window().messageList();
    list.dialog()->SetSize(700, 200);
    // The size is read back instead of assuming 700 by 200, because the window system may adjust
    // it.
    const wxSize chosen = list.dialog()->GetSize();
    // With the line "one" above, this makes kMaxLines + 51 messages. The last row must be the
    // newest, so room is made by dropping earlier lines and not by refusing later ones.
    for (int i = 0; i < MessageList::kMaxLines + 50; ++i)
        postThreadEvent(ThreadEventId::DisplayCoalescableMessageBox, MessageBoxEvent(wxString::Format("m%d", i), 0));
    pump();
    EXPECT_EQ(list.dialog()->GetSize(), chosen);
    EXPECT_EQ(list.list()->GetItemCount(), MessageList::kMaxLines);
    EXPECT_EQ(list.list()->GetItemText(MessageList::kMaxLines - 1), wxString::Format("m%d", MessageList::kMaxLines + 49));
}

TEST_F(WindowTest, SingleBoxesNeverStack) {
    window();
    // While the first box is open, a flood of further single messages
    // arrives; they join the message list instead of opening more boxes.
    prompts.push([this](wxDialog*) {
        // Posting and pumping inside the callback makes the events arrive while the first box is
        // still open. Pumping after it had returned would not test stacking.
        for (int i = 0; i < 20; ++i)
            postThreadEvent(ThreadEventId::DisplaySingleMessageBox, MessageBoxEvent(wxString::Format("n%d", i), 0x204));
        pump();
        return int(wxID_OK);
    });
    post(ThreadEventId::DisplaySingleMessageBox, MessageBoxEvent("first", 0x204));
    // One recorded prompt means that none of the twenty messages opened a box, and the line count
    // below shows that none was lost.
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0], "first");
    EXPECT_EQ(prompts.styles[0] & (wxICON_ERROR | wxOK), wxICON_ERROR | wxOK);
    EXPECT_EQ(window().messageList().lineCount(), 20);
    // Once it is closed, the next one is a box again.
    post(ThreadEventId::DisplaySingleMessageBox, MessageBoxEvent("later", 0x804));
    EXPECT_EQ(prompts.asked.size(), 2u);
}

}  // namespace
