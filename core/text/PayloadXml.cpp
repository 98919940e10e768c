#include "core/text/PayloadXml.h"

#include "core/text/Helpers.h"
#include "core/text/XmlText.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <wx/base64.h>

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
    printer.PushAttribute(name, xmltext::attributeValue(value).c_str());
}

wxString printedText(const tinyxml2::XMLPrinter& printer) {
    const size_t size = printer.CStrSize() > 0 ? static_cast<size_t>(printer.CStrSize() - 1) : 0;
    return xmltext::printedText(printer.CStr(), size);
}

void setAttribute(tinyxml2::XMLElement& element, const char* name, unsigned value) {
    element.SetAttribute(name, value);
}

void setAttribute(tinyxml2::XMLElement& element, const char* name, int value) { element.SetAttribute(name, value); }

void setAttribute(tinyxml2::XMLElement& element, const char* name, bool value) {
    element.SetAttribute(name, value ? "true" : "false");
}

void setAttribute(tinyxml2::XMLElement& element, const char* name, const wxString& value) {
    element.SetAttribute(name, xmltext::attributeValue(value).c_str());
}

void setBase64(tinyxml2::XMLElement& element, const char* name, const uint8_t* bytes, size_t count) {
    element.SetAttribute(name, wxBase64Encode(bytes, count).utf8_str().data());
}

void setDateTime(tinyxml2::XMLElement& element, const char* name, int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm parts {};
    gmtime_r(&t, &parts);
    char text[32] = {};
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    element.SetAttribute(name, text);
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

int32_t readI32(const tinyxml2::XMLElement& element, const char* name) {
    return static_cast<int32_t>(leadingSigned(element, name));
}

void readBase64(const tinyxml2::XMLElement& element, const char* name, uint8_t* bytes, size_t count) {
    const char* value = attributeOf(element, name);
    if (value == nullptr) return;
    const wxMemoryBuffer decoded = wxBase64Decode(value, std::strlen(value), wxBase64DecodeMode_Strict);
    if (decoded.GetDataLen() == 0) return;
    std::memcpy(bytes, decoded.GetData(), std::min(decoded.GetDataLen(), count));
}

int64_t readLocalDateTime(const tinyxml2::XMLElement& element, const char* name) {
    const char* value = attributeOf(element, name);
    if (value == nullptr) return -1;
    struct tm parts {};
    const char* end = strptime(value, "%Y-%m-%dT%H:%M:%S", &parts);
    if (end == nullptr || *end != '\0') return -1;
    parts.tm_isdst = -1;
    const time_t t = mktime(&parts);
    if (t == static_cast<time_t>(-1)) return -1;
    return static_cast<int64_t>(t);
}

}  // namespace payloadxml
