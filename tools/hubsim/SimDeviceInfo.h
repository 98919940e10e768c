// The hub's report of one of its devices (DeviceInfo, 16), built with the
// simulator's own byte layout: ids, vendor and product texts, the address,
// state flags, who uses it, nickname, interface class data, client id, IPv6
// address, serial, the user's host name and the hide flag.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "SimMessage.h"

namespace hubsim {

constexpr uint8_t TypeDeviceInfo = 16;
constexpr uint8_t TypeUseDevice = 25;
constexpr uint8_t TypeStopUsingDevice = 35;

struct DeviceInfoSpec {
    uint16_t idVendor = 0x1209;
    uint16_t idProduct = 0x0001;
    std::string vendor = "hubsim";
    std::string product = "Simulated Loopback";
    uint32_t address = 1;
    uint8_t flags = 1;  // bit 0 present, bit 1 in use
    std::array<uint8_t, 16> boundConnectionUUID{};
    std::array<uint8_t, 4> boundIp{};
    std::string nickname;
    uint8_t numConfigurations = 2;
    uint8_t numInterfaces = 1;
    uint8_t interfaceClass = 0xff, interfaceSubClass = 0, interfaceProtocol = 0;
    std::string clientId;
    std::string serial;
    std::string clientHostname;
    bool hideClientInfo = false;
};

// The full report (payload length 499).
SimMessage buildDeviceInfo(const DeviceInfoSpec& spec);

}  // namespace hubsim
