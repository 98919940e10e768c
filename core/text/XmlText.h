// Texts as XML 1.0 can hold them, for every XML text the program writes.
//
// XML 1.0 has no place for most control characters (not even as character
// references), nor for U+FFFE, U+FFFF or lone surrogates: a strict parser
// rejects a whole document that holds one.  Such a character is written as
// U+FFFD instead.  Tab, line feed and carriage return are legal but a parser
// turns them into blanks inside an attribute value, so they are written as
// character references and read back as they were.
//
// The XML library's printer cannot be told to write a reference, so a value
// goes in with markers (attributeValue) and the printed text is finished
// with printedText, which turns the markers into references.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <wx/string.h>

namespace xmltext {

// True for a character XML 1.0 can hold as it is or as a reference.
bool isXmlCharacter(uint32_t c);

// The value as UTF-8 for an attribute (or element text) of the printer.
std::string attributeValue(const wxString& value);

// The printer's output (UTF-8, size bytes) as text, the markers of
// attributeValue written as character references.
wxString printedText(const char* printed, size_t size);

}  // namespace xmltext
