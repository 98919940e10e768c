// Multicast DNS answers: the input is one received datagram, read for both
// service types; every hub named must have a port and an address.
#include "fuzz/FuzzSupport.h"
#include "core/text/Helpers.h"
#include "hub/MdnsCodec.h"

QV_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const char* type : {"_qvusb._tcp", "_ssl_qvusb._tcp"}) {
        for (const HubAnswer& hub : mdns::readResponse(data, size, type)) {
            if (!hub.hasHub() || hub.name.size() > HubAnswer::MaxNameBytes) std::abort();
            (void)textFromHubBytes(hub.name.data(), hub.name.size()).utf8_str();
        }
    }
    return 0;
}
