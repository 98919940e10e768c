#include "core/payloads/SerializablePayload.h"

#include "core/text/PayloadXml.h"

wxString SerializablePayload::serialize(int eventId) const {
    tinyxml2::XMLPrinter printer(nullptr, false);
    printer.OpenElement(payloadName(), false);
    payloadxml::writeAttribute(printer, "eventId", eventId);
    writeFields(printer);
    printer.CloseElement(false);
    return payloadxml::printedText(printer);
}

bool SerializablePayload::deserialize(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    if (utf8.data() == nullptr || utf8.length() == 0) return false;
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(utf8.data(), utf8.length()) != tinyxml2::XML_SUCCESS) return false;
    const tinyxml2::XMLElement* element = document.FirstChildElement();
    if (element == nullptr) return false;
    readFields(*element);
    return true;
}
