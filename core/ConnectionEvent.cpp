/*
 * Copies a hub record field by field; the copy constructor in the header runs this same assignment
 * on an object holding its defaults. A field left out of the list would therefore keep its default
 * in a new copy, and the compiler would not complain.
 */
#include "core/ConnectionEvent.h"

ConnectionEvent& ConnectionEvent::operator=(const ConnectionEvent& other) {
    // Assigning a record to itself changes nothing, so the strings are not cloned onto themselves.
    if (this == &other) return *this;
    // Clone() gives each copy its own text buffer, so records handed to
    // other threads never share string storage.
    serverName = other.serverName.Clone();
    interfaceName = other.interfaceName.Clone();
    hostname = other.hostname.Clone();
    host = other.host.Clone();
    serverSerial = other.serverSerial.Clone();
    serverMajor = other.serverMajor;
    serverMinor = other.serverMinor;
    serverRevision = other.serverRevision;
    remoteAdmin = other.remoteAdmin;
    port = other.port;
    error = other.error;
    secure = other.secure;
    connectionId = other.connectionId;
    state = other.state;
    connectedTime = other.connectedTime;
    uuid = other.uuid;
    transportId = other.transportId;
    vantorelAvailable = other.vantorelAvailable;
    vantorelEnabled = other.vantorelEnabled;
    vantorelId = other.vantorelId;
    vantorelPin = other.vantorelPin;
    vantorelAuthorized = other.vantorelAuthorized;
    return *this;
}
