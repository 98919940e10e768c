#include "core/payloads/RenameServerPayload.h"

#include "core/text/PayloadXml.h"
#include "core/events/ThreadEvents.h"

using namespace payloadxml;

bool RenameServerPayload::post(int eventId) const { return postThreadEventWithId(eventId, *this); }

void RenameServerPayload::writeFields(tinyxml2::XMLPrinter& printer) const {
    writeAttribute(printer, "serverSerial", serverSerial);
    writeAttribute(printer, "serverName", serverName);
}

void RenameServerPayload::readFields(const tinyxml2::XMLElement& element) {
    serverSerial = readText(element, "serverSerial");
    serverName = readText(element, "serverName");
}
