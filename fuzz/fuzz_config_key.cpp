// Configuration key escaping of hub text: the input is the hub's bytes.
// The escaped part is always one plain key segment, and it comes back as
// the text it was made from.
#include "core/config/ConfigKeyEscape.h"
#include "fuzz/FuzzSupport.h"
#include "core/text/Helpers.h"

QV_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const wxString text = textFromHubBytes(reinterpret_cast<const char*>(data), size);
    const wxString escaped = escapeConfigKeyPart(text);
    if (escaped.empty() || escaped.Find('/') != wxNOT_FOUND || escaped.Find("..") != wxNOT_FOUND || escaped == ".")
        std::abort();
    if (unescapeConfigKeyPart(escaped) != text) std::abort();
    // Escaped text read by the reverse without having been written by it.
    const wxString lenient = unescapeConfigKeyPart(wxString::FromUTF8(reinterpret_cast<const char*>(data), size));
    (void)lenient.utf8_str();
    return 0;
}
