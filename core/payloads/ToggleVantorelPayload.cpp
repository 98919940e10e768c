#include "core/payloads/ToggleVantorelPayload.h"

#include "core/text/PayloadXml.h"
#include "core/events/ThreadEvents.h"

using namespace payloadxml;

bool ToggleVantorelPayload::post(int eventId) const { return postThreadEventWithId(eventId, *this); }

void ToggleVantorelPayload::writeFields(tinyxml2::XMLPrinter& printer) const {
    writeAttribute(printer, "serverSerial", serverSerial);
    writeAttribute(printer, "on", on);
}

void ToggleVantorelPayload::readFields(const tinyxml2::XMLElement& element) {
    serverSerial = readText(element, "serverSerial");
    on = readBool(element, "on");
}
