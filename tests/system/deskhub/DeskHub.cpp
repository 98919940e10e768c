// deskhub: a hub that shares devices, for the desktop window's whole-program
// tests.  It listens on 127.0.0.1 (any free port), takes one client, and
// from then on reads commands, one per line, on its standard input:
//
//   add ADDRESS PRODUCT...   a free device appears (serial "SN<address>")
//   plain ADDRESS PRODUCT... the same without a serial number
//   elsewhere ADDRESS        the device is in use by another client
//   free ADDRESS             the device is free again
//   remove ADDRESS           the device is gone
//   quit
//
// It prints "listening on 127.0.0.1:PORT", "client ready" once the client
// took its hello, and "got TYPE ARGUMENT" for each device or management
// request the client sends (use 25, stop 35, nickname 42, custom event 47,
// ignore 61), so a test sees what reached the hub.
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "tools/hubsim/HubSim.h"
#include "tools/hubsim/SimSharing.h"

namespace {

std::array<uint8_t, 16> helloUuid() {
    std::array<uint8_t, 16> u{};
    for (size_t i = 0; i < u.size(); ++i) u[i] = uint8_t(0xc0 + i);
    return u;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Reports every watched request as it arrives.
void watch(hubsim::SimSharing& sharing, const std::atomic<bool>& stop) {
    const uint8_t types[] = {hubsim::TypeUseDevice, hubsim::TypeStopUsingDevice, hubsim::TypeSetDeviceNickname,
                             hubsim::TypeDeviceCustomEvent, hubsim::TypeIgnoreDevice};
    std::map<uint8_t, size_t> seen;
    while (!stop) {
        for (uint8_t type : types) {
            const size_t n = sharing.count(type);
            if (n > seen[type]) {
                seen[type] = n;
                say("got " + std::to_string(type) + " " + std::to_string(sharing.last(type).argument()));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

int main(int argc, char** argv) {
    hubsim::ServerHelloSpec hello;
    hello.uuid = helloUuid();
    hello.name = argc > 1 ? argv[1] : "deskhub";
    hubsim::HubSim hub;
    hub.setAutoHello(hello);
    if (!hub.listen()) {
        std::fprintf(stderr, "deskhub: %s\n", hub.lastError().c_str());
        return 1;
    }
    say("listening on 127.0.0.1:" + std::to_string(hub.port()));
    while (!hub.acceptClient(std::chrono::seconds(1))) {
    }
    hubsim::SimSharing sharing(hub, helloUuid());
    sharing.start();
    if (!sharing.waitForCount(9, 1, std::chrono::seconds(30))) return 1;  // the client's ready message
    say("client ready");
    std::atomic<bool> stop{false};
    std::thread watcher(watch, std::ref(sharing), std::cref(stop));

    std::map<uint32_t, hubsim::DeviceRecordSpec> records;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        uint32_t address = 0;
        words >> command >> address;
        if (command == "quit") break;
        if (command == "add" || command == "plain") {
            hubsim::SimSharing::Device device;
            device.record.address = address;
            std::getline(words >> std::ws, device.record.product);
            if (command == "add") device.record.serial = "SN" + std::to_string(address);
            hubsim::SimDevice::Options options;
            options.address = address;
            device.sim = std::make_shared<hubsim::SimDevice>(options);
            records[address] = device.record;
            sharing.addDevice(device);
        } else if (command == "elsewhere" && records.count(address)) {
            hubsim::DeviceRecordSpec r = records[address];
            r.flags = 3;
            r.boundUuid.fill(0x77);
            r.boundIp = {192, 168, 1, 20};
            r.clientId = "Bob Jones (bob)";
            r.boundHostname = "bobbox";
            hub.sendMessage(hubsim::buildDeviceInfo(r));
        } else if (command == "free" && records.count(address)) {
            sharing.sendRecord(address);
        } else if (command == "remove") {
            sharing.removeDevice(address);
            records.erase(address);
        }
        say("done " + command);
    }
    stop = true;
    watcher.join();
    sharing.stop();
    return 0;
}
