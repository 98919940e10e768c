// Payload of ListReverseClientsAck: a hub's answer to the request for its
// list of reverse clients.  Built by the hub layer, read by the control
// channel (and the reverse-clients dialog).
#pragma once

#include <wx/object.h>
#include <wx/string.h>

class ListReverseClientsAckPayload : public wxObject {
public:
    ListReverseClientsAckPayload() = default;
    ListReverseClientsAckPayload(const wxString& serverSerial_, const wxString& clients_)
        : serverSerial(serverSerial_.Clone()), clients(clients_.Clone()) {}
    ListReverseClientsAckPayload(const ListReverseClientsAckPayload& other)
        : wxObject(), serverSerial(other.serverSerial.Clone()), clients(other.clients.Clone()) {}
    ListReverseClientsAckPayload& operator=(const ListReverseClientsAckPayload& other) {
        serverSerial = other.serverSerial.Clone();
        clients = other.clients.Clone();
        return *this;
    }

    wxString serverSerial;  // serial of the answering hub
    wxString clients;       // its comma-separated reverse clients
};
