// The hub's hello (ServerHello, type 1) as read from the wire, before it is
// taken into the connection.  Texts are the raw bytes of their fields (up
// to the first zero byte, never past the field or the message); the fields
// of the later blocks are read only when the payload reaches them.  The
// layout is hubmessages::ServerHelloLayout (hub/HubMessages.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct ServerHello {
    static constexpr uint8_t AcceptedProtocolVersion = 8;

    enum class Outcome {
        NoVersion,     // too short for even the protocol version
        OtherVersion,  // a protocol version other than 8: nothing else read
        TooShort,      // version 8 but shorter than its base fields
        Accepted,      // version 8: the fields below are filled
    };

    uint8_t protocolVersion = 0;
    std::string name;  // empty when the field's first byte is zero
    std::string serial;
    std::array<uint8_t, 16> uuid{};
    uint8_t major = 0, minor = 0, revision = 0;

    bool hasRemoteAdmin = false;
    bool remoteAdmin = false;  // byte 220 is exactly 1
    bool hasHostname = false;
    std::string hostname;
    bool hasInterfaceName = false;
    std::string interfaceName;
    bool hasVantorel = false;
    bool vantorelAvailable = false, vantorelEnabled = false;
    std::array<uint8_t, 16> vantorelId{};
    bool hasVantorelPin = false;
    std::array<uint8_t, 4> vantorelPin{};
    uint8_t vantorelAuthorized = 0;
    bool hasUasp = false;
    bool uaspSupported = false;

    // Reads a whole hub message block (33-byte header and its payload).
    static Outcome read(const uint8_t* message, ServerHello* hello);
};
