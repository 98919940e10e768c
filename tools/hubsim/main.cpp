// hubsim: a hub simulator on the command line, for demos and manual tests.
//
//   hubsim [--port N] [--address ADDRESS] [--name NAME] [--serial SERIAL]
//          [--version N] [--tls CERT KEY [--ca CAFILE] [--require-client-cert]]
//          [--reverse HOST:PORT] [--once] [--hostname NAME]
//          [--devices N [--product TEXT] [--ignore-use]]
//
// Listens on 127.0.0.1 or the numeric ADDRESS given (or, with --reverse,
// connects to a client's reverse listener, from ADDRESS when given), answers the client's hello with a
// server hello, answers pings, asks for the client's time once, and prints
// every message it receives.  With --devices it offers N simulated loopback
// devices (addresses 1..N, named TEXT and their number): it reports them once
// the client is ready, answers a use request with a bind acknowledgement and
// a report showing the device in use by that client (unless --ignore-use),
// a stop request with an unbind acknowledgement and a report showing it
// free, and serves the devices' USB requests.  Each line is flushed as it is printed, so a
// script reading the output sees the session as it goes: "client connected",
// "client hello received", "received type ...", "stream ended: ...".
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <array>
#include <map>
#include <memory>

#include "HubSim.h"
#include "SimDevice.h"
#include "SimDeviceInfo.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

int usage() {
    std::fprintf(stderr,
                 "usage: hubsim [--port N] [--address ADDRESS] [--name NAME] [--serial SERIAL]\n"
                 "              [--version N] [--tls CERT KEY [--ca CAFILE] [--require-client-cert]]\n"
                 "              [--reverse HOST:PORT] [--once] [--hostname NAME]\n"
                 "              [--devices N [--product TEXT] [--ignore-use]]\n");
    return 2;
}

// The simulated devices of this hub and the reports that describe them.
class Devices {
public:
    Devices(int count, const std::string& product, const std::array<uint8_t, 16>& connectionUuid)
        : uuid_(connectionUuid) {
        for (int i = 1; i <= count; ++i) {
            hubsim::SimDevice::Options o;
            o.address = uint32_t(i);
            o.product = count == 1 ? product : product + " " + std::to_string(i);
            devices_[o.address] = std::make_unique<hubsim::SimDevice>(o);
        }
    }

    hubsim::SimDevice* find(uint32_t address) {
        auto it = devices_.find(address);
        return it == devices_.end() ? nullptr : it->second.get();
    }
    hubsim::SimMessage report(const hubsim::SimDevice& d, bool inUse) const {
        hubsim::DeviceInfoSpec spec;
        spec.idVendor = d.options().idVendor;
        spec.idProduct = d.options().idProduct;
        spec.product = d.options().product;
        spec.address = d.address();
        spec.flags = inUse ? 3 : 1;
        if (inUse) {
            spec.boundConnectionUUID = uuid_;
            spec.boundIp = {127, 0, 0, 1};
            spec.clientId = "hubsim client";
        }
        return hubsim::buildDeviceInfo(spec);
    }
    void reportAll(hubsim::HubSim& hub) const {
        for (const auto& entry : devices_) hub.sendMessage(report(*entry.second, false));
    }

private:
    std::array<uint8_t, 16> uuid_;
    std::map<uint32_t, std::unique_ptr<hubsim::SimDevice>> devices_;
};

bool isDeviceRequest(uint8_t type) {
    return type == hubsim::TypeCtrlTransfer || type == hubsim::TypeBulkIntTransfer ||
           type == hubsim::TypeClearHalt || type == hubsim::TypeUnlink || type == hubsim::TypeIsoTransfer ||
           type == hubsim::TypeIsoTransfer2;
}

// Answers the client's device messages; true when the message was one.
bool serveDevices(hubsim::HubSim& hub, Devices& devices, const hubsim::SimMessage& m, bool ignoreUse) {
    hubsim::SimDevice* device = devices.find(m.argument());
    if (m.type() == hubsim::TypeUseDevice) {
        std::printf("use request for device %u%s\n", m.argument(), device ? "" : " (no such device)");
        if (device && !ignoreUse) {
            hub.sendMessage(device->bindAck());
            hub.sendMessage(devices.report(*device, true));
        }
        return true;
    }
    if (m.type() == hubsim::TypeStopUsingDevice) {
        std::printf("stop request for device %u\n", m.argument());
        if (device) {
            hub.sendMessage(device->unbindAck(0));
            hub.sendMessage(devices.report(*device, false));
        }
        return true;
    }
    if (!isDeviceRequest(m.type()) || !device) return false;
    for (const auto& reply : device->handle(m)) hub.sendMessage(reply);
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    uint16_t port = 0;
    hubsim::ServerHelloSpec hello;
    hubsim::TlsOptions tls;
    bool useTls = false, once = false, ignoreUse = false;
    int deviceCount = 0;
    std::string product = "Simulated Loopback";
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
        else if (a == "--hostname" && (v = next())) hello.hostname = v;
        else if (a == "--devices" && (v = next())) deviceCount = std::atoi(v);
        else if (a == "--product" && (v = next())) product = v;
        else if (a == "--ignore-use") ignoreUse = true;
        else return usage();
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    hubsim::HubSim hub;
    if (useTls && !hub.enableTls(tls)) {
        std::fprintf(stderr, "hubsim: %s\n", hub.lastError().c_str());
        return 1;
    }
    // The identifier this hub gives the client's connection; a device the
    // client uses is reported with the same one.
    for (size_t i = 0; i < hello.uuid.size(); ++i) hello.uuid[i] = uint8_t(0xa0 + i);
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
        Devices devices(deviceCount, product, hello.uuid);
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
                devices.reportAll(hub);
            }
            serveDevices(hub, devices, f->message, ignoreUse);
            std::fflush(stdout);
        }
        std::printf("stream ended: %s\n", hub.streamEndReason().c_str());
        std::fflush(stdout);
        hub.closeAbruptly();
    } while (!once && !gStop && reverse.empty());
    return 0;
}
