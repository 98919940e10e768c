// hubsim: a hub simulator on the command line, for demos and manual tests.
//
//   hubsim [--port N] [--address ADDRESS] [--name NAME] [--serial SERIAL]
//          [--version N] [--tls CERT KEY [--ca CAFILE] [--require-client-cert]]
//          [--reverse HOST:PORT] [--once]
//
// Listens on 127.0.0.1 or the numeric ADDRESS given (or, with --reverse,
// connects to a client's reverse listener, from ADDRESS when given), answers the client's hello with a
// server hello, answers pings, asks for the client's time once, and prints
// every message it receives.  Each line is flushed as it is printed, so a
// script reading the output sees the session as it goes: "client connected",
// "client hello received", "received type ...", "stream ended: ...".
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HubSim.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

int usage() {
    std::fprintf(stderr,
                 "usage: hubsim [--port N] [--address ADDRESS] [--name NAME] [--serial SERIAL]\n"
                 "              [--version N] [--tls CERT KEY [--ca CAFILE] [--require-client-cert]]\n"
                 "              [--reverse HOST:PORT] [--once]\n");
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
        else return usage();
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    hubsim::HubSim hub;
    if (useTls && !hub.enableTls(tls)) {
        std::fprintf(stderr, "hubsim: %s\n", hub.lastError().c_str());
        return 1;
    }
    hub.setAutoHello(hello);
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
            }
            std::fflush(stdout);
        }
        std::printf("stream ended: %s\n", hub.streamEndReason().c_str());
        std::fflush(stdout);
        hub.closeAbruptly();
    } while (!once && !gStop && reverse.empty());
    return 0;
}
