/*
 * Lays out one device report at fixed message offsets. buildDeviceInfo starts from 499 zero
 * payload bytes behind the 33-byte header, so message.bytes has 532 bytes and whatever is not
 * written stays zero.
 */
#include "SimDeviceInfo.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace hubsim {

namespace {
// A text in a zero-filled field of `size` bytes at a message offset, cut so
// that at least one zero byte stays.
void putText(std::vector<uint8_t>& m, size_t offset, size_t size, const std::string& text) {
    // Copies without checking the message's end, so offset and size must lie inside it. A text of
    // 70 bytes in a field of 64 is cut to 63.
    std::memcpy(&m[offset], text.data(), std::min(text.size(), size - 1));
}
void putLE16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
}  // namespace

SimMessage buildDeviceInfo(const DeviceInfoSpec& s) {
    SimMessage message = SimMessage::make(TypeDeviceInfo, std::vector<uint8_t>(499, 0), 0);
    std::vector<uint8_t>& m = message.bytes;
    putLE16(&m[33], s.idVendor);
    putLE16(&m[35], s.idProduct);
    putText(m, 37, 64, s.vendor);
    putText(m, 101, 64, s.product);
    putLE32(&m[165], s.address);
    m[169] = s.flags;
    std::copy(s.boundConnectionUUID.begin(), s.boundConnectionUUID.end(), m.begin() + 170);
    std::copy(s.boundIp.begin(), s.boundIp.end(), m.begin() + 186);
    putText(m, 190, 64, s.nickname);
    m[254] = s.numConfigurations;
    m[255] = s.numInterfaces;
    m[256] = s.interfaceClass;
    m[257] = s.interfaceSubClass;
    m[258] = s.interfaceProtocol;
    putText(m, 259, 64, s.clientId);
    putText(m, 339, 128, s.serial);
    putText(m, 467, 64, s.clientHostname);
    // Offset 531 is the last byte of the message (33 + 499 - 1), so a further field needs a longer
    // payload.
    m[531] = s.hideClientInfo ? 1 : 0;
    return message;
}

}  // namespace hubsim
