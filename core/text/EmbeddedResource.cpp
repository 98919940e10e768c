#include "core/text/EmbeddedResource.h"

#include <string>

#include "resources/EmbeddedResourceData.h"

wxString getEmbeddedResource(const wxString& name) {
    for (std::size_t i = 0; i < embeddedResourceCount; ++i) {
        const EmbeddedResourceData& entry = embeddedResourceTable[i];
        if (name != wxString::FromAscii(entry.name))
            continue;
        const char* bytes = reinterpret_cast<const char*>(entry.bytes);
        const std::size_t size = *entry.size;
        if (entry.text)
            return wxString::FromUTF8(bytes, size);
        std::wstring chars(size, L'\0');
        for (std::size_t k = 0; k < size; ++k)
            chars[k] = static_cast<wchar_t>(entry.bytes[k]);
        return wxString(chars);
    }
    return wxString();
}

std::string embeddedResourceBytes(const wxString& resource) {
    std::string bytes;
    bytes.reserve(resource.length());
    for (wxString::const_iterator it = resource.begin(); it != resource.end(); ++it) {
        const wxUniChar::value_type code = (*it).GetValue();
        bytes.push_back(code <= 0xFF ? static_cast<char>(static_cast<unsigned char>(code)) : '?');
    }
    return bytes;
}
