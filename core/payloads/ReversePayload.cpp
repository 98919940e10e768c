#include "core/payloads/ReversePayload.h"

#include "core/text/PayloadXml.h"
#include "core/events/ThreadEvents.h"

using namespace payloadxml;

bool ReversePayload::post(int eventId) const { return postThreadEventWithId(eventId, *this); }

void ReversePayload::writeFields(tinyxml2::XMLPrinter& printer) const {
    writeAttribute(printer, "serverSerial", serverSerial);
    writeAttribute(printer, "clientHost", clientHost);
    writeAttribute(printer, "clientPort", static_cast<unsigned>(clientPort));
}

void ReversePayload::readFields(const tinyxml2::XMLElement& element) {
    serverSerial = readText(element, "serverSerial");
    clientHost = readText(element, "clientHost");
    clientPort = readU32(element, "clientPort");
}
