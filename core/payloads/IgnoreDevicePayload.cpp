#include "core/payloads/IgnoreDevicePayload.h"

#include "core/text/PayloadXml.h"
#include "core/events/ThreadEvents.h"

using namespace payloadxml;

bool IgnoreDevicePayload::post(int eventId) const { return postThreadEventWithId(eventId, *this); }

void IgnoreDevicePayload::writeFields(tinyxml2::XMLPrinter& printer) const {
    writeAttribute(printer, "idVendor", unsigned{idVendor});
    writeAttribute(printer, "idProduct", unsigned{idProduct});
    writeAttribute(printer, "connectionId", unsigned{connectionId});
    writeAttribute(printer, "deviceSerial", deviceSerial);
    writeAttribute(printer, "qualifyBySerial", qualifyBySerial);
}

void IgnoreDevicePayload::readFields(const tinyxml2::XMLElement& element) {
    idVendor = readU16(element, "idVendor");
    idProduct = readU16(element, "idProduct");
    connectionId = readU16(element, "connectionId");
    deviceSerial = readText(element, "deviceSerial");
    qualifyBySerial = readBool(element, "qualifyBySerial");
}
