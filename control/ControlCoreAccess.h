// What the command set asks of the client core beyond the configuration:
// looking hubs up, the core's texts, and the password form of a use request.
// The client core implements it; the control channel never reaches into the
// core's state directly.  Every operation runs on the main thread.
#pragma once

#include <cstdint>

#include <wx/string.h>

class ControlCoreAccess {
public:
    virtual ~ControlCoreAccess() = default;

    // Connection id of the first hub whose reported host name equals name
    // ignoring case (same length); -1 when there is none.
    virtual int getConnectionIdByHostname(const wxString& name) = 0;

    // A hub is reached at the host and port: the host name it reported or the
    // host text it was added with (both ignoring case), or its peer address.
    virtual bool hasHubAt(const wxString& host, int port) = 0;

    // The hub and device lines of "LIST".
    virtual wxString listServersAndDevices() = 0;
    // "SERVER INFO" of the hub with that name; empty when there is none.
    virtual wxString describeServer(const wxString& serverName) = 0;
    // "DEVICE INFO" of one device; empty when there is none.
    virtual wxString describeDevice(uint32_t address, uint16_t connectionId) = 0;
    // The client-state XML document of "GET CLIENT STATE".
    virtual wxString buildClientStateXml() = 0;

    // A use request with a password: the core makes sure the client driver
    // runs and runs the before-bind hooks, as for a plain use request, then
    // has the hub layer send the password form of the request.
    virtual void useDeviceWithPassword(uint32_t address, uint16_t connectionId, const wxString& password) = 0;
};
