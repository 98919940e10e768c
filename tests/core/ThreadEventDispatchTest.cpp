// How thread events reach their handlers: most recently bound first, on to
// the next only when a handler lets the event go on, and a payload of the
// wrong class (or none) is refused with one warning.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/EventPump.h"
#include "tests/core/EventTestSupport.h"
#include "tests/support/LogCapture.h"
#include "core/payloads/QualifiedAddressPayload.h"
#include "core/payloads/StringPayload.h"

namespace {

using qvtest::LogCapture;
using qvtest::PumpedEventHandler;
using qvtest::ScopedThreadEventTarget;

// Three handlers share one id and are bound in the order first, second, third. The run goes
// backwards through them, and each of the later two has to call Skip for the next to be reached.
TEST(ThreadEventDispatch, MostRecentlyBoundRunsFirstAndSkipPassesItOn) {
    PumpedEventHandler hub;
    // Makes the hub the receiver of postThreadEvent; it is declared after the hub, so it is
    // destroyed before it.
    ScopedThreadEventTarget target(&hub);
    std::vector<std::string> order;
    const int id = toInt(ThreadEventId::DeviceChanged);
    hub.Bind(
        wxEVT_THREAD, [&](wxThreadEvent&) { order.push_back("first"); }, id);
    hub.Bind(
        wxEVT_THREAD,
        [&](wxThreadEvent& e) {
            order.push_back("second");
            e.Skip();
        },
        id);
    hub.Bind(
        wxEVT_THREAD,
        [&](wxThreadEvent& e) {
            order.push_back("third");
            e.Skip();
        },
        id);
    // A handler of another id never sees it.
    hub.Bind(
        wxEVT_THREAD, [&](wxThreadEvent&) { order.push_back("other"); },
        toInt(ThreadEventId::ConnectionChanged));

    // Posting only queues the event; the handlers run inside pump, so the order is still empty
    // until then.
    ASSERT_TRUE(postThreadEvent(ThreadEventId::DeviceChanged));
    hub.pump();
    EXPECT_EQ(order, (std::vector<std::string>{"third", "second", "first"}));
}

TEST(ThreadEventDispatch, AHandlerThatConsumesStopsTheChain) {
    PumpedEventHandler hub;
    ScopedThreadEventTarget target(&hub);
    std::vector<std::string> order;
    const int id = toInt(ThreadEventId::UseDevice);
    hub.Bind(
        wxEVT_THREAD, [&](wxThreadEvent&) { order.push_back("older"); }, id);
    // Bound last, so it runs first, and without Skip it ends the handling: "older" must not
    // appear.
    hub.Bind(
        wxEVT_THREAD, [&](wxThreadEvent&) { order.push_back("newer"); }, id);
    ASSERT_TRUE(postThreadEvent(ThreadEventId::UseDevice, QualifiedAddressPayload(1, 2)));
    hub.pump();
    EXPECT_EQ(order, (std::vector<std::string>{"newer"}));
}

TEST(ThreadEventDispatch, EachEventCarriesItsOwnCopyOfThePayload) {
    PumpedEventHandler hub;
    ScopedThreadEventTarget target(&hub);
    std::vector<wxString> seen;
    hub.Bind(
        wxEVT_THREAD,
        [&](wxThreadEvent& e) {
            // takePayload gives null when the event does not carry a StringPayload, so the pointer
            // has to be tested before use.
            if (const auto* p = takePayload<StringPayload>(e)) seen.push_back(p->string);
        },
        toInt(ThreadEventId::CustomCommand));
    {
        StringPayload p("one");
        postThreadEvent(ThreadEventId::CustomCommand, p);
        // Both events are still queued when the text changes. If they shared the payload object,
        // the result would be "two" twice; it would also be gone by the time of pump, since the
        // block ends first.
        p.string = "two";  // the queued copy keeps "one"
        postThreadEvent(ThreadEventId::CustomCommand, p);
    }
    hub.pump();
    EXPECT_EQ(seen, (std::vector<wxString>{"one", "two"}));
}

// Ids no other test uses, so the once-per-id-and-class warning is this
// test's own.
constexpr int kWrongClassId = 9001;
constexpr int kNoPayloadId = 9002;

// Three events with the wrong class and one with the right class go to the same handler, which
// counts both outcomes.
TEST(ThreadEventDispatch, AWrongClassPayloadIsIgnoredWithOneWarning) {
    PumpedEventHandler hub;
    ScopedThreadEventTarget target(&hub);
    int handled = 0;
    int ignored = 0;
    hub.Bind(
        wxEVT_THREAD,
        [&](wxThreadEvent& e) {
            if (takePayload<QualifiedAddressPayload>(e) != nullptr)
                ++handled;
            else
                ++ignored;
        },
        kWrongClassId);
    // Capturing has to start before pump, because the warning is written while the handler asks
    // for the payload.
    LogCapture log;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(postThreadEventWithId(kWrongClassId, StringPayload("x")));
    // The right payload comes after the refused ones to show that earlier refusals do not block
    // the id for later events.
    ASSERT_TRUE(postThreadEventWithId(kWrongClassId, QualifiedAddressPayload(4, 5)));
    hub.pump();
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(ignored, 3);

    const auto warnings = log.atLevel(wxLOG_Warning);
    // Three refusals but one warning: repeats for the same id and expected class stay silent, so a
    // faulty sender cannot flood the log.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].text.Find("9001"), wxNOT_FOUND) << warnings[0].text;
    EXPECT_NE(warnings[0].text.Find("expected payload QualifiedAddressPayload, got StringPayload"),
              wxNOT_FOUND)
        << warnings[0].text;
}

// Covers two events without a payload, one with a plain string set and one bare. Both are refused
// and share a single warning.
TEST(ThreadEventDispatch, AMissingPayloadIsIgnoredWithOneWarning) {
    PumpedEventHandler hub;
    ScopedThreadEventTarget target(&hub);
    int refused = 0;
    hub.Bind(
        wxEVT_THREAD,
        [&](wxThreadEvent& e) {
            if (takePayload<StringPayload>(e) == nullptr) ++refused;
        },
        kNoPayloadId);
    LogCapture log;
    auto* plain = new wxThreadEvent(wxEVT_THREAD, kNoPayloadId);
    // Text set directly on the event does not count as a payload, so the warning says "got none"
    // here too.
    plain->SetString("text, not a payload");
    ASSERT_TRUE(queueThreadEvent(plain));
    ASSERT_TRUE(queueThreadEvent(new wxThreadEvent(wxEVT_THREAD, kNoPayloadId)));
    hub.pump();
    EXPECT_EQ(refused, 2);
    const auto warnings = log.atLevel(wxLOG_Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].text.Find("expected payload StringPayload, got none"), wxNOT_FOUND)
        << warnings[0].text;
}

}  // namespace
