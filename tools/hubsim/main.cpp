// hubsim: a hub simulator on the command line, for demos and manual tests.
//
//   hubsim [--port N] [--address ADDRESS] [--name NAME] [--serial SERIAL]
//          [--version N] [--tls CERT KEY [--ca CAFILE] [--require-client-cert]]
//          [--reverse HOST:PORT] [--once] [--hostname NAME]
//          [--device ADDRESS[:PASSWORD]]...
//          [--devices N [--product TEXT] [--password TEXT]] [--ignore-use]
//          [--ping-delay MS] [--reverse-clients LIST] [--ignored LIST]
//          [--hub-version MAJOR.MINOR.REVISION] [--admin PASSWORD XRCFILE]
//          [--admin-files DIR] [--admin-iv HEX16] [--unasked-answer FUNCTION ARGUMENT]
//
// Listens on 127.0.0.1 or the numeric ADDRESS given (or, with --reverse,
// connects to a client's reverse listener, from ADDRESS when given), answers the client's hello with a
// server hello, answers pings, asks for the client's time once, and prints
// every message it receives.  It keeps the hub's two lists the way a hub
// does: its reverse clients ("host:port" entries) and its ignored devices
// ("vid/pid[/serial]" entries), both comma-separated, answering the client's
// requests for them and applying its additions and removals; each change
// prints the list.  Each line is flushed as it is printed, so a
// script reading the output sees the session as it goes: "client connected",
// "client hello received", "received type ...", "stream ended: ...".
//
// With --device or --devices the hub shares simulated loopback devices
// (--devices N: addresses 1..N named TEXT and their number, all with the
// password TEXT when given): it reports them once the client is ready,
// answers use and stop requests and serves the devices' USB requests
// ("use request for device A" and "stop request for device A" are printed).
// With --ignore-use it never answers a use request.
//
// With --admin it offers remote administration (see SimAdmin.h): the
// dialog block on request, and answers to the dialog's enciphered requests;
// --admin-files keeps the hub's files in a folder, and --unasked-answer makes
// it send an answer nobody asked for after every ping.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tools/hubsim/HubSim.h"
#include "tools/hubsim/SimAdmin.h"
#include "tools/hubsim/SimSharing.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

int usage() {
    std::fprintf(stderr,
                 "usage: hubsim [--port N] [--address ADDRESS] [--name NAME] [--serial SERIAL]\n"
                 "              [--version N] [--tls CERT KEY [--ca CAFILE] [--require-client-cert]]\n"
                 "              [--reverse HOST:PORT] [--once] [--hostname NAME] [--device ADDRESS[:PASSWORD]]...\n"
                 "              [--devices N [--product TEXT] [--password TEXT]] [--ignore-use]\n"
                 "              [--ping-delay MS] [--reverse-clients LIST] [--ignored LIST]\n"
                 "              [--hub-version MAJOR.MINOR.REVISION] [--admin PASSWORD XRCFILE]\n"
                 "              [--admin-files DIR] [--admin-iv HEX16] [--unasked-answer FUNCTION ARGUMENT]\n");
    return 2;
}

// Hub message types of the two lists.
enum : uint8_t {
    TypeIgnoreDevice = 61,
    TypeAddReverseClient = 62,
    TypeRemoveReverseClient = 63,
    TypeListReverseClients = 64,
    TypeListReverseClientsAck = 65,
    TypeListIgnoredDevices = 78,
    TypeListIgnoredDevicesAck = 79,
    TypeUnignoreDevice = 80,
};

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start < text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        items.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

std::string joinList(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : ",") + item;
    return text;
}

std::vector<uint8_t> textPayload(const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// The client's text after the header, up to its zero byte.
std::string messageText(const hubsim::SimMessage& m) {
    return m.bytes.size() > hubsim::HeaderSize ? m.text(hubsim::HeaderSize, m.bytes.size() - hubsim::HeaderSize)
                                               : std::string();
}

struct HubLists {
    std::vector<std::string> reverseClients;
    std::vector<std::string> ignored;

    // Answers or applies a list message; false for any other type.  The
    // lists are kept here only: a list message goes nowhere else, so every
    // request gets one answer.
    bool handle(hubsim::HubSim& hub, const hubsim::SimMessage& m) {
        switch (m.type()) {
        case TypeListReverseClients:
            hub.sendMessage(TypeListReverseClientsAck, textPayload(joinList(reverseClients)));
            print("answered the reverse-client list request", reverseClients);
            return true;
        case TypeListIgnoredDevices:
            hub.sendMessage(TypeListIgnoredDevicesAck, textPayload(joinList(ignored)));
            print("answered the ignored-device list request", ignored);
            return true;
        case TypeIgnoreDevice:
            if (m.bytes.size() >= 38) {
                // vendor and product ids, then the serial when its flag is set.
                char entry[64];
                std::snprintf(entry, sizeof entry, "%04x/%04x/%s", unsigned(m.bytes[33] | (m.bytes[34] << 8)),
                              unsigned(m.bytes[35] | (m.bytes[36] << 8)), m.bytes[37] ? m.text(38, 128).c_str() : "");
                ignored.push_back(entry);
                print("ignored devices", ignored);
            }
            return true;
        case TypeAddReverseClient:
            reverseClients.push_back(messageText(m));
            print("reverse clients", reverseClients);
            return true;
        case TypeRemoveReverseClient:
            erase(reverseClients, messageText(m));
            print("reverse clients", reverseClients);
            return true;
        case TypeUnignoreDevice:
            erase(ignored, messageText(m));
            print("ignored devices", ignored);
            return true;
        default:
            return false;
        }
    }
    static void erase(std::vector<std::string>& list, const std::string& item) {
        list.erase(std::remove(list.begin(), list.end(), item), list.end());
    }
    static void print(const char* what, const std::vector<std::string>& list) {
        std::printf("%s: %s\n", what, joinList(list).c_str());
    }
};
}  // namespace

int main(int argc, char** argv) {
    uint16_t port = 0;
    hubsim::ServerHelloSpec hello;
    hubsim::TlsOptions tls;
    bool useTls = false, once = false;
    std::string reverse;
    int pingDelayMs = 0;
    std::string address = "127.0.0.1";
    HubLists lists;
    bool addressGiven = false;
    std::vector<hubsim::SimSharing::Device> devices;
    std::shared_ptr<hubsim::SimAdmin> admin;
    bool adminWanted = false;
    std::string adminPassword, adminXml, adminFiles, unaskedFunction, unaskedArgument;
    hubsim::AdminIV adminIV = hubsim::kDefaultAdminIV;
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
        else if (a == "--ping-delay" && (v = next())) pingDelayMs = std::atoi(v);
        else if (a == "--hub-version" && (v = next())) {
            unsigned major = 0, minor = 0, revision = 0;
            if (std::sscanf(v, "%u.%u.%u", &major, &minor, &revision) != 3) return usage();
            hello.major = uint8_t(major);
            hello.minor = uint8_t(minor);
            hello.revision = uint8_t(revision);
        }
        else if (a == "--reverse-clients" && (v = next())) lists.reverseClients = splitList(v);
        else if (a == "--ignored" && (v = next())) lists.ignored = splitList(v);
        else if (a == "--hostname" && (v = next())) hello.hostname = v;
        else if (a == "--devices" && (v = next())) deviceCount = std::atoi(v);
        else if (a == "--product" && (v = next())) product = v;
        else if (a == "--password" && (v = next())) password = v;
        else if (a == "--ignore-use") ignoreUse = true;
        else if (a == "--admin" && i + 2 < argc) {
            // Remote administration: the password and the dialog's XRC text.
            adminPassword = argv[++i];
            std::ifstream in(argv[++i], std::ios::binary);
            if (!in) return usage();
            adminXml.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            adminWanted = true;
        }
        else if (a == "--admin-files" && (v = next())) adminFiles = v;
        else if (a == "--admin-iv" && (v = next())) {
            // The administration vector as 16 hexadecimal digits.
            const std::string hex = v;
            if (hex.size() != 16 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                return usage();
            for (size_t b = 0; b < 8; ++b) adminIV[b] = uint8_t(std::stoul(hex.substr(2 * b, 2), nullptr, 16));
        }
        else if (a == "--unasked-answer" && i + 2 < argc) {
            unaskedFunction = argv[++i];
            unaskedArgument = argv[++i];
        }
        else if (a == "--device" && (v = next())) {
            hubsim::SimSharing::Device d;
            const std::string option = v;  // ADDRESS[:PASSWORD]
            const size_t colon = option.find(':');
            d.record.address = uint32_t(std::strtoul(option.c_str(), nullptr, 10));
            d.record.product = "Simulated Loopback " + option.substr(0, colon);
            if (colon != std::string::npos) d.password = option.substr(colon + 1);
            devices.push_back(d);
        }
        else return usage();
    }
    if (adminWanted) {
        admin = std::make_shared<hubsim::SimAdmin>(adminPassword, adminXml, adminFiles, adminIV);
        hello.remoteAdmin = 1;  // the hub tells the client it offers administration
    }
    if (!unaskedFunction.empty() && !admin) return usage();
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    hubsim::HubSim hub;
    hub.setPingReplyDelay(std::chrono::milliseconds(pingDelayMs));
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
    if (admin) sharing.setAdmin(admin);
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
            const bool listMessage = lists.handle(hub, f->message);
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
            const bool adminRequest = type == hubsim::TypeRequestServerAdmin || type == hubsim::TypeEncryptedRequest ||
                                      type == hubsim::TypeSetAdminPassword;
            if (!listMessage && (!devices.empty() || (admin && adminRequest)) && !(ignoreUse && useRequest))
                sharing.answer(f->message);
            if (!unaskedFunction.empty() && type == hubsim::TypeServerPing) {
                hub.sendMessage(hubsim::SimMessage::make(hubsim::TypeRemoteExecResponse,
                                                         admin->unaskedAnswer(unaskedFunction, unaskedArgument)));
                std::printf("sent an unasked answer\n");
            }
            std::fflush(stdout);
        }
        std::printf("stream ended: %s\n", hub.streamEndReason().c_str());
        std::fflush(stdout);
        hub.closeAbruptly();
    } while (!once && !gStop && reverse.empty());
    return 0;
}
