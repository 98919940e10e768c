#include "gui/LatencyGraph.h"

#include <algorithm>

#include <wx/dcclient.h>

#include "core/events/ConnectionEvent.h"
#include "core/payloads/ConnectionLatencyStatisticPayload.h"
#include "core/text/Language.h"

// The size 20 is repeated as the modulus in onLatency; the two must change together.
const char* const LatencyGraph::ColourNames[20] = {
    "AQUAMARINE",     "BLACK",          "BLUE",        "BLUE VIOLET",      "BROWN",
    "CADET BLUE",     "CORAL",          "CORNFLOWER BLUE", "CYAN",         "DARK GREY",
    "DARK GREEN",     "DARK OLIVE GREEN", "DARK ORCHID", "DARK SLATE BLUE", "DARK SLATE GREY",
    "DARK TURQUOISE", "DIM GREY",       "FIREBRICK",   "FOREST GREEN",     "TAN",
};

namespace {
// Process-wide: colours go on from one opening of the window to the next.
uint8_t gColourIndex = 0;

// Used both for measuring the legend's width and for drawing it, so the reserved space fits the
// text. The id tells hubs of the same name apart.
wxString legendText(const LatencyEntry& entry, uint16_t connectionId) {
    return wxString::Format("%s (%u)", entry.name, static_cast<unsigned>(connectionId));
}
}  // namespace

LatencyGraph::LatencyGraph(int interval, wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER),
      interval_(interval) {
    Bind(wxEVT_PAINT, &LatencyGraph::onPaint, this);
    bindings_.add(ThreadEventId::ConnectionLatencyStatistic, &LatencyGraph::onLatency);
    bindings_.add(ThreadEventId::ConnectionChanged, &LatencyGraph::onConnectionChanged);
}

LatencyGraph::~LatencyGraph() {
    // The bindings go first, so no event can reach the entries while they are being destroyed.
    bindings_.clear();
    entries_.clear();
}

unsigned LatencyGraph::axisMaximum(float largest) {
    if (largest <= 0) return 0;
    // Integer division drops the remainder: 7.5 becomes 7, then 0, then 10. The result lies above
    // the largest sample, so lines stay inside the plot, and it divides evenly into ten grid
    // steps.
    return static_cast<unsigned>(largest) / 10 * 10 + 10;
}

void LatencyGraph::onLatency(wxThreadEvent& event) {
    event.Skip();
    const auto* sample = takePayload<ConnectionLatencyStatisticPayload>(event);
    if (!sample) return;
    auto it = entries_.find(sample->connectionId);
    if (it == entries_.end()) {
        // The name and the colour are fixed by the hub's first sample. The colour index moves on
        // only for a new line and starts over after the last colour.
        it = entries_.emplace(sample->connectionId, LatencyEntry(sample->connectionName, ColourNames[gColourIndex]))
                 .first;
        gColourIndex = static_cast<uint8_t>((gColourIndex + 1) % 20);
    }
    it->second.addSample(sample->latency);
    Refresh();
}

void LatencyGraph::onConnectionChanged(wxThreadEvent& event) {
    event.Skip();
    const auto* record = takePayload<ConnectionEvent>(event);
    // A record with the lowest state bit set keeps the line.
    if (!record || (record->state & 1)) return;
    if (entries_.erase(record->connectionId)) Refresh();
}

float LatencyGraph::largestSample() const {
    // Starting from 0 makes a chart without entries return 0, which axisMaximum turns into "no
    // scale".
    float largest = 0;
    for (const auto& [id, entry] : entries_)
        for (float sample : entry.samples) largest = std::max(largest, sample);
    return largest;
}

void LatencyGraph::onPaint(wxPaintEvent&) {
    // The toolkit requires a wxPaintDC to be created in a paint handler, so draw takes a plain
    // wxDC and works on other surfaces too.
    wxPaintDC dc(this);
    draw(dc, GetClientSize());
}

void LatencyGraph::draw(wxDC& dc, const wxSize& size) {
    const int W = size.x, H = size.y;
    dc.Clear();
    wxCoord L = 0;
    // L is the widest legend text; that much room is kept free at the right.
    for (const auto& [id, entry] : entries_) L = std::max(L, dc.GetTextExtent(legendText(entry, id)).x);
    const wxString title = getLanguageString("LATENCY_GRAPH_TITLE");
    const wxSize titleSize = dc.GetTextExtent(title);
    const int th = titleSize.y;
    const int top = th + 10;

    dc.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_SOLID));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawText(title, (W - titleSize.x) / 2, 5);
    // With W 600, L 100, H 300 and th 20, the frame is 451 by 231 pixels from (40, 30), so its
    // edges lie at x 490 and y 260, which is H - 40.
    dc.DrawRectangle(40, top, W - L - 49, H - th - 49);

    dc.SetPen(wxPen(wxColour(240, 240, 240), 1, wxPENSTYLE_SOLID));
    dc.SetTextForeground(wxColour(200, 200, 200));
    // The distances between the frame's edges, 450 by 230 in the same example. All samples and
    // grid lines are placed with them.
    const float plotW = static_cast<float>(W - L - 50);
    const float plotH = static_cast<float>(H - th - 50);
    const unsigned A = axisMaximum(largestSample());

    for (int i = 1; i <= 9; ++i) {
        const float yf = i * plotH / 10 + top;
        const int y = static_cast<int>(yf);
        dc.DrawLine(41, y, W - L - 11, y);
        if (A != 0) {
            // Labels fall from top to bottom: with A 30 the first line reads 27 and the ninth 3.
            const wxString label = wxString::Format("%u", static_cast<unsigned>(A - A / 10 * i));
            const wxSize extent = dc.GetTextExtent(label);
            dc.DrawText(label, 35 - extent.x, static_cast<int>(yf - 0.5 * extent.y));
        }
    }
    // One step per sample place: 450 / 30 is 15 pixels, so sample i lies at 40 + 15 * i.
    const float step = plotW / 30;
    for (int i = 1; i <= 29; ++i) {
        const int x = static_cast<int>(i * step + 40);
        dc.DrawLine(x, th + 11, x, H - 41);
    }
    // Without samples only the title, frame and grid appear. The return also keeps A from being 0
    // in the divisions below.
    if (A == 0) return;

    dc.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_SOLID));
    dc.SetTextForeground(*wxBLACK);
    dc.DrawText("0ms", 5, static_cast<int>(H - 40 - 0.5 * th));
    dc.DrawLine(35, H - 40, 40, H - 40);
    dc.DrawLine(40, H - 40, 40, H - 35);
    dc.DrawText(wxString::Format("%ums", A), 5, static_cast<int>(top - 0.5 * th));
    dc.DrawLine(35, top, 40, top);

    // The newest sample has index 29, so "now" lies one step left of the frame's right edge, at
    // 475 in the example.
    const int nowX = static_cast<int>(29 * step + 40);
    const wxString now = getLanguageString("LATENCY_NOW");
    dc.DrawText(now, nowX - dc.GetTextExtent(now).x / 2, H - 35);
    dc.DrawLine(nowX, H - 40, nowX, H - 35);
    const wxString ago = getLanguageString("LATENCY_NSEC_AGO");
    // The translated text is itself the format and must take one integer. With an interval of 2
    // seconds it receives 60 here and 30 for the middle label.
    dc.DrawText(wxString::Format(ago, interval_ * 30), 40, H - 35);
    dc.SetTextForeground(wxColour(200, 200, 200));
    const wxString middle = wxString::Format(ago, static_cast<int>(interval_ * 30 * 0.5));
    dc.DrawText(middle, static_cast<int>(40 - 0.5 * dc.GetTextExtent(middle).x + 0.5 * plotW), H - 35);

    int k = 0;
    // The map is ordered by connection id, so legend rows keep their order between repaints.
    for (const auto& [id, entry] : entries_) {
        const wxColour colour = colours_.Find(entry.colourName);
        dc.SetPen(wxPen(colour, 1, wxPENSTYLE_SOLID));
        dc.SetTextForeground(colour);
        dc.DrawText(legendText(entry, id), W - 5 - L, top + k * th);
        const auto& s = entry.samples;
        for (int i = 0; i + 1 < LatencyEntry::Samples; ++i) {
            // A 0 marks an absent sample, so the line has a gap there instead of falling to the
            // axis. A sample between two zeros draws nothing.
            if (s[i] == 0 || s[i + 1] == 0) continue;
            // The y axis of the screen points down, so heights are subtracted from H - 40: a
            // sample of 15 with A 30 and plotH 230 lies 115 pixels above the bottom line.
            dc.DrawLine(static_cast<int>(i * step + 40), (H - 40) - static_cast<int>(s[i] / A * plotH),
                        static_cast<int>((i + 1) * step + 40), (H - 40) - static_cast<int>(s[i + 1] / A * plotH));
        }
        ++k;
    }
}
