#include "gui/StatisticsViewer.h"

#include <wx/sizer.h>

#include "core/text/Language.h"
#include "gui/LatencyGraph.h"

StatisticsViewer::StatisticsViewer(wxWindow* parent, int interval)
    : wxDialog(parent, wxID_ANY, getLanguageString("STATISTICS_BUTTON_LABEL"), wxDefaultPosition, wxSize(500, 300),
               wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxCLOSE_BOX) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    graph_ = new LatencyGraph(interval, this);
    sizer->Add(graph_, 1, wxEXPAND, 0);
    SetSizer(sizer);
    SetAutoLayout(true);
    Show();
}

StatisticsViewer::~StatisticsViewer() = default;
