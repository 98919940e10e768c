// Reading and writing the attributes of a payload's XML text form.
//
// A payload travels as one empty element named after its class, whose first
// attribute is "eventId" and whose other attributes are its fields in
// declared order.  Numbers are written in decimal, texts as UTF-8 (the
// printer escapes &, <, >, " and '), a bool as "true" or "false".
//
// Reading is forgiving in the way the C library's number parsing is: a
// missing or non-numeric attribute gives 0, a number followed by other
// characters gives the number, and a value too wide for its field keeps only
// the field's low bits.
#pragma once

#include <cstdint>

#include <tinyxml2.h>
#include <wx/string.h>

namespace payloadxml {

// Writers: one attribute each, on an element the printer has opened.
void writeAttribute(tinyxml2::XMLPrinter& printer, const char* name, int value);
void writeAttribute(tinyxml2::XMLPrinter& printer, const char* name, unsigned value);
void writeAttribute(tinyxml2::XMLPrinter& printer, const char* name, bool value);
void writeAttribute(tinyxml2::XMLPrinter& printer, const char* name, const wxString& value);

// The printed element as text.  A carriage return inside an attribute value
// is written as a character reference: a parser turns a literal one (alone
// or before a line feed) into a line feed, the reference it keeps.
wxString printedText(const tinyxml2::XMLPrinter& printer);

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

}  // namespace payloadxml
