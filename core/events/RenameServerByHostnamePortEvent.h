// Payload of RenameServerByHostnamePort: the new name for the hub reached
// at a host and port.
#pragma once

#include <wx/object.h>
#include <wx/string.h>

class RenameServerByHostnamePortEvent : public wxObject {
public:
    RenameServerByHostnamePortEvent() = default;
    RenameServerByHostnamePortEvent(const wxString& host_, long port_, const wxString& serverName_)
        : host(host_.Clone()), port(port_), serverName(serverName_.Clone()) {}
    RenameServerByHostnamePortEvent(const RenameServerByHostnamePortEvent& other)
        : wxObject(), host(other.host.Clone()), port(other.port), serverName(other.serverName.Clone()) {}
    RenameServerByHostnamePortEvent& operator=(const RenameServerByHostnamePortEvent& other) {
        host = other.host.Clone();
        port = other.port;
        serverName = other.serverName.Clone();
        return *this;
    }

    wxString host;
    long port = 0;
    wxString serverName;
};
