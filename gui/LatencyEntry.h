// The latency line of one hub in the statistics graph: its name, its colour
// and its last Samples ping times in milliseconds, the newest last; 0 means
// no sample (no reply yet).
#pragma once

#include <array>

#include <wx/object.h>
#include <wx/string.h>

class LatencyEntry : public wxObject {
public:
    static constexpr int Samples = 30;

    LatencyEntry() = default;
    LatencyEntry(const wxString& name_, const wxString& colourName_) : name(name_), colourName(colourName_) {}
    LatencyEntry(const LatencyEntry&) = default;
    LatencyEntry& operator=(const LatencyEntry&) = default;
    ~LatencyEntry() override = default;

    // Drops the oldest sample and adds latency as the newest.
    void addSample(float latency);

    wxString name;
    wxString colourName;
    std::array<float, Samples> samples{};
};
