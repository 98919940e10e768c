// One hub's properties: name, version, state, address, time connected,
// connection id, network interface and serial, with the hub's actions:
// rename it, open the latency statistics, open its ignored devices, ask for
// its administration dialog.  While open it follows the hub: it closes when
// the connection closes and shows a new name when the hub reports one.
// Modal; runs inside the constructor.  Main thread only.
#pragma once

#include <wx/dialog.h>
#include <wx/object.h>
#include <wx/timer.h>

#include "core/events/EventBindings.h"

class Application;
class ConnectionEvent;

class ServerPropertiesController : public wxObject {
public:
    static constexpr int ConnectedForTimerId = 1;

    // item: a copy of the hub node's record, kept by the caller for the call.
    ServerPropertiesController(Application* application, wxWindow* parent, const ConnectionEvent& item);
    ~ServerPropertiesController() override;

    // The address text of a hub record: host, port, the peer address when
    // the host is a name, the TLS part when secure.
    static wxString addressText(const ConnectionEvent& item, const wxString& peerIp, const wxString& tlsInfo);
    // "Connected", "Connecting" or "Logged in", with " (error)" when set.
    static wxString stateText(const ConnectionEvent& item);

private:
    void showConnection(const ConnectionEvent& item);
    void applyServerConfig(const wxString& name);
    void onPropertiesTimer(wxTimerEvent& event);
    void onRenameLink(wxCommandEvent& event);
    void onLatencyLink(wxCommandEvent& event);
    void onManageIgnoresLink(wxCommandEvent& event);
    void onConfigureButton(wxCommandEvent& event);
    void onConnectionChanged(wxThreadEvent& event);
    void onServerConfigChanged(wxThreadEvent& event);
    void setText(const char* control, const wxString& text);
    void showControl(const char* control, bool show);

    wxDialog dialog;
    wxTimer* connectedForTimer = nullptr;
    int connectionId = 0;
    bool isServiceFrontEnd = false;
    wxString serverSerial;
    wxString serverName;
    Application* application_;
    EventBindings<ServerPropertiesController> bindings_{this};
};
