// The text and XML answers the control channel gives about hubs and their
// devices: the hub and device lines of "LIST", "SERVER INFO", "DEVICE INFO"
// and the client-state document of "GET CLIENT STATE".
//
// Every function reads the map it is given; the caller holds the core's
// connectionStateMutex for the whole call (rule reads take the configuration
// mutex inside it, the address texts the connection manager's table mutex).
// Hub texts are shown as sent, except that control characters become a blank
// in the text answers; in the XML, a character XML 1.0 cannot hold becomes
// U+FFFD (core/text/XmlText.h).
#pragma once

#include <cstdint>

#include <tinyxml2.h>
#include <wx/string.h>

#include "core/device/ConnectionState.h"

class Application;

namespace stateoutputs {

// "<host name>.<address>", or the 48-bit number (connection id << 32 |
// address) in decimal when the hub reported no host name.
wxString deviceAddressText(const ConnectionEvent& hub, const DeviceEvent& device);

wxString listServersAndDevices(const ConnectionStateMap& states, Application& application);
// nowLocalSeconds: the current time in the form of connectedTime.
wxString describeServer(const ConnectionStateMap& states, Application& application, const wxString& serverName,
                        int64_t nowLocalSeconds);
wxString describeDevice(const ConnectionStateMap& states, uint32_t address, uint16_t connectionId);
wxString buildClientStateXml(const ConnectionStateMap& states, Application& application);
int getConnectionIdByHostname(const ConnectionStateMap& states, const wxString& hostname);

// The element of a record, created in the document and not attached.
tinyxml2::XMLElement* connectionToXml(const ConnectionEvent& hub, tinyxml2::XMLDocument& document);
tinyxml2::XMLElement* deviceToXml(const DeviceEvent& device, tinyxml2::XMLDocument& document);

// Seconds since 1970 of the local wall clock (the form of connectedTime).
int64_t localWallClockSeconds();

}  // namespace stateoutputs
