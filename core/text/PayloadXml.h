// Reading and writing the attributes of a payload's XML text form.
//
// A payload travels as one empty element named after its class, whose first
// attribute is "eventId" and whose other attributes are its fields in
// declared order.  Numbers are written in decimal, texts as UTF-8 (the
// printer escapes &, <, >, " and '; core/text/XmlText.h says what becomes of the
// characters XML cannot hold as they are), a bool as "true" or "false".
//
// Reading is forgiving in the way the C library's number parsing is: a
// missing or non-numeric attribute gives 0, a number followed by other
// characters gives the number, and a value too wide for its field keeps only
// the field's low bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <tinyxml2.h>
#include <wx/string.h>

namespace payloadxml {

// Writers: one attribute each, on an element the printer has opened.
void writeAttribute(tinyxml2::XMLPrinter& printer, const char* name, int value);
void writeAttribute(tinyxml2::XMLPrinter& printer, const char* name, unsigned value);
void writeAttribute(tinyxml2::XMLPrinter& printer, const char* name, bool value);
void writeAttribute(tinyxml2::XMLPrinter& printer, const char* name, const wxString& value);

// The printed element as text.  Tab, line feed and carriage return inside an
// attribute value are written as character references, which a parser keeps
// (it would turn the characters themselves into blanks).
wxString printedText(const tinyxml2::XMLPrinter& printer);

// The same on an element of a document (the hub and device records of the
// client-state document): numbers in decimal, bools as "true"/"false".
void setAttribute(tinyxml2::XMLElement& element, const char* name, unsigned value);
void setAttribute(tinyxml2::XMLElement& element, const char* name, int value);
void setAttribute(tinyxml2::XMLElement& element, const char* name, bool value);
void setAttribute(tinyxml2::XMLElement& element, const char* name, const wxString& value);
// Bytes as Base64.
void setBase64(tinyxml2::XMLElement& element, const char* name, const uint8_t* bytes, size_t count);
template <size_t N>
void setBase64(tinyxml2::XMLElement& element, const char* name, const std::array<uint8_t, N>& bytes) {
    setBase64(element, name, bytes.data(), N);
}
// Seconds since 1970 written as a date and time ("%Y-%m-%dT%H:%M:%S") with
// no zone shift of their own.
void setDateTime(tinyxml2::XMLElement& element, const char* name, int64_t seconds);

// Readers.
// An unsigned decimal number (strtoul rules), kept in 32 bits; 0 without one.
uint32_t readU32(const tinyxml2::XMLElement& element, const char* name);
// The leading signed decimal number (strtol rules), truncated to the width;
// 0 without one.
uint16_t readU16(const tinyxml2::XMLElement& element, const char* name);
uint8_t readU8(const tinyxml2::XMLElement& element, const char* name);
// The value decoded as UTF-8; empty when missing.
wxString readText(const tinyxml2::XMLElement& element, const char* name);
// True only for the exact value "true".
bool readBool(const tinyxml2::XMLElement& element, const char* name);
// The leading signed decimal number in 32 bits; 0 without one.
int32_t readI32(const tinyxml2::XMLElement& element, const char* name);
// Base64 (strict) into the bytes, at most N of them; the bytes are left as
// they are when the attribute is missing or not Base64.
void readBase64(const tinyxml2::XMLElement& element, const char* name, uint8_t* bytes, size_t count);
template <size_t N>
void readBase64(const tinyxml2::XMLElement& element, const char* name, std::array<uint8_t, N>& bytes) {
    readBase64(element, name, bytes.data(), N);
}
// A date and time of setDateTime taken as local time, as seconds since the
// epoch; -1 when missing or not a valid time.
int64_t readLocalDateTime(const tinyxml2::XMLElement& element, const char* name);

}  // namespace payloadxml
