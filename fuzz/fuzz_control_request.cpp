// Control-channel requests: the input is one request as it arrives on the
// pipe or the socket; it is decoded as the server decodes it (strict UTF-8),
// split for its
// command, its device-address argument parsed, and an "EVT" body read as a
// payload's text.  Nothing is posted (there is no event target).
#include "fuzz/FuzzSupport.h"
#include "core/text/Helpers.h"
#include "control/IPCCommandArgs.h"
#include "control/IPCServer.h"

namespace {

class QuietServer : public IPCServer {
public:
    QuietServer() : IPCServer(nullptr, false) {}
    bool start() override { return true; }

protected:
    void connectionThreadRoutine() override {}
};

}  // namespace

QV_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QuietServer* server = new QuietServer();
    const wxString request = fromUtf8Strict(reinterpret_cast<const char*>(data), size);
    const IPCCommandArgs args = IPCCommandArgs::parse(request);
    (void)args.afterFirstComma();
    (void)args.afterSecondComma();
    uint32_t address = 0;
    uint16_t connectionId = 0;
    for (const wxString* part : {&args.arg1, &args.arg2, &args.trimmed})
        (void)server->parseDeviceAddress(*part, &address, &connectionId);
    (void)server->dispatchEventXml(args.afterFirstComma());
    (void)args.word.utf8_str();
    return 0;
}
