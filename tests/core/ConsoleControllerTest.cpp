// The console front end writes every message box to the log, literally,
// while it runs, and nothing after stop.
#include <memory>

#include <gtest/gtest.h>

#include "core/ConsoleController.h"
#include "tests/support/EventPump.h"
#include "tests/core/EventTestSupport.h"
#include "tests/support/LogCapture.h"
#include "core/events/MessageBoxEvent.h"

namespace {

using qvtest::LogCapture;
using qvtest::PumpedEventHandler;
using qvtest::ScopedThreadEventTarget;

TEST(ConsoleController, LogsBothKindsOfMessageBoxLiterallyAtMessageLevel) {
    PumpedEventHandler hub;
    ScopedThreadEventTarget target(&hub);
    // Declared after the handler it binds to, so it is destroyed first and can still unbind from a
    // living handler.
    ConsoleController controller("OSEventLog", nullptr, false, &hub);
    EXPECT_EQ(controller.logTarget, "OSEventLog");
    controller.start();  // changes nothing

    LogCapture log;
    // The percent signs would be taken as conversions if the text were ever used as a format
    // string. The record must show them unchanged.
    MessageBoxEvent("hub says %s %d %n 100%", kMessageBoxStyleError)
        .post(ThreadEventId::DisplaySingleMessageBox);
    {
        auto box = std::make_unique<MessageBoxEvent>("two\nlines", kMessageBoxStyleInformation);
        box->post(ThreadEventId::DisplayCoalescableMessageBox);
    }  // the event keeps its own copy
    MessageBoxEvent("same", kMessageBoxStyleWarning)
        .post(ThreadEventId::DisplayCoalescableMessageBox);
    MessageBoxEvent("same", kMessageBoxStyleWarning)
        .post(ThreadEventId::DisplayCoalescableMessageBox);
    // Posted events wait in the queue until this call, so the four records appear together and in
    // the order of posting.
    hub.pump();

    const auto records = log.records();
    // Fatal on a mismatch, because the lines below index the records.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].text, "hub says %s %d %n 100%");
    EXPECT_EQ(records[1].text, "two\nlines");
    EXPECT_EQ(records[2].text, "same");  // repeats are not merged
    EXPECT_EQ(records[3].text, "same");
    // Error, information and warning boxes were posted, yet the style does not affect the log
    // level.
    for (const auto& r : records) EXPECT_EQ(r.level, static_cast<wxLogLevel>(wxLOG_Message));
    controller.stop();
}

TEST(ConsoleController, AfterStopMessageBoxesReachNoHandler) {
    PumpedEventHandler hub;
    ScopedThreadEventTarget target(&hub);
    auto controller = std::make_unique<ConsoleController>(wxString(), nullptr, false, &hub);
    // The object still exists after stop, so the first message checks stop itself. The later reset
    // destroys a controller that has already stopped, and the second message checks the state
    // after that.
    controller->stop();
    LogCapture log;
    MessageBoxEvent("late", kMessageBoxStyleError).post(ThreadEventId::DisplaySingleMessageBox);
    hub.pump();
    controller.reset();
    MessageBoxEvent("later", kMessageBoxStyleError)
        .post(ThreadEventId::DisplayCoalescableMessageBox);
    hub.pump();
    EXPECT_TRUE(log.records().empty());
}

TEST(ConsoleController, UsesTheEventTargetByDefaultAndUnbindsWhenDeletedWithoutStop) {
    PumpedEventHandler hub;
    ScopedThreadEventTarget target(&hub);
    LogCapture log;
    {
        // No handler is passed, so the controller binds to the current event target. That target
        // must therefore be set before this line.
        ConsoleController controller("", nullptr, true);
        EXPECT_TRUE(controller.adminMode);
        MessageBoxEvent("seen", kMessageBoxStyleError).post(ThreadEventId::DisplaySingleMessageBox);
        // Has to run inside the block, while the controller is still bound.
        hub.pump();
    }
    // The handler outlives the controller. If the destructor left its binding in place, this event
    // would call into a destroyed object.
    MessageBoxEvent("unseen", kMessageBoxStyleError).post(ThreadEventId::DisplaySingleMessageBox);
    hub.pump();
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "seen");
}

TEST(ConsoleController, AMessageBoxWithoutItsPayloadIsRefused) {
    PumpedEventHandler hub;
    ScopedThreadEventTarget target(&hub);
    ConsoleController controller("", nullptr, false, &hub);
    LogCapture log;
    // Posts the same event id with a plain string in place of a MessageBoxEvent, so the
    // controller's handler finds no payload of the type it expects.
    postThreadEventString(ThreadEventId::DisplaySingleMessageBox, "bare text");
    hub.pump();
    // The one warning of takePayload, no message record.
    EXPECT_TRUE(log.atLevel(wxLOG_Message).empty());
    controller.stop();
}

}  // namespace
