/*
 * Builds and reads hub messages as flat byte vectors. SimMessage::make and buildServerHello write
 * the header and fields at fixed offsets through the little-endian helpers, and the readers take
 * them out again. The integer helpers do no bounds checks, so their callers make sure the bytes
 * exist.
 */
#include "tools/hubsim/SimMessage.h"

#include <algorithm>
#include <cstring>

namespace hubsim {

uint32_t getLE32(const uint8_t* p) {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t getLE64(const uint8_t* p) { return uint64_t(getLE32(p)) | uint64_t(getLE32(p + 4)) << 32; }
void putLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
void putLE64(uint8_t* p, uint64_t v) {
    putLE32(p, uint32_t(v));
    putLE32(p + 4, uint32_t(v >> 32));
}

SimMessage SimMessage::make(uint8_t type, const std::vector<uint8_t>& payload, uint32_t argument,
                            uint64_t requestId) {
    SimMessage m;
    m.bytes.assign(HeaderSize, 0);
    m.bytes[0] = type;
    putLE64(&m.bytes[17], requestId);
    putLE32(&m.bytes[25], argument);
    putLE32(&m.bytes[29], uint32_t(payload.size()));
    m.bytes.insert(m.bytes.end(), payload.begin(), payload.end());
    return m;
}

void SimMessage::setPayloadLengthField(uint32_t v) {
    if (bytes.size() >= HeaderSize) putLE32(&bytes[29], v);
}

std::vector<uint8_t> SimMessage::payload() const {
    if (bytes.size() <= HeaderSize) return {};
    return std::vector<uint8_t>(bytes.begin() + HeaderSize, bytes.end());
}

std::string SimMessage::text(size_t offset, size_t fieldLength) const {
    std::string out;
    // Stops at the first zero, the field's end or the message's end, so an offset past the end
    // gives an empty text.
    for (size_t i = offset; i < bytes.size() && i < offset + fieldLength && bytes[i]; ++i) out += char(bytes[i]);
    return out;
}

namespace {
void putText(std::vector<uint8_t>& b, size_t offset, size_t field, const std::string& s) {
    // A text as long as its field fills it with no zero after it.
    for (size_t i = 0; i < field && i < s.size() && offset + i < b.size(); ++i) b[offset + i] = uint8_t(s[i]);
}
template <size_t N>
void putArray(std::vector<uint8_t>& b, size_t offset, const std::array<uint8_t, N>& a) {
    for (size_t i = 0; i < N && offset + i < b.size(); ++i) b[offset + i] = a[i];
}
}  // namespace

SimMessage buildServerHello(const ServerHelloSpec& s) {
    // Build the full 724-byte payload, then cut or pad it to the length asked.
    std::vector<uint8_t> m(HeaderSize + 724, 0);
    m[33] = s.protocolVersion;
    putText(m, 34, 128, s.name);
    putText(m, 162, 37, s.serial);
    putArray(m, 201, s.uuid);
    m[217] = s.major;
    m[218] = s.minor;
    m[219] = s.revision;
    m[220] = s.remoteAdmin;
    putText(m, 221, 256, s.hostname);
    putText(m, 477, 256, s.interfaceName);
    m[733] = s.vantorelAvailable;
    m[734] = s.vantorelEnabled;
    putArray(m, 735, s.vantorelId);
    putArray(m, 751, s.vantorelPin);
    m[755] = s.vantorelAuthorized;
    m[756] = s.uaspSupported;
    // The header survives even a length of 0. A length of 700 leaves 733 bytes, which drops the
    // fields from offset 733 on.
    m.resize(HeaderSize + s.payloadLength, 0);
    SimMessage out;
    out.bytes = std::move(m);
    out.bytes[0] = TypeServerHello;
    putLE32(&out.bytes[29], s.payloadLength);
    return out;
}

ClientHelloView readClientHello(const SimMessage& m) { return {m.text(33, 64), m.text(97, 64)}; }

}  // namespace hubsim
