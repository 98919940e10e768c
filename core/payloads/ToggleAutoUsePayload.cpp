#include "core/payloads/ToggleAutoUsePayload.h"

#include "core/text/PayloadXml.h"
#include "core/events/ThreadEvents.h"

using namespace payloadxml;

bool ToggleAutoUsePayload::post(int eventId) const { return postThreadEventWithId(eventId, *this); }

void ToggleAutoUsePayload::writeFields(tinyxml2::XMLPrinter& printer) const {
    writeAttribute(printer, "serverSerial", serverSerial);
    writeAttribute(printer, "serverName", serverName);
    writeAttribute(printer, "serverInterfaceName", serverInterfaceName);
    writeAttribute(printer, "idProduct", unsigned{idProduct});
    writeAttribute(printer, "idVendor", unsigned{idVendor});
    writeAttribute(printer, "address", address);
    writeAttribute(printer, "connectionId", unsigned{connectionId});
    writeAttribute(printer, "state", unsigned{state});
}

void ToggleAutoUsePayload::readFields(const tinyxml2::XMLElement& element) {
    serverSerial = readText(element, "serverSerial");
    serverName = readText(element, "serverName");
    serverInterfaceName = readText(element, "serverInterfaceName");
    idProduct = readU16(element, "idProduct");
    idVendor = readU16(element, "idVendor");
    address = readU32(element, "address");
    connectionId = readU16(element, "connectionId");
    state = readU8(element, "state");
}
