// The statistics window: a resizable, modeless top-level window holding the
// latency graph.  The main window opens one at a time and destroys it when
// it is closed.  Main thread only.
#pragma once

#include <wx/dialog.h>

class LatencyGraph;

class StatisticsViewer : public wxDialog {
public:
    // Shows itself.  interval: seconds between two pings of a hub.
    StatisticsViewer(wxWindow* parent, int interval);
    ~StatisticsViewer() override;

    LatencyGraph* graph() const { return graph_; }

private:
    LatencyGraph* graph_ = nullptr;
};
