// The hub's hello: the input is the message (header and payload) as the
// frame decoder hands it over; its fields are read and turned into the
// connection's texts.
#include <cstring>

#include "FuzzSupport.h"
#include "Helpers.h"
#include "MessageHeader.h"
#include "ServerHello.h"

QV_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < MessageHeader::Size) return 0;
    uint8_t* message = newHubMessage(HubMessageType::ServerHello, static_cast<uint32_t>(size - MessageHeader::Size));
    if (!message) return 0;
    std::memcpy(message, data, size);
    // The decoder only hands over blocks whose header names their size.
    hubwire::storeLE32(message + MessageHeader::PayloadLengthOffset, static_cast<uint32_t>(size - MessageHeader::Size));
    ServerHello hello;
    if (ServerHello::read(message, &hello) == ServerHello::Outcome::Accepted) {
        for (const std::string* text : {&hello.name, &hello.serial, &hello.hostname, &hello.interfaceName}) {
            const wxString t = textFromHubBytes(text->data(), text->size());
            (void)t.utf8_str();
        }
    }
    freeHubMessage(message);
    return 0;
}
