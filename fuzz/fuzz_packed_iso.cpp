// Packed isochronous acknowledgements: the input is the hub's message; it is
// either refused or rewritten into an acknowledgement with every packet at
// its slot, which must be a whole block of the size its header names.
#include "fuzz/FuzzSupport.h"
#include "fuzz/HubMessageInput.h"
#include "hub/MessageHeader.h"
#include "hub/HubMessages.h"

QV_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t* message = qvfuzz::hubMessageFromInput(data, size, HubMessageType::IsoTransferAckPacked);
    if (!message) return 0;
    if (uint8_t* out = hubmessages::rewritePackedIsoAck(message)) {
        if (hubMessageType(out) != toByte(HubMessageType::IsoTransferAck)) std::abort();
        volatile uint8_t last = out[hubMessageSize(out) - 1];
        (void)last;
        freeHubMessage(out);
    }
    return 0;
}
