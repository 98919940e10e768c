#include "core/events/ConnectionEvent.h"

#include <tinyxml2.h>

#include "core/text/PayloadXml.h"

using namespace payloadxml;

void ConnectionEvent::writeFields(tinyxml2::XMLElement& e) const {
    setAttribute(e, "connectionId", static_cast<unsigned>(connectionId));
    setAttribute(e, "secure", secure);
    setAttribute(e, "serverMajor", static_cast<unsigned>(serverMajor));
    setAttribute(e, "serverMinor", static_cast<unsigned>(serverMinor));
    setAttribute(e, "serverRevision", static_cast<unsigned>(serverRevision));
    setAttribute(e, "remoteAdmin", remoteAdmin);
    setAttribute(e, "serverName", serverName);
    setAttribute(e, "interfaceName", interfaceName);
    setAttribute(e, "hostname", hostname);
    setAttribute(e, "serverSerial", serverSerial);
    setAttribute(e, "state", static_cast<int>(state));
    // connectedTime already counts local wall-clock seconds: written with
    // no zone shift of its own.
    setDateTime(e, "connectedTime", connectedTime);
    setAttribute(e, "host", host);
    setAttribute(e, "port", static_cast<int>(port));
    setAttribute(e, "error", error);
    setBase64(e, "uuid", uuid);
    setBase64(e, "transportId", transportId);
    setAttribute(e, "vantorelEnabled", vantorelEnabled);
    setAttribute(e, "vantorelAvailable", vantorelAvailable);
    setBase64(e, "vantorelId", vantorelId);
    setAttribute(e, "vantorelAuthorized", static_cast<unsigned>(vantorelAuthorized));
}

void ConnectionEvent::readFields(const tinyxml2::XMLElement& e) {
    connectionId = readU16(e, "connectionId");
    secure = readBool(e, "secure");
    serverMajor = readU8(e, "serverMajor");
    serverMinor = readU8(e, "serverMinor");
    serverRevision = readU8(e, "serverRevision");
    remoteAdmin = readBool(e, "remoteAdmin");
    serverName = readText(e, "serverName");
    interfaceName = readText(e, "interfaceName");
    hostname = readText(e, "hostname");
    serverSerial = readText(e, "serverSerial");
    state = readI32(e, "state");
    connectedTime = readLocalDateTime(e, "connectedTime");
    host = readText(e, "host");
    port = readI32(e, "port");
    error = readBool(e, "error");
    uuid = {};
    readBase64(e, "uuid", uuid);
    transportId = {};
    readBase64(e, "transportId", transportId);
    vantorelEnabled = readBool(e, "vantorelEnabled");
    vantorelAvailable = readBool(e, "vantorelAvailable");
    vantorelId = {};
    readBase64(e, "vantorelId", vantorelId);
    vantorelPin = {};
    vantorelAuthorized = readU8(e, "vantorelAuthorized");
}
