#include "core/payloads/SetDebugLevelPayload.h"

#include "core/text/PayloadXml.h"
#include "core/events/ThreadEvents.h"

using namespace payloadxml;

bool SetDebugLevelPayload::post(int eventId) const { return postThreadEventWithId(eventId, *this); }

void SetDebugLevelPayload::writeFields(tinyxml2::XMLPrinter& printer) const {
    writeAttribute(printer, "level", static_cast<unsigned>(level));
    writeAttribute(printer, "timestamp", timestamp);
}

void SetDebugLevelPayload::readFields(const tinyxml2::XMLElement& element) {
    level = readU8(element, "level");
    timestamp = readText(element, "timestamp");
}
