// hubsim: a hub simulator on the command line, for demos and manual tests.
//
//   hubsim [--port N] [--address ADDRESS] [--name NAME] [--serial SERIAL]
//          [--version N] [--tls CERT KEY [--ca CAFILE] [--require-client-cert]]
//          [--reverse HOST:PORT] [--once] [--hostname NAME]
//          [--device ADDRESS[:PASSWORD]]...
//          [--devices N [--product TEXT] [--password TEXT]] [--ignore-use]
//
// Listens on 127.0.0.1 or the numeric ADDRESS given (or, with --reverse,
// connects to a client's reverse listener, from ADDRESS when given), answers the client's hello with a
// server hello, answers pings, asks for the client's time once, and prints
// every message it receives.  Each line is flushed as it is printed, so a
// script reading the output sees the session as it goes: "client connected",
// "client hello received", "received type ...", "stream ended: ...".
//
// With --device or --devices the hub shares simulated loopback devices
// (--devices N: addresses 1..N named TEXT and their number, all with the
// password TEXT when given): it reports them once the client is ready,
// answers use and stop requests and serves the devices' USB requests
// ("use request for device A" and "stop request for device A" are printed).
// With --ignore-use it never answers a use request.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HubSim.h"
#include "SimSharing.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

int usage() {
    std::fprintf(stderr,
                 "usage: hubsim [--port N] [--address ADDRESS] [--name NAME] [--serial SERIAL]\n"
                 "              [--version N] [--tls CERT KEY [--ca CAFILE] [--require-client-cert]]\n"
                 "              [--reverse HOST:PORT] [--once] [--hostname NAME] [--device ADDRESS[:PASSWORD]]...\n"
                 "              [--devices N [--product TEXT] [--password TEXT]] [--ignore-use]\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    uint16_t port = 0;
    hubsim::ServerHelloSpec hello;
    hubsim::TlsOptions tls;
    bool useTls = false, once = false;
    std::string reverse;
    std::string address = "127.0.0.1";
    bool addressGiven = false;
    std::vector<hubsim::SimSharing::Device> devices;
    int deviceCount = 0;
    std::string product = "Simulated Loopback";
    std::string password;
    bool ignoreUse = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--port" && (v = next())) port = uint16_t(std::atoi(v));
        else if (a == "--address" && (v = next())) {
            address = v;
            addressGiven = true;
        }
        else if (a == "--name" && (v = next())) hello.name = v;
        else if (a == "--serial" && (v = next())) hello.serial = v;
        else if (a == "--version" && (v = next())) hello.protocolVersion = uint8_t(std::atoi(v));
        else if (a == "--tls" && i + 2 < argc) {
            tls.certFile = argv[++i];
            tls.keyFile = argv[++i];
            useTls = true;
        } else if (a == "--ca" && (v = next())) tls.caFile = v;
        else if (a == "--require-client-cert") tls.requireClientCert = true;
        else if (a == "--reverse" && (v = next())) reverse = v;
        else if (a == "--once") once = true;
        else if (a == "--hostname" && (v = next())) hello.hostname = v;
        else if (a == "--devices" && (v = next())) deviceCount = std::atoi(v);
        else if (a == "--product" && (v = next())) product = v;
        else if (a == "--password" && (v = next())) password = v;
        else if (a == "--ignore-use") ignoreUse = true;
        else if (a == "--device" && (v = next())) {
            hubsim::SimSharing::Device d;
            const std::string spec = v;
            const size_t colon = spec.find(':');
            d.record.address = uint32_t(std::strtoul(spec.c_str(), nullptr, 10));
            d.record.product = "Simulated Loopback " + spec.substr(0, colon);
            if (colon != std::string::npos) d.password = spec.substr(colon + 1);
            devices.push_back(d);
        }
        else return usage();
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    hubsim::HubSim hub;
    if (useTls && !hub.enableTls(tls)) {
        std::fprintf(stderr, "hubsim: %s\n", hub.lastError().c_str());
        return 1;
    }
    for (int i = 1; i <= deviceCount; ++i) {
        hubsim::SimSharing::Device d;
        d.record.address = uint32_t(i);
        d.record.product = deviceCount == 1 ? product : product + " " + std::to_string(i);
        d.password = password;
        devices.push_back(d);
    }
    // The identifier this hub gives the client's connection; a device the
    // client uses is reported with the same one.
    for (size_t i = 0; i < hello.uuid.size(); ++i) hello.uuid[i] = uint8_t(0xa0 + i);
    hub.setAutoHello(hello);
    hubsim::SimSharing sharing(hub, hello.uuid);
    for (const auto& d : devices) sharing.addDevice(d, false);
    if (reverse.empty()) {
        if (!hub.listen(port, address)) {
            std::fprintf(stderr, "hubsim: %s\n", hub.lastError().c_str());
            return 1;
        }
        const bool v6 = address.find(':') != std::string::npos;
        std::printf("listening on %s%s%s:%u\n", v6 ? "[" : "", address.c_str(), v6 ? "]" : "", hub.port());
        std::fflush(stdout);
    }
    do {
        bool up;
        if (reverse.empty()) {
            up = hub.acceptClient(std::chrono::seconds(1));
        } else {
            const size_t colon = reverse.rfind(':');
            if (colon == std::string::npos) return usage();
            // --address, when given, is the local address to call from.
            up = hub.connectFrom(addressGiven ? address : "", reverse.substr(0, colon),
                                 uint16_t(std::atoi(reverse.c_str() + colon + 1)));
            if (!up) {
                std::fprintf(stderr, "hubsim: %s\n", hub.lastError().c_str());
                return 1;
            }
        }
        if (!up) continue;
        std::printf("client connected\n");
        std::fflush(stdout);
        bool askedTime = false;
        while (!gStop) {
            auto f = hub.waitForFrame(std::chrono::milliseconds(200));
            if (!f) {
                if (hub.waitForStreamEnd(std::chrono::milliseconds(0))) break;
                continue;
            }
            std::printf("received type %u, %u payload bytes%s\n", f->message.type(), f->message.payloadLength(),
                        f->compressedSize ? " (compressed)" : "");
            if (f->message.type() == hubsim::TypeClientHello) {
                auto h = hubsim::readClientHello(f->message);
                std::printf("  client \"%s\" on \"%s\"\n", h.identity.c_str(), h.hostName.c_str());
                std::printf("client hello received\n");
            }
            if (!askedTime && f->message.type() == hubsim::TypeClientReady) {
                hub.sendGetTime();
                askedTime = true;
                sharing.releaseAll();
                for (const auto& d : devices) sharing.sendRecord(d.record.address);
            }
            const uint8_t type = f->message.type();
            if (type == hubsim::TypeUseDevice) std::printf("use request for device %u\n", f->message.argument());
            if (type == hubsim::TypeStopUsingDevice) std::printf("stop request for device %u\n", f->message.argument());
            const bool useRequest = type == hubsim::TypeUseDevice || type == hubsim::TypeUseDeviceWithPassword;
            if (!devices.empty() && !(ignoreUse && useRequest)) sharing.answer(f->message);
            std::fflush(stdout);
        }
        std::printf("stream ended: %s\n", hub.streamEndReason().c_str());
        std::fflush(stdout);
        hub.closeAbruptly();
    } while (!once && !gStop && reverse.empty());
    return 0;
}
