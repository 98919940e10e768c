// Stand-in for the connection manager until the hub layer is wired in: it
// keeps no connections, and answers the exit chain's StopConnections as the
// manager does once its table is empty (ConnectionsStopped, then
// ShutdownApplication).  Replace with the hub layer's ConnectionManager.
#pragma once

#include <wx/event.h>
#include <wx/weakref.h>

#include "HubLayer.h"

class StandInConnectionManager : public HubLayer {
public:
    explicit StandInConnectionManager(wxEvtHandler* hub);
    ~StandInConnectionManager() override;

    wxString getConnectionIpAsString(uint16_t) override { return wxString(); }
    wxString getSslPeerInfoString(uint16_t) override { return wxString(); }

private:
    void handleStopConnections(wxThreadEvent& event);
    void handleConnectionsStopped(wxThreadEvent& event);
    void unbindEvents();

    wxWeakRef<wxEvtHandler> hub_;
    bool bound_ = false;
    bool stopping_ = false;
};
