// The connection manager as the client core uses it.  It binds its own
// thread-event handlers on the application object: StopConnections starts
// its shutdown, and when every connection is gone it posts
// ConnectionsStopped and then ShutdownApplication, which ends the core's
// exit chain.  The core deletes it at shutdown.
#pragma once

#include <cstdint>

#include <wx/string.h>

class HubLayer {
public:
    virtual ~HubLayer() = default;

    // The hub connection's peer address text; empty when there is none.
    virtual wxString getConnectionIpAsString(uint16_t connectionId) = 0;
    // The TLS peer certificate text of that connection; empty when none.
    virtual wxString getSslPeerInfoString(uint16_t connectionId) = 0;
    // True when a connection matches a hub named by host and port: the host
    // name the hub reported or the host text it was added with (both
    // ignoring case), or its peer address; and the port.
    virtual bool hasHubAt(const wxString& host, int port) = 0;
    // The number of hub connections held now.
    virtual int32_t getConnectionCount() = 0;
};
