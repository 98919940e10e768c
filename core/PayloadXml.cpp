#include "core/PayloadXml.h"

#include "core/Helpers.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace payloadxml {

namespace {

const char* attributeOf(const tinyxml2::XMLElement& element, const char* name) {
    return element.Attribute(name);
}

// The leading signed number of the attribute as the C library reads it (0
// when the attribute is missing or does not start with a number), in 64 bits
// on every target, so that narrowing keeps the same low bits on i386.
long long leadingSigned(const tinyxml2::XMLElement& element, const char* name) {
    const char* value = attributeOf(element, name);
    if (value == nullptr) return 0;
    return std::strtoll(value, nullptr, 10);
}

}  // namespace

void writeAttribute(tinyxml2::XMLPrinter& printer, const char* name, int value) {
    printer.PushAttribute(name, value);
}

void writeAttribute(tinyxml2::XMLPrinter& printer, const char* name, unsigned value) {
    printer.PushAttribute(name, value);
}

void writeAttribute(tinyxml2::XMLPrinter& printer, const char* name, bool value) {
    printer.PushAttribute(name, value ? "true" : "false");
}

void writeAttribute(tinyxml2::XMLPrinter& printer, const char* name, const wxString& value) {
    const wxScopedCharBuffer utf8 = value.utf8_str();
    printer.PushAttribute(name, utf8.data() != nullptr ? utf8.data() : "");
}

wxString printedText(const tinyxml2::XMLPrinter& printer) {
    const char* printed = printer.CStr();
    const size_t size = printer.CStrSize() > 0 ? static_cast<size_t>(printer.CStrSize() - 1) : 0;
    // The printer ends lines with a line feed only, so every carriage return
    // it wrote belongs to a value.
    std::string text;
    text.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        if (printed[i] == '\r')
            text += "&#13;";
        else
            text += printed[i];
    }
    return wxString::FromUTF8(text.data(), text.size());
}

uint32_t readU32(const tinyxml2::XMLElement& element, const char* name) {
    const char* value = attributeOf(element, name);
    if (value == nullptr) return 0;
    return static_cast<uint32_t>(std::strtoull(value, nullptr, 10));
}

uint16_t readU16(const tinyxml2::XMLElement& element, const char* name) {
    return static_cast<uint16_t>(leadingSigned(element, name));
}

uint8_t readU8(const tinyxml2::XMLElement& element, const char* name) {
    return static_cast<uint8_t>(leadingSigned(element, name));
}

wxString readText(const tinyxml2::XMLElement& element, const char* name) {
    const char* value = attributeOf(element, name);
    return value != nullptr ? fromUtf8Strict(value, std::strlen(value)) : wxString();
}

bool readBool(const tinyxml2::XMLElement& element, const char* name) {
    const char* value = attributeOf(element, name);
    return value != nullptr && std::strcmp(value, "true") == 0;
}

}  // namespace payloadxml
