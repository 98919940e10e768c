// What the command set asks of the client core beyond the configuration:
// looking hubs up and the core's texts.  The client core implements it; the
// control channel never reaches into the core's state directly.
#pragma once

#include <wx/string.h>

class ControlCoreAccess {
public:
    virtual ~ControlCoreAccess() = default;

    // Connection id of the first hub whose reported host name equals name
    // ignoring case (same length); -1 when there is none.
    virtual int getConnectionIdByHostname(const wxString& name) = 0;
};
