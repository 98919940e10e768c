// What one multicast DNS response says about one hub of the searched
// service: its address texts, its port and its name (the first string of its
// TXT record).  Filled by mdns::readResponse.
#pragma once

#include <cstdint>
#include <string>

struct HubAnswer {
    // Numeric text of the hub's IPv4 / IPv6 address; empty when none.
    std::string ipv4Text;
    std::string ipv6Text;
    // The SRV record's port; 0 when none.
    uint16_t port = 0;
    // The first TXT string, at most MaxNameBytes bytes cut at a whole
    // UTF-8 character.
    std::string name;

    static constexpr size_t MaxNameBytes = 31;

    bool hasHub() const { return port != 0 && (!ipv4Text.empty() || !ipv6Text.empty()); }
};
