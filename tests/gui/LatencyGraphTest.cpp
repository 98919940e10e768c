// The statistics window's latency graph: its entries, colours and scale,
// and what it draws.
#include <cstdlib>

#include <wx/dcmemory.h>
#include <wx/image.h>

#include "core/events/ConnectionEvent.h"
#include "core/payloads/ConnectionLatencyStatisticPayload.h"
#include "tests/gui/DialogScript.h"
#include "gui/LatencyGraph.h"
#include "gui/StatisticsViewer.h"

namespace qvtest {
namespace {

// Feeds the latency graph through thread events and checks both its entries and the pixels it
// draws. sample() and state() post and pump, so the entries are up to date when they return. An
// entry keeps thirty samples with the newest last. For the drawing tests, render() paints into a
// bitmap, and count() and rows() turn that image into numbers by looking for a line's exact
// colour.
class LatencyGraphTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        window();
        viewer = new StatisticsViewer(window().mainFrame(), 3);
        pump();
    }
    void TearDown() override {
        // Destroyed before the base class takes down the main window, which is the viewer's parent
        // and would otherwise destroy it first, leaving this pointer dangling.
        viewer->Destroy();
        GuiFixture::TearDown();
    }
    LatencyGraph& graph() { return *viewer->graph(); }
    void sample(uint16_t id, float latency, const wxString& name = "hub") {
        postThreadEvent(ThreadEventId::ConnectionLatencyStatistic, ConnectionLatencyStatisticPayload(id, latency, name));
        pump();
    }
    void state(uint16_t id, int32_t value) {
        ConnectionEvent record;
        record.connectionId = id;
        record.state = value;
        postThreadEvent(ThreadEventId::ConnectionChanged, record);
        pump();
    }
    wxImage render(const wxSize& size = wxSize(500, 300)) {
        wxBitmap bitmap(size);
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxWHITE_BRUSH);
        graph().draw(dc, size);
        // A bitmap has to be released from the memory DC before it is used elsewhere, here for the
        // conversion.
        dc.SelectObject(wxNullBitmap);
        return bitmap.ConvertToImage();
    }
    // Pixels of exactly that colour in the plot area.
    static int count(const wxImage& image, const wxColour& colour, int fromX = 41) {
        // All three channels must match, so pixels blended with the background are not counted.
        int n = 0;
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = fromX; x < image.GetWidth(); ++x)
                n += image.GetRed(x, y) == colour.Red() && image.GetGreen(x, y) == colour.Green() &&
                     image.GetBlue(x, y) == colour.Blue();
        return n;
    }
    // Lowest and highest row holding that colour left of x.
    static std::pair<int, int> rows(const wxImage& image, const wxColour& colour, int toX) {
        // Rows are scanned from the top, so low is the smallest y, the upper edge on screen. Both
        // stay -1 if the colour is absent, which callers check before using them.
        int low = -1, high = -1;
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = 41; x < toX; ++x)
                if (image.GetRed(x, y) == colour.Red() && image.GetGreen(x, y) == colour.Green() &&
                    image.GetBlue(x, y) == colour.Blue()) {
                    if (low < 0) low = y;
                    high = y;
                }
        return {low, high};
    }
    StatisticsViewer* viewer = nullptr;
};

TEST_F(LatencyGraphTest, WindowIsTitledAndSized) {
    EXPECT_EQ(viewer->GetTitle(), "Statistics");
    EXPECT_EQ(viewer->GetSize(), wxSize(500, 300));
    EXPECT_TRUE(viewer->IsShown());
    EXPECT_FALSE(viewer->IsModal());
    EXPECT_TRUE(graph().entries().empty());
}

TEST_F(LatencyGraphTest, SamplesShiftInNewestLastAndTheOldestDrops) {
    sample(5, 12.5f, "Lab");
    // The reference is kept while more samples arrive, so the checks below see the same entry
    // change.
    const LatencyEntry& entry = graph().entries().at(5);
    EXPECT_EQ(entry.name, "Lab");
    EXPECT_EQ(entry.samples[29], 12.5f);
    EXPECT_EQ(entry.samples[28], 0.0f);
    // Thirty more samples push 12.5 out: 1 ends up in slot 0 and 30 in slot 29. One further sample
    // then moves 2 into slot 0. The name stays the one that came with the first sample.
    for (int i = 1; i <= 30; ++i) sample(5, float(i), "renamed");
    EXPECT_EQ(entry.name, "Lab");
    EXPECT_EQ(entry.samples[0], 1.0f);
    EXPECT_EQ(entry.samples[29], 30.0f);
    sample(5, 31);
    EXPECT_EQ(entry.samples[0], 2.0f);
}

TEST_F(LatencyGraphTest, AxisMaximumIsTheNextTenAbove) {
    EXPECT_EQ(LatencyGraph::axisMaximum(23.7f), 30u);
    // A multiple of ten moves up to the next one, so the highest sample stays below the top of the
    // axis.
    EXPECT_EQ(LatencyGraph::axisMaximum(30), 40u);
    EXPECT_EQ(LatencyGraph::axisMaximum(0.4f), 10u);
    EXPECT_EQ(LatencyGraph::axisMaximum(12.5f), 20u);
    // Zero is the exception: it gives no range at all.
    EXPECT_EQ(LatencyGraph::axisMaximum(0), 0u);
}

TEST_F(LatencyGraphTest, LeavingTheConnectedStatesRemovesTheLine) {
    sample(1, 5);
    sample(2, 6);
    // States 1 and 3 keep a line, while 4 and 8 below remove it.
    state(1, 1);
    state(2, 3);
    EXPECT_EQ(graph().entries().size(), 2u);
    state(1, 4);
    state(2, 8);
    EXPECT_TRUE(graph().entries().empty());
    // Removal is not final: the next sample from that connection starts a new entry.
    sample(2, 7);
    EXPECT_EQ(graph().entries().size(), 1u);
}

TEST_F(LatencyGraphTest, ColoursGoRoundTheTableAndListInConnectionOrder) {
    sample(7, 1);
    const wxString first = graph().entries().at(7).colourName;
    // Nineteen more connections after the first make twenty, so the next one, number 3, gets the
    // first colour again.
    for (uint16_t id = 100; id < 119; ++id) sample(id, 1);
    sample(3, 1);
    EXPECT_EQ(graph().entries().at(3).colourName, first);
    // Entries are ordered by connection id and not by arrival: 3 came last but stands first.
    EXPECT_EQ(graph().entries().begin()->first, 3);
}

TEST_F(LatencyGraphTest, TwoHubsAreDrawnInTheirColoursAtTheirHeights) {
    // The second colour of the table is black, the frame's: skip it.
    sample(1, 10.0f, "fast");
    sample(50, 1);
    // Removes the extra connection's line but does not give its colour back, so hub 2 takes the
    // one after it.
    state(50, 8);
    // Thirty samples fill the whole history. With fewer, the leading zeros would make the line
    // climb, and it would not be flat.
    for (int i = 0; i < 30; ++i) {
        sample(1, 10.0f, "fast");
        sample(2, 40.0f, "slow");
    }
    const wxImage image = render();
    wxColourDatabase colours;
    const wxColour fast = colours.Find(graph().entries().at(1).colourName);
    const wxColour slow = colours.Find(graph().entries().at(2).colourName);
    // With equal colours the two lines could not be told apart below.
    ASSERT_NE(fast, slow);
    // The plot ends left of the legend; lines are drawn only there.
    const auto [fastTop, fastBottom] = rows(image, fast, 300);
    const auto [slowTop, slowBottom] = rows(image, slow, 300);
    ASSERT_GE(fastTop, 0);
    ASSERT_GE(slowTop, 0);
    // A flat line each; the slower hub higher up (smaller y).
    EXPECT_LE(fastBottom - fastTop, 1);
    EXPECT_LE(slowBottom - slowTop, 1);
    EXPECT_LT(slowTop, fastTop);
    // Axis 50 ms: 10 ms sits a fifth of the plot height above the bottom.
    const int bottom = 300 - 40;
    // 40 ms lies four fifths up and 10 ms one fifth, so a quarter of the slow line's height must
    // equal the fast one's. In a plot 200 rows high that would be 160 / 4 = 40. Two pixels are
    // allowed for rounding.
    EXPECT_NEAR(bottom - fastTop, (bottom - slowTop) / 4.0, 2);
    // Saved for viewing when the variable is set; the test does not depend on the result.
    if (const char* dir = std::getenv("QV_SHOTS_DIR")) image.SaveFile(wxString(dir) + "/latency-graph.png", wxBITMAP_TYPE_PNG);
}

TEST_F(LatencyGraphTest, WithoutSamplesOnlyTheFrameAndTheGridAreDrawn) {
    const wxImage empty = render();
    EXPECT_GT(count(empty, wxColour(240, 240, 240)), 0);
    sample(1, 0);
    const wxImage zero = render();
    wxColourDatabase colours;
    EXPECT_GT(count(zero, wxColour(240, 240, 240)), 0);
    // An axis maximum of 0 leaves no scale to draw a line against. The search starts at column 0
    // to cover the full width of the image.
    EXPECT_EQ(count(zero, colours.Find(graph().entries().at(1).colourName), 0), 0);
}

}  // namespace
}  // namespace qvtest
