// Packed isochronous acknowledgements: the input is the hub's message; it is
// either refused or rewritten into an acknowledgement with every packet at
// its slot, which must be a whole block of the size its header names.
#include <cstring>

#include "FuzzSupport.h"
#include "MessageHeader.h"
#include "ProtocolHandler.h"

QV_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < MessageHeader::Size) return 0;
    uint8_t* message = newHubMessage(HubMessageType::IsoTransferAckPacked, static_cast<uint32_t>(size - MessageHeader::Size));
    if (!message) return 0;
    std::memcpy(message, data, size);
    message[MessageHeader::TypeOffset] = toByte(HubMessageType::IsoTransferAckPacked);
    hubwire::storeLE32(message + MessageHeader::PayloadLengthOffset, static_cast<uint32_t>(size - MessageHeader::Size));
    if (uint8_t* out = ProtocolHandler::rewritePackedIsoAck(message)) {
        if (hubMessageType(out) != toByte(HubMessageType::IsoTransferAck)) std::abort();
        volatile uint8_t last = out[hubMessageSize(out) - 1];
        (void)last;
        freeHubMessage(out);
    }
    return 0;
}
