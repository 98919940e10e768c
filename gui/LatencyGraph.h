// The latency chart of the statistics window: for every connected hub one
// coloured line of its last 30 ping times, a legend, a millisecond axis
// scaled to the largest sample and a time axis in seconds.  It listens to
// ConnectionLatencyStatistic (a sample) and ConnectionChanged (a hub that
// leaves the connected states loses its line) for as long as it exists; it
// keeps nothing beyond its own life.  Main thread only.
#pragma once

#include <cstdint>
#include <map>

#include <wx/colour.h>
#include <wx/dc.h>
#include <wx/gdicmn.h>
#include <wx/panel.h>

#include "gui/LatencyEntry.h"
#include "core/events/EventBindings.h"

class LatencyGraph : public wxPanel {
public:
    // The colours new lines take in turn, names of the toolkit's colour
    // database.
    static const char* const ColourNames[20];

    // interval: seconds between two samples of a hub (for the time labels).
    LatencyGraph(int interval, wxWindow* parent);
    ~LatencyGraph() override;

    // The axis maximum for the largest sample: the next multiple of ten
    // above it (23.7 gives 30, 30 gives 40); 0 when there is no sample.
    static unsigned axisMaximum(float largest);

    const std::map<uint16_t, LatencyEntry>& entries() const { return entries_; }
    // Draws the chart on dc for a client area of size.
    void draw(wxDC& dc, const wxSize& size);

private:
    void onPaint(wxPaintEvent& event);
    void onLatency(wxThreadEvent& event);
    void onConnectionChanged(wxThreadEvent& event);
    float largestSample() const;

    int interval_;
    wxColourDatabase colours_;
    std::map<uint16_t, LatencyEntry> entries_;
    EventBindings<LatencyGraph> bindings_{this};
};
