#include "core/payloads/QualifiedAddressPayload.h"

#include "core/text/PayloadXml.h"
#include "core/events/ThreadEvents.h"

using namespace payloadxml;

bool QualifiedAddressPayload::post(int eventId) const {
    return postThreadEventWithId(eventId, *this);
}

void QualifiedAddressPayload::writeFields(tinyxml2::XMLPrinter& printer) const {
    writeAttribute(printer, "address", address);
    writeAttribute(printer, "connectionId", unsigned{connectionId});
}

void QualifiedAddressPayload::readFields(const tinyxml2::XMLElement& element) {
    address = readU32(element, "address");
    connectionId = readU16(element, "connectionId");
}
