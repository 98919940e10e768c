// Payload text forms: the input's first byte picks a payload class known to
// the "EVT" command, the rest is the XML text read into it (decoded as the
// control channel decodes its requests).  What it reads
// must write out and read back to the same text.
#include <memory>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "core/text/Helpers.h"
#include "core/payloads/HostPortPayload.h"
#include "core/payloads/PayloadRegistry.h"

QV_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<wxString> names = [] {
        HostPortPayload::registerPayloadClass();
        return registeredPayloadNames();
    }();
    if (size < 1 || names.empty()) return 0;
    const wxString& name = names[data[0] % names.size()];
    const wxString text = fromUtf8Strict(reinterpret_cast<const char*>(data + 1), size - 1);
    std::unique_ptr<SerializablePayload> payload = createPayloadByName(name);
    if (!payload || !payload->deserialize(text)) return 0;
    const wxString first = payload->serialize(1);
    std::unique_ptr<SerializablePayload> again = createPayloadByName(name);
    if (!again->deserialize(first)) std::abort();
    if (again->serialize(1) != first) std::abort();
    return 0;
}
