// Hub messages as the simulator sees them: the whole message as bytes (the
// 33-byte header, then the payload), with accessors for the header fields.
//
// Header layout (little-endian): 0 u8 type, 1 u32 transfer time-out,
// 5 u8[12] reserved, 17 u64 request id, 25 u32 argument, 29 u32 payload
// length.  Offsets of payload fields count from the start of the message.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace hubsim {

constexpr size_t HeaderSize = 33;

// Type numbers the simulator itself uses.
enum : uint8_t {
    TypeClientHello = 0,
    TypeServerHello = 1,
    TypeClientReady = 9,
    TypeServerPing = 10,
    TypeServerPingAck = 11,
    TypeGetTime = 12,
    TypeGetTimeAck = 15,
};

uint32_t getLE32(const uint8_t* p);
uint64_t getLE64(const uint8_t* p);
void putLE32(uint8_t* p, uint32_t v);
void putLE64(uint8_t* p, uint64_t v);

struct SimMessage {
    std::vector<uint8_t> bytes;  // header and payload exactly as sent or received

    // A message with a consistent header: payload length = payload.size().
    static SimMessage make(uint8_t type, const std::vector<uint8_t>& payload = {}, uint32_t argument = 0,
                           uint64_t requestId = 0);

    // Header fields; 0 when the message is shorter than its header.
    uint8_t type() const { return bytes.empty() ? 0 : bytes[0]; }
    uint32_t transferTimeout() const { return bytes.size() >= HeaderSize ? getLE32(&bytes[1]) : 0; }
    uint64_t requestId() const { return bytes.size() >= HeaderSize ? getLE64(&bytes[17]) : 0; }
    uint32_t argument() const { return bytes.size() >= HeaderSize ? getLE32(&bytes[25]) : 0; }
    uint32_t payloadLength() const { return bytes.size() >= HeaderSize ? getLE32(&bytes[29]) : 0; }
    // Overwrites the header's payload length only (to build a message that
    // claims more or less than it carries).
    void setPayloadLengthField(uint32_t v);
    std::vector<uint8_t> payload() const;
    // A zero-terminated text at a message offset, at most fieldLength bytes.
    std::string text(size_t offset, size_t fieldLength) const;
};

// The hub's hello (type 1).  The full layout has a payload of 724 bytes;
// `payloadLength` cuts it shorter (or pads it longer) to build the truncated
// hellos of older hubs.
struct ServerHelloSpec {
    uint8_t protocolVersion = 8;
    std::string name = "hubsim";      // char[128] at 34
    std::string serial = "SIM-0001";  // char[37] at 162
    std::array<uint8_t, 16> uuid{};   // at 201
    uint8_t major = 5, minor = 2, revision = 3;  // at 217..219
    uint8_t remoteAdmin = 0;          // at 220
    std::string hostname = "hubsim-host";      // char[256] at 221
    std::string interfaceName = "eth0";        // char[256] at 477
    uint8_t vantorelAvailable = 0, vantorelEnabled = 0;  // at 733, 734
    std::array<uint8_t, 16> vantorelId{};      // at 735
    std::array<uint8_t, 4> vantorelPin{};      // at 751
    uint8_t vantorelAuthorized = 0;            // at 755
    uint8_t uaspSupported = 0;                 // at 756
    uint32_t payloadLength = 724;
};
SimMessage buildServerHello(const ServerHelloSpec& hello);

// The client's hello (type 0): identity text at 33, host name at 97.
struct ClientHelloView {
    std::string identity;
    std::string hostName;
};
ClientHelloView readClientHello(const SimMessage& m);

}  // namespace hubsim
