// The hub's hello: the input is the message (header and payload) as the
// frame decoder hands it over; its fields are read and turned into the
// connection's texts.
#include "fuzz/FuzzSupport.h"
#include "fuzz/HubMessageInput.h"
#include "core/text/Helpers.h"
#include "hub/MessageHeader.h"
#include "hub/ServerHello.h"

QV_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t* message = qvfuzz::hubMessageFromInput(data, size, HubMessageType::ServerHello);
    if (!message) return 0;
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
