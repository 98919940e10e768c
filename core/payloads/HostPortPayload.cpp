#include "core/payloads/HostPortPayload.h"

#include "core/payloads/PayloadRegistry.h"
#include "core/text/PayloadXml.h"
#include "core/events/ThreadEvents.h"

using namespace payloadxml;

bool HostPortPayload::post(int eventId) const { return postThreadEventWithId(eventId, *this); }

void HostPortPayload::registerPayloadClass() {
    // A second registration is refused by the registry and changes nothing.
    ::registerPayloadClass("HostPortPayload", payloadFactoryOf<HostPortPayload>());
}

void HostPortPayload::writeFields(tinyxml2::XMLPrinter& printer) const {
    writeAttribute(printer, "host", host);
    writeAttribute(printer, "port", static_cast<int>(port));
}

void HostPortPayload::readFields(const tinyxml2::XMLElement& element) {
    host = readText(element, "host");
    // The leading decimal number, kept in 32 bits.
    port = static_cast<int32_t>(readU32(element, "port"));
}

namespace {
// Known from program start, whichever component first reads a payload text.
const bool registered = (HostPortPayload::registerPayloadClass(), true);
}  // namespace
