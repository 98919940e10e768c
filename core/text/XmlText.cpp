#include "core/text/XmlText.h"

namespace xmltext {

namespace {

// Tab, line feed and carriage return travel through the printer as these
// noncharacters (one per code); a text's own character in that range is
// replaced, so a marker is never mistaken for one.
constexpr uint32_t kMarkBase = 0xFDD0;
constexpr uint32_t kMarkCount = 3;
constexpr uint32_t kReplacement = 0xFFFD;

uint32_t markOf(uint32_t c) {
    switch (c) {
    case 0x09: return kMarkBase;
    case 0x0A: return kMarkBase + 1;
    case 0x0D: return kMarkBase + 2;
    default: return 0;
    }
}

const char* referenceOf(uint32_t mark) {
    static const char* const references[kMarkCount] = {"&#x9;", "&#xA;", "&#xD;"};
    return references[mark - kMarkBase];
}

void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

bool isXmlCharacter(uint32_t c) {
    if (c == 0x09 || c == 0x0A || c == 0x0D) return true;
    if (c < 0x20) return false;
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    if (c == 0xFFFE || c == 0xFFFF) return false;
    return c <= 0x10FFFF;
}

std::string attributeValue(const wxString& value) {
    std::string out;
    out.reserve(value.length());
    for (wxUniChar ch : value) {
        uint32_t c = ch.GetValue();
        if (const uint32_t mark = markOf(c))
            c = mark;
        else if (!isXmlCharacter(c) || (c >= kMarkBase && c < kMarkBase + kMarkCount))
            c = kReplacement;
        appendUtf8(out, c);
    }
    return out;
}

wxString printedText(const char* printed, size_t size) {
    // The markers are three-byte sequences EF B7 90..92.
    std::string text;
    text.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        const auto b = [&](size_t k) { return static_cast<unsigned char>(printed[i + k]); };
        if (i + 2 < size && b(0) == 0xEF && b(1) == 0xB7 && b(2) >= 0x90 && b(2) < 0x90 + kMarkCount) {
            text += referenceOf(kMarkBase + (b(2) - 0x90));
            i += 2;
            continue;
        }
        text += printed[i];
    }
    return wxString::FromUTF8(text.data(), text.size());
}

}  // namespace xmltext
