#include "core/payloads/ConnectionLatencyStatisticPayload.h"

#include <cstdio>
#include <cstdlib>

#include "core/text/PayloadXml.h"
#include "core/events/ThreadEvents.h"

using namespace payloadxml;

wxString ConnectionLatencyStatisticPayload::serialize(int) const {
    tinyxml2::XMLPrinter printer(nullptr, false);
    printer.OpenElement(payloadName(), false);
    writeFields(printer);
    printer.CloseElement(false);
    return printedText(printer);
}

bool ConnectionLatencyStatisticPayload::post(int eventId) const { return postThreadEventWithId(eventId, *this); }

void ConnectionLatencyStatisticPayload::writeFields(tinyxml2::XMLPrinter& printer) const {
    writeAttribute(printer, "connectionId", static_cast<unsigned>(connectionId));
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(latency));
    printer.PushAttribute("latency", text);
    writeAttribute(printer, "connectionName", connectionName);
}

void ConnectionLatencyStatisticPayload::readFields(const tinyxml2::XMLElement& element) {
    connectionId = readU16(element, "connectionId");
    const char* value = element.Attribute("latency");
    latency = value ? static_cast<float>(std::strtod(value, nullptr)) : 0.0f;
    connectionName = readText(element, "connectionName");
}
