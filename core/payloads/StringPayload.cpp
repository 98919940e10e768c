#include "core/payloads/StringPayload.h"

#include "core/text/PayloadXml.h"
#include "core/events/ThreadEvents.h"

using namespace payloadxml;

bool StringPayload::post(int eventId) const { return postThreadEventWithId(eventId, *this); }

void StringPayload::writeFields(tinyxml2::XMLPrinter& printer) const {
    writeAttribute(printer, "string", string);
}

void StringPayload::readFields(const tinyxml2::XMLElement& element) {
    string = readText(element, "string");
}
