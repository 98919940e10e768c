#include "core/payloads/AddressConnIdStringPayload.h"

#include "core/text/PayloadXml.h"
#include "core/events/ThreadEvents.h"

using namespace payloadxml;

bool AddressConnIdStringPayload::post(int eventId) const {
    return postThreadEventWithId(eventId, *this);
}

void AddressConnIdStringPayload::writeFields(tinyxml2::XMLPrinter& printer) const {
    writeAttribute(printer, "address", address);
    writeAttribute(printer, "connectionId", unsigned{connectionId});
    writeAttribute(printer, "string", string);
}

void AddressConnIdStringPayload::readFields(const tinyxml2::XMLElement& element) {
    address = readU32(element, "address");
    connectionId = readU16(element, "connectionId");
    string = readText(element, "string");
}
