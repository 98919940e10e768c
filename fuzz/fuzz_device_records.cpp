// The hub's device records: the input is the DeviceInfo message as the frame
// decoder hands it over.  Every text it yields can be written out again and
// escaped into a configuration key that comes back whole.
#include "core/config/ConfigKeyEscape.h"
#include "core/events/DeviceEvent.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/HubMessageInput.h"
#include "hub/HubMessages.h"

QV_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t* message = qvfuzz::hubMessageFromInput(data, size, HubMessageType::DeviceInfo);
    if (!message) return 0;
    DeviceEvent d;
    if (hubmessages::readDeviceInfo(message, &d)) {
        for (const wxString* text : {&d.vendor, &d.product, &d.nickname, &d.clientId, &d.deviceSerial,
                                     &d.boundClientHostname}) {
            (void)text->utf8_str();
            if (unescapeConfigKeyPart(escapeConfigKeyPart(*text)) != *text) std::abort();
        }
    }
    freeHubMessage(message);
    return 0;
}
